' The host's first BinaryRead fails with out of memory (the runtime's error 7): reported as 1090
' and read back by the script as 1090, after four reports; with debug level 1 the source starts
' with the host's own.
' body: upload.body
' host: --fail-after 0
Option Explicit
Dim t
Set t = Server.CreateObject("Corvane.Tamrel")
On Error Resume Next
Response.Write t.Form.Size & vbLf
Response.Write Err.Number & " [" & Err.Source & "] " & Err.Description & vbLf
Err.Clear
Response.Write "Status " & t.Status & vbLf
t.DebugMode = 1
Response.Write t.Form.Size & vbLf
Response.Write Err.Number & " [" & Err.Source & "] " & Err.Description & vbLf
