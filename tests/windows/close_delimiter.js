// The same wrong closing delimiter with debug level 1: the source lists every report.
// body: bad_close.body
// host: --chunk 50
var t = Server.CreateObject("Corvane.Tamrel");
t.DebugMode = 1;
try {
  t.Form;
  Response.Write("no error\n");
} catch (e) {
  Response.Write(e.number + " " + e.description + "\n");
}
