// Capture and replay from JScript: the capture of one Tamrel replayed by another outside the
// page's context.
// body: upload.body
var t = Server.CreateObject("Corvane.Tamrel");
t.DebugMode = 1;
var files = t.Form.Files.Count;
var capture = t.DebugInput;
Response.Write("captured " + capture.length + " characters, " + files + " files\n");
PageHost.LeaveContext();
var t2 = Server.CreateObject("Corvane.Tamrel");
t2.DebugMode = 1;
var f = t2.Form.Files("bytes");
Response.Write("replayed: " + f.FileName + " " + f.Size + " " + f.MimeType +
               ", title " + t2.Form.Fields("title").Value + "\n");
var same = f.Content.Text == t.Form.Files("bytes").Content.Text;
Response.Write("same bytes text: " + same + "\n");
