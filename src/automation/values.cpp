/*
 * Converts between Automation's VARIANT, BSTR and SAFEARRAY and the component's Variant, Text and
 * ByteArray. FromVariant switches on the type tag and copies the payload in; ToVariant switches on
 * the component's type and builds a fresh VARIANT. What the first cannot map travels inside an
 * OpaqueValue, which the second unwraps again. A round trip keeps the value but not necessarily
 * the tag: a VT_UI1 comes in as a 16-bit integer and leaves as VT_I2.
 */
#include "automation/values.h"

#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "automation/boundary.h"
#include "automation/enumerator.h"
#include "automation/face.h"

namespace corvane::automation {

namespace {

// A value the component has no type for (a foreign object, a date, a currency amount, an array
// of anything but bytes, ...): held as a copy of the original VARIANT, so that it goes back out
// unchanged. The component only ever sees it as "some object".
class OpaqueValue : public Object {
 public:
  // VariantCopyInd clears its destination before writing, so the VARIANT must be a valid empty one
  // from the start.
  OpaqueValue() noexcept { VariantInit(&value_); }
  ~OpaqueValue() override { VariantClear(&value_); }
  VARIANT& value() noexcept { return value_; }

 private:
  VARIANT value_;
};

// VariantCopyInd follows a VT_BYREF, so the copy held here does not depend on the caller's storage
// outliving the call. Running out of memory is reported by exception; other failures are absorbed.
Variant Opaque(const VARIANT& v) {
  auto opaque = MakeRef<OpaqueValue>();
  HRESULT hr = VariantCopyInd(&opaque->value(), const_cast<VARIANT*>(&v));
  if (hr == E_OUTOFMEMORY) throw std::bad_alloc();
  if (FAILED(hr)) {
    // A type even the runtime cannot copy: what reaches the component is an empty object.
    VariantClear(&opaque->value());
  }
  return Variant(Ref<Object>(std::move(opaque)));
}

// Reads a T from where a VARIANT keeps it: after the type for a value, behind the pointer for a
// reference.
template <class T>
T Read(const VARIANT& v) {
  // The members of the VARIANT's union share one address, so the address of the pointer member is
  // also where a by-value payload starts. T must have exactly the size the type tag implies, since
  // that many bytes are copied.
  const void* at = (V_VT(&v) & VT_BYREF) ? V_BYREF(&v) : static_cast<const void*>(&V_BYREF(&v));
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// A whole number as the narrowest of the component's types that holds it.
template <class N>
Variant WholeNumber(N n) {
  if (n >= static_cast<N>(std::numeric_limits<std::int32_t>::min()) &&
      n <= static_cast<N>(std::numeric_limits<std::int32_t>::max()))
    return Variant(static_cast<std::int32_t>(n));
  // A double is exact for whole numbers only up to 2^53, so larger 64-bit values may be rounded.
  return Variant(static_cast<double>(n));
}

// A null pointer becomes an empty object reference, which ToVariant sends out as a null
// VT_DISPATCH even if it arrived as VT_UNKNOWN.
Variant FromObject(IUnknown* unknown, const VARIANT& original) {
  if (!unknown) return Variant(Ref<Object>());
  if (Ref<Object> ours = ObjectBehind(unknown)) return Variant(std::move(ours));
  return Opaque(original);
}

}  // namespace

// The length comes from the BSTR's own prefix, so embedded nulls survive; a plain wide string must
// not be passed here. A null BSTR counts as the empty string.
Text FromBstr(const OLECHAR* bstr) {
  if (!bstr) return Text();
  return Text(reinterpret_cast<const char16_t*>(bstr), SysStringLen(const_cast<BSTR>(bstr)));
}

// The caller owns the result and frees it with SysFreeString, or through VariantClear once it sits
// in a VARIANT.
BSTR ToBstr(TextView text) {
  BSTR b = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()),
                             static_cast<UINT>(text.size()));
  if (!b) throw std::bad_alloc();
  return b;
}

// Returns false, leaving out untouched, for anything but a one-dimensional array of one-byte
// elements. The lower bound is carried over with the bytes.
bool FromByteArray(const SAFEARRAY* array, ByteArray& out) {
  if (!array) {
    out = ByteArray();
    return true;
  }
  auto* sa = const_cast<SAFEARRAY*>(array);
  if (SafeArrayGetDim(sa) != 1 || SafeArrayGetElemsize(sa) != 1) return false;
  LONG lower = 0, upper = -1;
  if (FAILED(SafeArrayGetLBound(sa, 1, &lower)) || FAILED(SafeArrayGetUBound(sa, 1, &upper)))
    return false;
  // Bounds 1 to 3 give 3 bytes; an empty array has its upper bound one below the lower, such as 0
  // and -1, and gives 0.
  const std::size_t count = upper >= lower ? static_cast<std::size_t>(upper - lower) + 1 : 0;
  // Allocated before the array is locked, so a std::bad_alloc here cannot leave the caller's array
  // locked.
  std::vector<std::uint8_t> bytes(count);
  if (count > 0) {
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(sa, &data))) return false;
    std::memcpy(bytes.data(), data, count);
    SafeArrayUnaccessData(sa);
  }
  out = ByteArray(std::move(bytes), lower);
  return true;
}

// A ByteArray without storage becomes a null pointer, which stays distinct from an allocated array
// of zero elements. The caller owns the result.
SAFEARRAY* ToByteArray(const ByteArray& bytes) {
  if (!bytes.HasStorage()) return nullptr;
  SAFEARRAY* sa =
      SafeArrayCreateVector(VT_UI1, bytes.LowerBound(), static_cast<ULONG>(bytes.size()));
  if (!sa) throw std::bad_alloc();
  if (bytes.size() > 0) {
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(sa, &data))) {
      SafeArrayDestroy(sa);
      throw std::bad_alloc();
    }
    std::memcpy(data, bytes.bytes().data(), bytes.size());
    SafeArrayUnaccessData(sa);
  }
  return sa;
}

Variant FromVariant(const VARIANT& v) {
  const VARTYPE vt = V_VT(&v);
  if (vt == (VT_BYREF | VT_VARIANT)) {
    const VARIANT* inner = V_VARIANTREF(&v);
    return inner ? FromVariant(*inner) : Variant();
  }
  // Must come before the switch, where Read would copy through the null pointer.
  if ((vt & VT_BYREF) && !V_BYREF(&v)) return Opaque(v);  // a reference to nothing
  // With the reference flag masked off, each case serves both forms, and Read picks the place to
  // read from.
  switch (vt & ~VT_BYREF) {
    case VT_EMPTY:
      return Variant();
    case VT_NULL:
      return Variant::Null();
    case VT_I2:
      return Variant(static_cast<std::int16_t>(Read<SHORT>(v)));
    case VT_I4:
      return Variant(static_cast<std::int32_t>(Read<LONG>(v)));
    case VT_R8:
      return Variant(Read<DOUBLE>(v));
    case VT_R4:
      return Variant(static_cast<double>(Read<FLOAT>(v)));
    case VT_BOOL:
      return Variant(Read<VARIANT_BOOL>(v) != VARIANT_FALSE);
    case VT_BSTR:
      return Variant(FromBstr(Read<BSTR>(v)));
    case VT_UI1:
      return Variant(static_cast<std::int16_t>(Read<BYTE>(v)));
    case VT_I1:
      return Variant(static_cast<std::int16_t>(Read<CHAR>(v)));
    case VT_UI2:
      return Variant(static_cast<std::int32_t>(Read<USHORT>(v)));
    case VT_UI4:
      return WholeNumber(Read<ULONG>(v));
    case VT_INT:
      return Variant(static_cast<std::int32_t>(Read<INT>(v)));
    case VT_UINT:
      return WholeNumber(Read<UINT>(v));
    case VT_I8:
      return WholeNumber(Read<LONGLONG>(v));
    case VT_UI8:
      return WholeNumber(Read<ULONGLONG>(v));
    // CY is a 64-bit integer scaled by 10,000: a stored 12500 becomes 1.25.
    case VT_CY:
      return Variant(static_cast<double>(Read<CY>(v).int64) / 10000.0);
    case VT_ERROR:
      // Automation marks an omitted optional argument with this error code; other codes are kept
      // as opaque values.
      if (Read<SCODE>(v) == DISP_E_PARAMNOTFOUND) return Variant::Missing();
      return Opaque(v);
    case VT_DISPATCH:
      return FromObject(Read<IDispatch*>(v), v);
    case VT_UNKNOWN:
      return FromObject(Read<IUnknown*>(v), v);
    case VT_ARRAY | VT_UI1: {
      ByteArray bytes;
      if (FromByteArray(Read<SAFEARRAY*>(v), bytes)) return Variant(std::move(bytes));
      return Opaque(v);
    }
    default:
      return Opaque(v);
  }
}

// Overwrites out without releasing what it held, so the caller must pass one that owns nothing,
// and must clear it afterwards.
void ToVariant(const Variant& value, VARIANT& out) {
  VariantInit(&out);
  switch (value.type()) {
    case VarType::Empty:
      return;
    case VarType::Null:
      V_VT(&out) = VT_NULL;
      return;
    case VarType::Boolean:
      V_VT(&out) = VT_BOOL;
      V_BOOL(&out) = value.AsBoolean() ? VARIANT_TRUE : VARIANT_FALSE;
      return;
    case VarType::Integer:
      V_VT(&out) = VT_I2;
      V_I2(&out) = value.AsInteger();
      return;
    case VarType::Long:
      V_VT(&out) = VT_I4;
      V_I4(&out) = value.AsLong();
      return;
    case VarType::Double:
      V_VT(&out) = VT_R8;
      V_R8(&out) = value.AsDouble();
      return;
    case VarType::Text:
      // The tag is set only after the allocation succeeds; if ToBstr throws, out is still VT_EMPTY
      // and can be cleared without touching an invalid pointer. The array and object cases keep
      // the same order.
      V_BSTR(&out) = ToBstr(value.AsText());
      V_VT(&out) = VT_BSTR;
      return;
    case VarType::Bytes:
      V_ARRAY(&out) = ToByteArray(value.AsBytes());
      V_VT(&out) = VT_ARRAY | VT_UI1;
      return;
    case VarType::Missing:
      V_VT(&out) = VT_ERROR;
      V_ERROR(&out) = DISP_E_PARAMNOTFOUND;
      return;
    case VarType::Object: {
      const Ref<Object>& object = value.AsObject();
      if (!object) {
        V_VT(&out) = VT_DISPATCH;
        V_DISPATCH(&out) = nullptr;
        return;
      }
      // Tested before asking for an interface, so that a wrapped foreign value goes out as a copy
      // of its original VARIANT rather than as an object of the component.
      if (auto* opaque = dynamic_cast<OpaqueValue*>(object.get())) {
        ThrowIfFailed(VariantCopy(&out, &opaque->value()));
        return;
      }
      // Enumerators go out as VT_UNKNOWN, with IUnknown requested instead of the IDispatch used
      // for the remaining objects.
      if (dynamic_cast<Enumerator*>(object.get())) {
        IUnknown* unknown = nullptr;
        ThrowIfFailed(QueryObject(object, IID_IUnknown, reinterpret_cast<void**>(&unknown)));
        V_VT(&out) = VT_UNKNOWN;
        V_UNKNOWN(&out) = unknown;
        return;
      }
      IDispatch* dispatch = nullptr;
      ThrowIfFailed(QueryObject(object, IID_IDispatch, reinterpret_cast<void**>(&dispatch)));
      V_VT(&out) = VT_DISPATCH;
      V_DISPATCH(&out) = dispatch;
      return;
    }
  }
}

}  // namespace corvane::automation
