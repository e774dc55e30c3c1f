// Values across the boundary: BSTR, SAFEARRAY and VARIANT as the component's Text, ByteArray
// and Variant, and back. Conversions that cannot allocate throw std::bad_alloc; a VARIANT the
// component has no type for is carried as an opaque object (it is not a number, a text or an
// array to the component, which treats it like any other object).
#pragma once

#include "automation/com_api.h"
#include "platform/runtime/variant.h"

namespace corvane::automation {

// A null BSTR reads as empty text.
Text FromBstr(const OLECHAR* bstr);
// A new BSTR the caller owns.
BSTR ToBstr(TextView text);

// A NULL array is a ByteArray without storage; the lower bound is kept. False for anything but a
// one-dimensional array of bytes.
bool FromByteArray(const SAFEARRAY* array, ByteArray& out);
// A new array the caller owns; NULL for a ByteArray without storage.
SAFEARRAY* ToByteArray(const ByteArray& bytes);

// Any VARIANT, by value or by reference. VT_ERROR DISP_E_PARAMNOTFOUND is Missing; our own
// objects come back as themselves; other objects and values without a counterpart come back as
// an opaque object that remembers the original.
Variant FromVariant(const VARIANT& v);
// Into an uninitialised (or empty) VARIANT. Our objects go out as VT_DISPATCH (the enumerator as
// VT_UNKNOWN), Missing as VT_ERROR DISP_E_PARAMNOTFOUND, an opaque object as the original.
void ToVariant(const Variant& value, VARIANT& out);

// A VARIANT that owns its contents and clears them at the end of its scope.
class ScopedVariant {
 public:
  ScopedVariant() noexcept { VariantInit(&v_); }
  ~ScopedVariant() { VariantClear(&v_); }
  ScopedVariant(const ScopedVariant&) = delete;
  ScopedVariant& operator=(const ScopedVariant&) = delete;
  VARIANT* get() noexcept { return &v_; }
  VARIANT& operator*() noexcept { return v_; }

 private:
  VARIANT v_;
};

}  // namespace corvane::automation
