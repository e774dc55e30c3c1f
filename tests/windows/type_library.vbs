' What regsvr32 left in the registry: the type library, embedded in corvane.dll as TYPELIB 1, is
' found through its LIBID and holds the published classes, interfaces and the status enumeration.
' needs: corvane.dll
Response.Write PageHost.TypeLibrary("{7A631061-39D9-4973-A6CA-2CCCF6C8E63C}") & vbLf
