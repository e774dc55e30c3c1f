' A body with a byte after its closing line: the final read fails with 1060, after five reports;
' the parts filed before stay, and a second read of Form returns them without failing.
' body: bad_close.body
Option Explicit
Dim t, f, names, fields
Set t = Server.CreateObject("Corvane.Tamrel")
t.ReadBlockSize = 64
On Error Resume Next
Response.Write "Size " & t.Form.Size & vbLf
Response.Write Err.Number & " [" & Err.Source & "] " & Err.Description & vbLf
Err.Clear
On Error GoTo 0
Response.Write "Status " & t.Status & vbLf
Set fields = t.Form.Fields
For Each f In t.Form.Files
  names = names & " " & f.Name
Next
Response.Write "files filed before the failure:" & names & vbLf
Response.Write "first field: " & fields(1).Value & vbLf
