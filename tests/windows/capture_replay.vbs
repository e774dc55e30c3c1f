' Capture and replay in one page: the first Tamrel reads the request with DebugMode 1, which
' captures the body in DebugInput; outside the page's context a second Tamrel with DebugMode 1
' replays it. A capture cut short fails its replay with 1060.
' body: upload.body
' host: --chunk 61
Option Explicit
Dim t, t2, t3, capture, f, files, fields, files2, fields2

Sub Show(line)
  Response.Write line & vbLf
End Sub

Set t = Server.CreateObject("Corvane.Tamrel")
t.DebugMode = 1
t.ReadBlockSize = 64
Show "captured run: Size " & t.Form.Size & ", " & t.Form.Fields.Count & " fields, " & _
  t.Form.Files.Count & " files"
capture = t.DebugInput
Set files = t.Form.Files
Set fields = t.Form.Fields
Show "capture: " & Len(capture) & " characters, starts " & Left(capture, 19)

PageHost.LeaveContext
Set t2 = Server.CreateObject("Corvane.Tamrel")
t2.DebugMode = 1
Set files2 = t2.Form.Files
Set fields2 = t2.Form.Fields
Show "replayed run: Size " & t2.Form.Size & ", Status " & t2.Status & ", " & _
  t2.Form.Fields.Count & " fields, " & t2.Form.Files.Count & " files"
For Each f In t2.Form.Files
  Show "  " & f.Name & " " & f.FileName & " " & f.Size & " same text: " & _
    (f.Content.Text = files(f.Name).Content.Text)
Next
Show "  tag=" & fields2("tag").Value & ", note same: " & _
  (fields2("note").Value = fields("note").Value)
Show "DebugInput grew by the replay: " & (Len(t2.DebugInput) = 2 * Len(capture))

Set t3 = Server.CreateObject("Corvane.Tamrel")
t3.DebugInput = Left(capture, Len(capture) - 2)
t3.DebugMode = 0
Show "no context, DebugMode 0: Size " & t3.Form.Size & ", " & t3.Form.Files.Count & " files"
Set t3 = Server.CreateObject("Corvane.Tamrel")
t3.DebugMode = 1
On Error Resume Next
Show "cut capture: " & t3.Form.Files.Count
Show "cut capture fails: " & Err.Number & " " & Err.Description
