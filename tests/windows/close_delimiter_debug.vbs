' The wrong closing delimiter with debug level 1: the source lists every report, innermost first.
' body: bad_close.body
Option Explicit
Dim t
Set t = Server.CreateObject("Corvane.Tamrel")
t.DebugMode = 1
On Error Resume Next
Response.Write "Size " & t.Form.Size & vbLf
Response.Write Err.Number & vbLf & Err.Source & vbLf & Err.Description & vbLf
