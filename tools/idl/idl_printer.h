// Prints a type library as IDL text that a standard IDL compiler (MIDL, widl) accepts, read
// entirely through ITypeLib and ITypeInfo, so it shows the library exactly as clients see it.
#pragma once

#include <corvane/corvane.h>

#include <ostream>

namespace corvane::idl {

// Writes the whole library; returns the first failing HRESULT (after writing what it could).
HRESULT PrintLibrary(ITypeLib* lib, std::ostream& out);

}  // namespace corvane::idl
