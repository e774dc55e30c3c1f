// Type information read from the interface tables: an ITypeLib for the library "Corvane" and an
// ITypeInfo for each of its interfaces (in their dispatch and vtable views), classes and the
// TamrelStatus enumeration. Each object is made on request and counted like every other, so
// a client holding one keeps the module loaded.
#pragma once

#include "automation/description.h"

namespace corvane::automation {

// What IDispatch::GetTypeInfo hands out: the interface's dispatch view (TKIND_DISPATCH, from
// which GetRefTypeOfImplType(-1) leads to its vtable view). Throws std::bad_alloc.
HRESULT GetInterfaceTypeInfo(InterfaceId id, ITypeInfo** out);

// The library. Throws std::bad_alloc.
HRESULT GetTypeLibrary(ITypeLib** out);

}  // namespace corvane::automation
