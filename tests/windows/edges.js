// The published face as JScript sees it: default members through calls, Enumerator order,
// hidden members, DebugMode without a get accessor, and which classes can be created.
// body: upload.body
function show(line) { Response.Write(line + "\n"); }
function fails(f) { try { f(); return false; } catch (e) { return e.number != 0; } }
var t = Server.CreateObject("Corvane.Tamrel");
show("Version " + t.Version + ", Timeout " + t.Timeout + ", Status " + t.Status);
t.ReadBlockSize = 64;
show("hidden ReadBlockSize " + t.ReadBlockSize);
t.DebugMode = 0;
show("DebugMode get fails: " + fails(function () { var x = t.DebugMode; }));
var form = t.Form;
var files = form.Files, fields = form.Fields;
show("Status " + t.Status);
show("Files(1) == Files('list')? " + (files(1) == files("list")) +
     ", Files(1) == Files.Item(1): " + (files(1) == form.Files.Item(1)));
show("t.Form.Files(1) == Files(1): " + (t.Form.Files(1) == files(1)) +
     ", t.Form.Fields('title').Value: " + t.Form.Fields("title").Value);
show("Files(2) == Files('list'): " + (files(2) == files("list")));
show("Fields('note').Value == Fields(2).Value: " + (fields("note").Value == fields(2).Value));
var names = [];
for (var e = new Enumerator(form.Fields); !e.atEnd(); e.moveNext()) names.push(e.item().Name);
show("Enumerator Fields: " + names.join(" "));
show("Files('nothing') fails: " + fails(function () { return files("nothing").Name; }));
show("CreateObject Corvane.Content fails: " +
     fails(function () { return Server.CreateObject("Corvane.Content"); }));
show("CreateObject Corvane.Tamrel works: " +
     !fails(function () { return Server.CreateObject("Corvane.Tamrel"); }));
