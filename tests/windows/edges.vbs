' The published face as VBScript sees it: default members, For Each, same objects, hidden
' members, DebugMode without a get accessor, and which classes a script can create.
' body: upload.body
Option Explicit
Dim t, form, f, fld, names, x, held, files, fields

Sub Show(line)
  Response.Write line & vbLf
End Sub

Sub ShowError(what)
  Show what & ": " & Err.Number & " [" & Err.Source & "] " & Err.Description
  Err.Clear
End Sub

Set t = Server.CreateObject("Corvane.Tamrel")
Show "Version " & t.Version & ", Timeout " & t.Timeout & ", Status " & t.Status
Show "hidden ReadBlockSize " & t.ReadBlockSize
t.ReadBlockSize = 100
Show "hidden ReadBlockSize after put " & t.ReadBlockSize
t.DebugInput = "abc"
Show "hidden DebugInput [" & t.DebugInput & "]"
t.DebugInput = ""
t.DebugMode = 0
Show "DebugMode put: no error " & (Err.Number = 0)
On Error Resume Next
x = t.DebugMode
Show "DebugMode get fails: " & (Err.Number <> 0)
Err.Clear
On Error GoTo 0

Set form = t.Form
Set files = form.Files
Set fields = form.Fields
Show "Form twice is one object: " & (form Is t.Form)
Show "Files(1) Is Files(""bytes""): " & (files(1) Is files("bytes"))
Show "Files(1) Is Files.Item(1): " & (files(1) Is form.Files.Item(1))
Show "Files(""BYTES"") (keys without case) Is Files(1): " & (files("BYTES") Is files(1))
Show "t.Form.Files(1) Is Files(1): " & (t.Form.Files(1) Is files(1))
Show "t.Form.Fields(""title"").Value: " & t.Form.Fields("title").Value
Show "Fields(""title"") Is Fields(1): " & (fields("title") Is fields(1))
Show "Fields(4) is the keyless second tag: " & fields(4).Value
Show "TextStream twice is one object: " & _
  (files(2).Content.TextStream Is files(2).Content.TextStream)
names = ""
For Each f In form.Files
  names = names & " " & f.Name
Next
Show "For Each Files:" & names
names = ""
For Each fld In form.Fields
  names = names & " " & fld.Name
Next
Show "For Each Fields:" & names
Show "hidden NewEnum: " & PageHost.Enumerate(form.Files.NewEnum) & ", " & _
  PageHost.Enumerate(form.Fields.NewEnum)

On Error Resume Next
x = files("nothing").Name
Show "Files(""nothing"") fails: " & (Err.Number <> 0)
Err.Clear
x = fields(5).Value
Show "Fields(5) fails: " & (Err.Number <> 0)
Err.Clear
Set x = Server.CreateObject("Corvane.Form")
Show "CreateObject Corvane.Form fails: " & (Err.Number <> 0)
Err.Clear
Set x = Server.CreateObject("Corvane.Stream")
Show "CreateObject Corvane.Stream fails: " & (Err.Number <> 0)
Err.Clear
On Error GoTo 0

Set held = files("list")
Set form = Nothing
Set t = Nothing
Show "File held after Tamrel is gone: " & held.FileName & " " & held.Content.Text
