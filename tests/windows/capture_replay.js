// Capture and replay from JScript: the capture of one Tamrel replayed by another outside the
// page's context.
// body: upload.body
var t = Server.CreateObject("Corvane.Tamrel");
t.DebugMode = 1;
var count = t.Form.Files.Count;
var capture = t.DebugInput;
var files = t.Form.Files;
Response.Write("captured " + capture.length + " characters, " + count + " files\n");
PageHost.LeaveContext();
var t2 = Server.CreateObject("Corvane.Tamrel");
t2.DebugMode = 1;
var files2 = t2.Form.Files, fields2 = t2.Form.Fields;
var f = files2("bytes");
Response.Write("replayed: " + f.FileName + " " + f.Size + " " + f.MimeType +
               ", title " + fields2("title").Value + "\n");
var same = f.Content.Text == files("bytes").Content.Text;
Response.Write("same bytes text: " + same + "\n");
