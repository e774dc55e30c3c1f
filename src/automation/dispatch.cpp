/*
 * Answers late-bound calls by searching an interface's member table at run time. A name first
 * becomes a DISPID in DispatchGetIDsOfNames; DispatchInvoke then finds the member for that DISPID
 * and kind of call, works out which of the caller's arguments belongs to it, converts that with
 * CoerceArgument and runs the member's call function. Arguments given to a property that takes
 * none go on to the default member of the object it returns. Badly formed calls are answered with
 * plain HRESULTs, exceptions through ReportAsExcepInfo. Nothing is kept between calls.
 */
#include "automation/dispatch.h"

#include <new>

#include "automation/boundary.h"
#include "automation/values.h"

namespace corvane::automation {

namespace {

bool IsLeftOut(const VARIANT& arg) noexcept {
  return V_VT(&arg) == VT_ERROR && V_ERROR(&arg) == DISP_E_PARAMNOTFOUND;
}

// The member that answers `dispid` for this kind of call. Scripts send a property read as
// METHOD | PROPERTYGET, and some send a parameterised read (Files(1)) as METHOD alone, so a
// METHOD call also reaches a get accessor; a PROPERTYGET call never reaches a method.
const MemberInfo* FindMember(const InterfaceInfo& iface, DISPID dispid, WORD flags) noexcept {
  const bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
  for (const MemberInfo& m : iface.members) {
    // A property's get and put share one DISPID, so the number alone does not decide: for
    // 0x68030004 on _Tamrel, a put passes over the Timeout get entry and takes the put entry after
    // it.
    if (m.dispid != dispid) continue;
    if (put) {
      if (m.kind == MemberKind::Put) return &m;
    } else if (m.kind == MemberKind::Get) {
      if (flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)) return &m;
    } else if (m.kind == MemberKind::Method) {
      if (flags & DISPATCH_METHOD) return &m;
    }
  }
  return nullptr;
}

HRESULT ChangeType(const VARIANT& arg, VARTYPE vt, VARIANT& out) {
  // The source is only read (some platforms declare it non-const).
  const HRESULT hr = VariantChangeType(&out, const_cast<VARIANT*>(&arg), 0, vt);
  if (SUCCEEDED(hr)) return S_OK;
  // Running out of memory is thrown, so that DispatchInvoke reports it like a failure inside the
  // member. Codes other than overflow shrink to a type mismatch. A double of 3e9 asked for as
  // VT_I4 gives DISP_E_OVERFLOW.
  if (hr == E_OUTOFMEMORY) throw std::bad_alloc();
  return hr == DISP_E_OVERFLOW ? DISP_E_OVERFLOW : DISP_E_TYPEMISMATCH;
}

// A property without arguments read with some, as in `form.Files(1)`: the arguments belong to
// the default member of the object the property returns, as the platform's own dispatch
// implementation passes them on.
HRESULT InvokeDefaultOfResult(const InterfaceInfo& iface, Object& self, const MemberInfo& member,
                              WORD flags, DISPPARAMS* params, VARIANT* result,
                              EXCEPINFO* excep_info, UINT* arg_err) noexcept {
  // Declared outside the try because the object has to live through the Invoke call at the end.
  ScopedVariant object;
  try {
    Variant none = Variant::Missing();
    Variant value = member.call(self, &none);
    ToVariant(value, *object);
  } catch (...) {
    return ReportAsExcepInfo(CurrentFailureReport(), *iface.iid, excep_info);
  }
  // A text or number result, or a null object, has no default member to take the arguments.
  if (V_VT(object.get()) != VT_DISPATCH || !V_DISPATCH(object.get())) return DISP_E_BADPARAMCOUNT;
  // For form.Files(1) this reaches Item on the Files object, with the caller's 1 still in params.
  // Both read flags are set so that the default member may be a get accessor or a method.
  return V_DISPATCH(object.get())
      ->Invoke(DISPID_VALUE, IID_NULL, 0,
               static_cast<WORD>(flags & ~DISPATCH_METHOD) | DISPATCH_PROPERTYGET | DISPATCH_METHOD,
               params, result, excep_info, arg_err);
}

}  // namespace

HRESULT CoerceArgument(const VARIANT& arg, const ParamInfo& param, Variant& out) {
  // A script variable may arrive as a reference to a VARIANT. One step is followed, so that the
  // test for a left-out argument sees the value itself.
  const VARIANT& value =
      (V_VT(&arg) == (VT_BYREF | VT_VARIANT) && V_VARIANTREF(&arg)) ? *V_VARIANTREF(&arg) : arg;
  if (IsLeftOut(value)) {
    if (!param.optional) return DISP_E_PARAMNOTOPTIONAL;
    out = Variant::Missing();
    return S_OK;
  }
  ScopedVariant converted;
  switch (param.type) {
    case ValueType::Long:
      if (HRESULT hr = ChangeType(value, VT_I4, *converted); FAILED(hr)) return hr;
      out = Variant(static_cast<std::int32_t>(V_I4(converted.get())));
      return S_OK;
    case ValueType::Boolean:
      if (HRESULT hr = ChangeType(value, VT_BOOL, *converted); FAILED(hr)) return hr;
      out = Variant(V_BOOL(converted.get()) != VARIANT_FALSE);
      return S_OK;
    case ValueType::Text:
      if (HRESULT hr = ChangeType(value, VT_BSTR, *converted); FAILED(hr)) return hr;
      out = Variant(FromBstr(V_BSTR(converted.get())));
      return S_OK;
    case ValueType::Variant:
      out = FromVariant(value);
      return S_OK;
    default:
      return DISP_E_TYPEMISMATCH;  // no member takes anything else
  }
}

HRESULT DispatchGetIDsOfNames(const InterfaceInfo& iface, LPOLESTR* names, UINT count,
                              DISPID* ids) noexcept {
  if (count == 0) return S_OK;
  if (!names || !ids) return E_INVALIDARG;
  for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  if (!names[0]) return DISP_E_UNKNOWNNAME;
  const std::u16string_view member_name(reinterpret_cast<const char16_t*>(names[0]));
  HRESULT hr = DISP_E_UNKNOWNNAME;
  for (const MemberInfo& m : iface.members) {
    if (!SameName(m.name, member_name)) continue;
    ids[0] = m.dispid;
    hr = S_OK;
    break;
  }
  if (FAILED(hr)) return hr;
  // Further names are parameter names: each is its parameter's position.
  for (UINT i = 1; i < count; ++i) {
    if (names[i]) {
      const std::u16string_view param_name(reinterpret_cast<const char16_t*>(names[i]));
      // The scan covers each entry of that name, because Timeout's get has no parameter but its
      // put has rhs: {Timeout, rhs} gives {0x68030004, 0}. The position is 0 since an entry holds
      // at most one parameter.
      for (const MemberInfo& m : iface.members)
        if (SameName(m.name, member_name) && m.param.type != ValueType::Void &&
            SameName(m.param.name, param_name))
          ids[i] = 0;
    }
    // An unknown parameter name fails the call but leaves the ids already found in place.
    if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT DispatchInvoke(const InterfaceInfo& iface, Object& self, DISPID dispid, WORD flags,
                       DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep_info,
                       UINT* arg_err) noexcept {
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  if (!params) params = &none;
  // Init rather than Clear: the caller's VARIANT may hold garbage, and the early returns below
  // leave it empty.
  if (result) VariantInit(result);
  if ((params->cArgs && !params->rgvarg) || (params->cNamedArgs && !params->rgdispidNamedArgs) ||
      params->cNamedArgs > params->cArgs)
    return E_INVALIDARG;

  const MemberInfo* member = FindMember(iface, dispid, flags);
  if (!member) return DISP_E_MEMBERNOTFOUND;

  // Where the member's one argument is in rgvarg (arguments come last to first, named ones
  // first of all), or none.
  const UINT named = params->cNamedArgs;
  const UINT positional = params->cArgs - named;
  const bool takes_arg = member->param.type != ValueType::Void;
  int arg_index = -1;
  if (member->kind == MemberKind::Put) {
    for (UINT j = 0; j < named; ++j)
      if (params->rgdispidNamedArgs[j] == DISPID_PROPERTYPUT) arg_index = static_cast<int>(j);
    if (arg_index < 0) return DISP_E_PARAMNOTFOUND;
    // A put carries exactly one value, so a put with an additional index is refused.
    if (params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
  } else {
    for (UINT j = 0; j < named; ++j) {
      if (!takes_arg || params->rgdispidNamedArgs[j] != 0) {
        if (arg_err) *arg_err = j;
        return DISP_E_PARAMNOTFOUND;
      }
      arg_index = static_cast<int>(j);
    }
    if (!takes_arg && member->kind == MemberKind::Get && named == 0 && positional > 0)
      return InvokeDefaultOfResult(iface, self, *member, flags, params, result, excep_info,
                                   arg_err);
    if (positional > (takes_arg ? 1u : 0u) || (positional == 1 && arg_index >= 0))
      return DISP_E_BADPARAMCOUNT;
    // For Read(5), cArgs is 1 and named is 0, so the argument is at index 0.
    if (positional == 1) arg_index = static_cast<int>(params->cArgs - 1);
    if (takes_arg && arg_index < 0 && !member->param.optional) return DISP_E_BADPARAMCOUNT;
  }

  try {
    // Stays Missing when an optional argument was omitted, just as if the caller had marked it
    // left out.
    Variant arg = Variant::Missing();
    if (arg_index >= 0) {
      const HRESULT hr = CoerceArgument(params->rgvarg[arg_index], member->param, arg);
      if (FAILED(hr)) {
        if (arg_err) *arg_err = static_cast<UINT>(arg_index);
        return hr;
      }
    }
    Variant value = member->call(self, &arg);
    if (result && member->result != ValueType::Void) ToVariant(value, *result);
    return S_OK;
  } catch (...) {
    // ToVariant may have failed after the member ran, so the result is emptied before the failure
    // is reported.
    if (result) VariantClear(result);
    return ReportAsExcepInfo(CurrentFailureReport(), *iface.iid, excep_info);
  }
}

}  // namespace corvane::automation
