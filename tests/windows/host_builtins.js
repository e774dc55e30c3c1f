// The page host alone, with built-in objects only, from JScript.
// body: two_fields.body
var d = Server.CreateObject("Scripting.Dictionary");
d.Add("k", Request.BinaryRead(5));
Response.Write("TotalBytes " + Request.TotalBytes + "\n");
Response.Write("first read " + PageHost.Bytes(d.Item("k")) + "\n");
Response.Write("not bytes: " + PageHost.Bytes("text") + "\n");
try {
  Server.CreateObject("No.Such.Class");
} catch (e) {
  Response.Write("CreateObject No.Such.Class: " + (e.number >>> 0).toString(16) + "\n");
}
