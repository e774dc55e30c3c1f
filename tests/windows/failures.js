// Failures as JScript sees them: e.number and e.description of the stream's own failures.
// body: upload.body
function show(line) { Response.Write(line + "\n"); }
function attempt(what, f) {
  try { f(); show(what + ": no error"); }
  catch (e) { show(what + ": " + e.number + " " + e.description); }
}
var t = Server.CreateObject("Corvane.Tamrel");
var files = t.Form.Files;
var ts = files("list").Content.TextStream;
attempt("LineDelimiter = ''", function () { ts.LineDelimiter = ""; });
attempt("Read(-1)", function () { ts.Read(-1); });
attempt("Read('abc')", function () { ts.Read("abc"); });
attempt("Read(3)", function () { show("  [" + ts.Read(3) + "]"); });
