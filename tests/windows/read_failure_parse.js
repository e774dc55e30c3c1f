// A BinaryRead that fails with out of memory while the parser reads blocks: five reports, so the
// number is 0x8003FBBE; the run stays initialised.
// body: upload.body
// host: --fail-after 200
var t = Server.CreateObject("Corvane.Tamrel");
t.ReadBlockSize = 64;
try { t.Form; Response.Write("no error\n"); }
catch (e) { Response.Write(e.number + " " + e.description + "\n"); }
Response.Write("Status " + t.Status + "\n");
