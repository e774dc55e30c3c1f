// A real upload behind the page host, from JScript, in blocks of the body's natural size.
// body: upload.body
function show(line) { Response.Write(line + "\n"); }
var t = Server.CreateObject("Corvane.Tamrel");
var form = t.Form;
var files = form.Files, fields = form.Fields;
show("Status " + t.Status + ", Size " + form.Size);
show("Fields " + form.Fields.Count + ", Files " + form.Files.Count);
show("title=" + fields("title").Value);
for (var e = new Enumerator(form.Fields); !e.atEnd(); e.moveNext()) {
  show("field " + e.item().Name + "=" + e.item().Value.replace(/\r\n/g, "<CRLF>"));
}
for (var e = new Enumerator(form.Files); !e.atEnd(); e.moveNext()) {
  var f = e.item();
  show("file " + f.Name + " " + f.FileName + " " + f.MimeType + " " + f.Size);
}
var bytes = files("bytes");
var text = bytes.Content.Text, ok = text.length == 256;
for (var i = 0; i < 256; i++) if (text.charCodeAt(i) != i) ok = false;
show("bytes Text: character codes 0..255 in order: " + ok);
// JScript cannot look into a byte array at all (in Wine not even typeof), so the host does.
var expected = "bytes 0..255:";
for (var i = 0; i < 256; i++) expected += " " + (i < 16 ? "0" : "") + i.toString(16).toUpperCase();
show("bytes Binary: 0..255 in order: " + (PageHost.Bytes(bytes.Content.Binary) == expected));
var ts = files("list").Content.TextStream;
ts.LineDelimiter = ";;";
var lines = [];
while (!ts.AtEnd) lines.push("[" + ts.ReadLine() + "]");
show("list by ';;': " + lines.join(" "));
