' A real upload behind the page host, read in short blocks: fields, files, Size, MimeType,
' Content.Text, Content.Binary of all 256 byte values, Content.TextStream with its own delimiter.
' body: upload.body
' host: --chunk 97
Option Explicit
Dim t, form, fld, f, text, ok, i, expected, ts, files, fields

Sub Show(line)
  Response.Write line & vbLf
End Sub

Set t = Server.CreateObject("Corvane.Tamrel")
t.ReadBlockSize = 64
Set form = t.Form
Set files = form.Files
Set fields = form.Fields
Show "Status " & t.Status
Show "Size " & form.Size
Show "Fields " & form.Fields.Count & ", Files " & form.Files.Count
Show "title=" & fields("title").Value
Show "note=" & Replace(fields("note").Value, vbCrLf, "<CRLF>")
Show "tag=" & fields("tag").Value
For Each fld In form.Fields
  Show "field " & fld.Name & "=" & Replace(fld.Value, vbCrLf, "<CRLF>")
Next
For Each f In form.Files
  Show "file " & f.Name & " " & f.FileName & " " & f.MimeType & " " & f.Size
Next

' Wine's VBScript has no AscW/ChrW and cannot index a byte array, so the characters are checked
' against Chr for the ASCII half and the bytes through the page host.
Set f = files("bytes")
text = f.Content.Text
ok = (Len(text) = 256)
For i = 0 To 127
  If Mid(text, i + 1, 1) <> Chr(i) Then ok = False
Next
Show "bytes Text: 256 characters, first 128 = Chr(0..127): " & ok
expected = "bytes 0..255:"
For i = 0 To 255
  expected = expected & " " & Right("0" & Hex(i), 2)
Next
Show "bytes Binary: VarType " & VarType(f.Content.Binary) & ", 0..255 in order: " & _
  (PageHost.Bytes(f.Content.Binary) = expected)

Set ts = files("list").Content.TextStream
ts.LineDelimiter = ";"
Show "list Length " & ts.Length & ", delimiter " & ts.LineDelimiter
Do While Not ts.AtEnd
  Show "  line [" & ts.ReadLine & "]"
Loop
Show "list Text still " & files("list").Content.Text
