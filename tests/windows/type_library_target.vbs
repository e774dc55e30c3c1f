' The type library states the target of the DLL that carries it: the registered library, which a
' process finds through its LIBID under the key of its own bitness, and the library behind
' Tamrel's own type information (SYS_WIN32 for the 32-bit DLL, SYS_WIN64 for the 64-bit one).
' needs: corvane.dll
Response.Write PageHost.Bits & "-bit page host" & vbLf
Response.Write "registered library: " & PageHost.LibraryTarget("{7A631061-39D9-4973-A6CA-2CCCF6C8E63C}") & vbLf
Set tamrel = CreateObject("Corvane.Tamrel")
Response.Write "Tamrel's library: " & PageHost.LibraryTarget(tamrel) & vbLf
