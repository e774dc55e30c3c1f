' The page host alone, with built-in objects only: Request, Response, Server, a Dictionary.
' body: two_fields.body
' host: --chunk 7
Option Explicit
Dim d, total, n, got, reads, b, first
Set d = Server.CreateObject("Scripting.Dictionary")
d.Add "reads", 0
total = Request.TotalBytes
Response.Write "TotalBytes " & total & vbLf
Response.Write "CONTENT_TYPE " & Request.ServerVariables("CONTENT_TYPE") & vbLf
got = 0
Do
  n = 10
  b = Request.BinaryRead(n)
  If d("reads") = 0 Then first = PageHost.Bytes(b)
  d("reads") = d("reads") + 1
  got = got + n
Loop While n > 0
Response.Write "first read " & first & vbLf
Response.Write "reads " & d("reads") & ", bytes " & got & vbLf
Server.ScriptTimeout = 30
Response.Write "ScriptTimeout " & Server.ScriptTimeout & vbLf
On Error Resume Next
Set b = Server.CreateObject("No.Such.Class")
Response.Write "CreateObject No.Such.Class: " & Hex(Err.Number) & vbLf
