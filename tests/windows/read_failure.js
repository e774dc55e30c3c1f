// The host's first BinaryRead fails with out of memory: 1090, which JScript sees as a
// control-facility number (0x800A0442) whose low word is the script's number.
// body: upload.body
// host: --fail-after 0
function number(e) {
  return ((e.number >> 16) & 0x1FFF) == 0xA ? e.number & 0xFFFF : e.number;
}
var t = Server.CreateObject("Corvane.Tamrel");
try { t.Form; Response.Write("no error\n"); }
catch (e) { Response.Write(e.number + " = " + number(e) + " " + e.description + "\n"); }
Response.Write("Status " + t.Status + "\n");
