// Where MinGW-w64's SDK headers differ from the Windows SDK that the automation layer is written
// against; force-included into the automation layer's Windows build only.
//  - SELFREG_E_CLASS comes from <olectl.h>, which <ole2.h> does not pull in here.
//  - VariantChangeType, VariantCopy and VariantCopyInd take their source as non-const here; the
//    SDK's take it as const.
#pragma once

#include <windows.h>
// after windows.h
#include <ole2.h>
#include <oleauto.h>
#include <olectl.h>

#ifdef __cplusplus
inline HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* source, USHORT flags,
                                 VARTYPE type) {
  return ::VariantChangeType(dest, const_cast<VARIANTARG*>(source), flags, type);
}
inline HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* source) {
  return ::VariantCopy(dest, const_cast<VARIANTARG*>(source));
}
inline HRESULT VariantCopyInd(VARIANT* dest, const VARIANTARG* source) {
  return ::VariantCopyInd(dest, const_cast<VARIANTARG*>(source));
}
#endif
