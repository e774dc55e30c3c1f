// Creation of the one creatable class, shared by its class factory and its type information.
#pragma once

#include "automation/com_api.h"

namespace corvane::automation {

// A new Tamrel's interface `iid` through *out; CLASS_E_NOAGGREGATION with an outer object.
HRESULT CreateTamrel(IUnknown* outer, const IID& iid, void** out);

}  // namespace corvane::automation
