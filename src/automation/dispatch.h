// Late binding over an interface's table: names to DISPIDs, and Invoke with the argument
// conventions scripts use (reversed arguments, DISPID_PROPERTYPUT as the named argument of a
// put, optional arguments left out, values converted to the declared type before the member
// runs).
#pragma once

#include "automation/description.h"

namespace corvane::automation {

HRESULT DispatchGetIDsOfNames(const InterfaceInfo& iface, LPOLESTR* names, UINT count,
                              DISPID* ids) noexcept;

HRESULT DispatchInvoke(const InterfaceInfo& iface, Object& self, DISPID dispid, WORD flags,
                       DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep_info,
                       UINT* arg_err) noexcept;

// An argument in the declared type, or the HRESULT that says why it cannot be
// (DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW, DISP_E_PARAMNOTFOUND for a required one left out).
HRESULT CoerceArgument(const VARIANT& arg, const ParamInfo& param, Variant& out);

}  // namespace corvane::automation
