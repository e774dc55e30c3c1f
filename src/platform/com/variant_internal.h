// Helpers shared by the VARIANT and SAFEARRAY functions.
#pragma once

#include <corvane/comrt.h>

namespace corvane::com {

// Whether vt is a type a VARIANT may carry (VT_RECORD by value is not supported here).
bool is_valid_variant_type(VARTYPE vt) noexcept;

// Bytes of one element of this type in a SAFEARRAY, 0 when arrays of it are not supported.
ULONG element_size(VARTYPE vt) noexcept;

// Reads what a VT_BYREF variant refers to into *out as a borrowed (not owned) value.
HRESULT dereference(const VARIANT& byref, VARIANT* out) noexcept;

// Owns a VARIANT and clears it on scope exit unless released.
class OwnedVariant {
 public:
  OwnedVariant() noexcept { VariantInit(&value_); }
  ~OwnedVariant() { VariantClear(&value_); }
  OwnedVariant(const OwnedVariant&) = delete;
  OwnedVariant& operator=(const OwnedVariant&) = delete;
  VARIANT* get() noexcept { return &value_; }
  VARIANT& operator*() noexcept { return value_; }
  VARIANT* operator->() noexcept { return &value_; }
  VARIANT release() noexcept {
    VARIANT out = value_;
    VariantInit(&value_);
    return out;
  }

 private:
  VARIANT value_;
};

}  // namespace corvane::com
