' An unhandled script error ends the page with exit code 2 and a report on stderr.
' exit: 2
' stderr: host_unhandled.vbs(5, 1): script error -2146828283 (0x800A0005)
Response.Write "before" & vbLf
Err.Raise 5
Response.Write "after" & vbLf
