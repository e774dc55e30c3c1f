/*
 * Checks, clears and copies VARIANTs by one ownership rule: a plain value owns its string, array
 * or object reference, while a VT_BYREF value merely points at someone else's. Both copy functions
 * build a complete owned copy first, then clear the destination, then move the copy in bit by bit,
 * so a failure leaves the destination unchanged. Arrays are handed to the SAFEARRAY functions,
 * which call back into VariantCopy and VariantClear for cells that are VARIANTs, so nested values
 * are handled recursively.
 */
#include <cstring>

#include "variant_internal.h"

namespace corvane::com {

bool is_valid_variant_type(VARTYPE vt) noexcept {
  if ((vt & (VT_VECTOR | VT_RESERVED)) != 0) return false;
  const bool byref = (vt & VT_BYREF) != 0;
  const bool array = (vt & VT_ARRAY) != 0;
  switch (vt & VT_TYPEMASK) {
    case VT_EMPTY:
    case VT_NULL:
      return !byref && !array;
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_UNKNOWN:
    case VT_DECIMAL:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
      return true;
    case VT_VARIANT:
      // A VARIANT cannot directly contain another one; it can only refer to it or hold an array of
      // them.
      return byref || array;
    case VT_RECORD:
      return byref && !array;
    default:
      return false;
  }
}

// The result is borrowed: it shares the string, array or object with the place referred to. It
// must go through copy_owned before it is kept, and must not be cleared.
HRESULT dereference(const VARIANT& byref, VARIANT* out) noexcept {
  VariantInit(out);
  if (byref.byref == nullptr) return E_INVALIDARG;
  const auto vt = static_cast<VARTYPE>(byref.vt & ~VT_BYREF);
  if ((vt & VT_ARRAY) != 0) {
    out->parray = *byref.pparray;
    out->vt = vt;
    return S_OK;
  }
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      // Cases are grouped by size alone. The bits are copied through one union member, so a float
      // or a signed number arrives unchanged.
      out->bVal = *byref.pbVal;
      break;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      out->uiVal = *byref.puiVal;
      break;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      out->ulVal = *byref.pulVal;
      break;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
      out->ullVal = *byref.pullVal;
      break;
    case VT_BSTR:
      out->bstrVal = *byref.pbstrVal;
      break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      out->punkVal = *byref.ppunkVal;
      break;
    case VT_DECIMAL:
      out->decVal = *byref.pdecVal;  // overlays vt, which is set below
      break;
    default:
      return DISP_E_BADVARTYPE;
  }
  out->vt = vt;
  return S_OK;
}

namespace {

// Makes *dest an owned copy of src (dest is raw storage, nothing in it is freed).
HRESULT copy_owned(VARIANT* dest, const VARIANT& src) noexcept {
  std::memcpy(static_cast<void*>(dest), &src, sizeof(VARIANT));
  // A reference owns nothing, so the copied pointer is all there is to duplicate.
  if ((src.vt & VT_BYREF) != 0) return S_OK;
  if ((src.vt & VT_ARRAY) != 0) {
    // The memcpy left the source's array in dest. It is dropped first so that dest never appears
    // to own it.
    dest->parray = nullptr;
    const HRESULT hr = SafeArrayCopy(src.parray, &dest->parray);
    if (FAILED(hr)) VariantInit(dest);
    return hr;
  }
  switch (src.vt) {
    case VT_BSTR:
      if (src.bstrVal != nullptr) {
        dest->bstrVal = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(src.bstrVal),
                                              SysStringByteLen(src.bstrVal));
        if (dest->bstrVal == nullptr) {
          VariantInit(dest);
          return E_OUTOFMEMORY;
        }
      }
      break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      // The pointer is already in dest from the memcpy; only the reference it stands for is still
      // to be counted.
      if (src.punkVal != nullptr) src.punkVal->AddRef();
      break;
    default:
      break;
  }
  return S_OK;
}

}  // namespace
}  // namespace corvane::com

using namespace corvane::com;

extern "C" {

void VariantInit(VARIANTARG* pvarg) {
  if (pvarg == nullptr) return;
  pvarg->vt = VT_EMPTY;
  pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
  pvarg->llVal = 0;
  pvarg->pRecInfo = nullptr;
}

HRESULT VariantClear(VARIANTARG* pvarg) {
  if (pvarg == nullptr) return E_INVALIDARG;
  const VARTYPE vt = pvarg->vt;
  if (!is_valid_variant_type(vt)) return DISP_E_BADVARTYPE;
  if ((vt & VT_BYREF) == 0) {
    if ((vt & VT_ARRAY) != 0) {
      if (pvarg->parray != nullptr) {
        const HRESULT hr = SafeArrayDestroy(pvarg->parray);
        // A locked array cannot be destroyed. The variant keeps it and its type, so the call can
        // be repeated after the unlock.
        if (FAILED(hr)) return hr;
      }
    } else if (vt == VT_BSTR) {
      SysFreeString(pvarg->bstrVal);
    } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
      // Empty the variant first: a Release that reaches back into it must find nothing.
      IUnknown* object = pvarg->punkVal;
      VariantInit(pvarg);
      if (object != nullptr) object->Release();
      return S_OK;
    }
  }
  VariantInit(pvarg);
  return S_OK;
}

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
  if (pvargDest == nullptr || pvargSrc == nullptr) return E_INVALIDARG;
  if (pvargDest == pvargSrc) return S_OK;
  if (!is_valid_variant_type(pvargSrc->vt)) return DISP_E_BADVARTYPE;
  // Copy before clearing: the source may live inside what the destination owns.
  VARIANT copy;
  HRESULT hr = copy_owned(&copy, *pvargSrc);
  if (FAILED(hr)) return hr;
  hr = VariantClear(pvargDest);
  if (FAILED(hr)) {
    // The copy already owns its content, which would leak if the destination refuses to be
    // cleared.
    VariantClear(&copy);
    return hr;
  }
  *pvargDest = copy;
  return S_OK;
}

HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc) {
  if (pvarDest == nullptr || pvargSrc == nullptr) return E_INVALIDARG;
  if ((pvargSrc->vt & VT_BYREF) == 0) return VariantCopy(pvarDest, pvargSrc);
  if (!is_valid_variant_type(pvargSrc->vt)) return DISP_E_BADVARTYPE;
  VARIANT copy;
  HRESULT hr;
  if (pvargSrc->vt == (VT_BYREF | VT_VARIANT)) {
    const VARIANT* inner = pvargSrc->pvarVal;
    // One level of VARIANT reference is followed. The inner value may still refer to a plain type,
    // such as VT_BYREF | VT_I4, which the recursive call resolves, so the recursion goes no deeper
    // than one step.
    if (inner == nullptr || inner->vt == (VT_BYREF | VT_VARIANT)) return E_INVALIDARG;
    VariantInit(&copy);
    hr = VariantCopyInd(&copy, inner);
  } else {
    VARIANT borrowed;
    hr = dereference(*pvargSrc, &borrowed);
    // copy_owned turns the borrowed value into one that stays valid after the place referred to
    // changes.
    if (SUCCEEDED(hr)) hr = copy_owned(&copy, borrowed);
  }
  if (FAILED(hr)) return hr;
  hr = VariantClear(pvarDest);
  if (FAILED(hr)) {
    VariantClear(&copy);
    return hr;
  }
  *pvarDest = copy;
  return S_OK;
}

}  // extern "C"
