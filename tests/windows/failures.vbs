' Failures as VBScript sees them: Err.Number, Err.Source and Err.Description of the stream's
' own failures, in the normal and the debug format of the source.
' body: upload.body
Option Explicit
Dim t, ts, x, files

Sub Show(line)
  Response.Write line & vbLf
End Sub

Sub ShowError(what)
  Show what & ": " & Err.Number & " [" & Err.Source & "] " & Err.Description
  Err.Clear
End Sub

Set t = Server.CreateObject("Corvane.Tamrel")
Set files = t.Form.Files
Set ts = files("list").Content.TextStream
On Error Resume Next
ts.LineDelimiter = ""
ShowError "LineDelimiter = """""
x = ts.Read(-1)
ShowError "Read(-1)"
x = ts.Read("abc")
ShowError "Read(""abc"")"
Show "delimiter unchanged: " & (ts.LineDelimiter = vbCrLf)
t.DebugMode = 1
ts.LineDelimiter = ""
ShowError "debug 1: LineDelimiter = """""
x = ts.Read(-1)
ShowError "debug 1: Read(-1)"
t.DebugMode = -5
ts.LineDelimiter = ""
ShowError "debug -5: LineDelimiter = """""
