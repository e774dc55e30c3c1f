// VariantChangeType: a source value is read into one of a few kinds (integer, boolean, real,
// currency, text, empty), which is then written as the target type.
#include <cfloat>
#include <cmath>
#include <optional>

#include "boundary.h"
#include "number_text.h"
#include "variant_internal.h"

using namespace corvane::com;

namespace {

// The middle form between reading and writing: kind tells which of the other fields counts. The
// text is a view into the source's BSTR, so a Source must not outlive the VARIANT it was read
// from.
struct Source {
  enum class Kind { empty, integer, boolean, real, currency, text } kind = Kind::empty;
  Wide integer = 0;  // integer, boolean (-1 or 0), currency (scaled by 10,000)
  double real = 0;
  bool is_date = false;
  std::u16string_view text;
};

constexpr Wide kCurrencyScale = 10000;

std::optional<Source> read_source(const VARIANT& v) {
  Source s;
  using K = Source::Kind;
  switch (v.vt) {
    case VT_EMPTY:
      s.kind = K::empty;
      break;
    case VT_I1:
      // Plain char may be unsigned, so the cast is what makes the byte 0xFF read as -1 and not as
      // 255.
      s.kind = K::integer, s.integer = static_cast<signed char>(v.cVal);
      break;
    case VT_UI1:
      s.kind = K::integer, s.integer = v.bVal;
      break;
    case VT_I2:
      s.kind = K::integer, s.integer = v.iVal;
      break;
    case VT_UI2:
      s.kind = K::integer, s.integer = v.uiVal;
      break;
    case VT_I4:
      s.kind = K::integer, s.integer = v.lVal;
      break;
    case VT_UI4:
      s.kind = K::integer, s.integer = v.ulVal;
      break;
    case VT_INT:
      s.kind = K::integer, s.integer = v.intVal;
      break;
    case VT_UINT:
      s.kind = K::integer, s.integer = v.uintVal;
      break;
    case VT_I8:
      s.kind = K::integer, s.integer = v.llVal;
      break;
    case VT_UI8:
      s.kind = K::integer, s.integer = v.ullVal;
      break;
    case VT_BOOL:
      s.kind = K::boolean, s.integer = v.boolVal;
      break;
    case VT_R4:
      s.kind = K::real, s.real = v.fltVal;
      break;
    case VT_R8:
      s.kind = K::real, s.real = v.dblVal;
      break;
    case VT_DATE:
      // A date converts as its number of days. The flag matters only to to_text, which must not
      // print that number.
      s.kind = K::real, s.real = v.date, s.is_date = true;
      break;
    case VT_CY:
      s.kind = K::currency, s.integer = v.cyVal.int64;
      break;
    case VT_BSTR:
      // The length comes from the BSTR and not from a terminator, so embedded null characters
      // reach the parser.
      s.kind = K::text, s.text = std::u16string_view(v.bstrVal, SysStringLen(v.bstrVal));
      break;
    default:
      return std::nullopt;
  }
  return s;
}

// Both ends are inclusive. Wide has to hold INT64_MIN as well as UINT64_MAX.
struct Range {
  Wide min;
  Wide max;
  // Holds because every signed range in integer_range starts below 0.
  bool is_unsigned() const { return min == 0; }
};

std::optional<Range> integer_range(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
      return Range{INT8_MIN, INT8_MAX};
    case VT_UI1:
      return Range{0, UINT8_MAX};
    case VT_I2:
      return Range{INT16_MIN, INT16_MAX};
    case VT_UI2:
      return Range{0, UINT16_MAX};
    case VT_I4:
    case VT_INT:
      return Range{INT32_MIN, INT32_MAX};
    case VT_UI4:
    case VT_UINT:
      return Range{0, UINT32_MAX};
    case VT_I8:
      return Range{INT64_MIN, INT64_MAX};
    case VT_UI8:
      return Range{0, UINT64_MAX};
    default:
      return std::nullopt;
  }
}

// A rounded real in an integer range; the bounds are powers of two, exact as doubles.
HRESULT real_to_integer(double value, const Range& range, Wide* out) {
  // Comparisons with NaN are false, so it would pass both range tests below and reach the cast.
  if (std::isnan(value)) return DISP_E_OVERFLOW;
  // Rounding comes before the range test: 255.4 becomes 255 and fits VT_UI1, while 255.6 becomes
  // 256 and overflows.
  const double rounded = round_half_even(value);
  // The upper test is against max + 1, exclusive. For VT_UI1 that is 256. For VT_I8 the double
  // nearest to INT64_MAX is already 2^63, so 2^63 itself is refused, as it must be.
  if (rounded < static_cast<double>(range.min) || rounded >= static_cast<double>(range.max) + 1.0) {
    return DISP_E_OVERFLOW;
  }
  *out = static_cast<Wide>(rounded);
  return S_OK;
}

// Keeps apart text that is a number but too large (DISP_E_OVERFLOW) and text that is no number
// (DISP_E_TYPEMISMATCH).
HRESULT parse_text(std::u16string_view text, ParsedNumber* out) {
  *out = parse_number(text);
  switch (out->status) {
    case ParsedNumber::Status::ok:
      return S_OK;
    case ParsedNumber::Status::overflow:
      return DISP_E_OVERFLOW;
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

// Every kind ends in one range test, the one below for whole numbers or the one in
// real_to_integer. An empty source counts as 0. store_integer relies on this when it narrows the
// value.
HRESULT to_integer(const Source& s, const Range& range, Wide* out) {
  using K = Source::Kind;
  Wide value = 0;
  switch (s.kind) {
    case K::empty:
      break;
    case K::integer:
      value = s.integer;
      break;
    case K::boolean:
      // An unsigned target takes True's bit pattern (all ones), as the platform does.
      value = range.is_unsigned() && s.integer != 0 ? range.max : s.integer;
      break;
    case K::currency:
      // The stored integer is ten thousand times the amount, so 30000 becomes 3.
      value = round_half_even_divide(s.integer, kCurrencyScale);
      break;
    case K::real:
      return real_to_integer(s.real, range, out);
    case K::text: {
      ParsedNumber n;
      if (const HRESULT hr = parse_text(s.text, &n); FAILED(hr)) return hr;
      // Whole numbers in text stay integers all the way. A double has 53 bits of precision and
      // would change the last digits of large 64-bit values.
      if (!n.exact) return real_to_integer(n.real, range, out);
      value = n.integer;
      break;
    }
  }
  // An integer -1 fails for VT_UI2, although a boolean True was mapped to 65535 above and passes.
  if (value < range.min || value > range.max) return DISP_E_OVERFLOW;
  *out = value;
  return S_OK;
}

HRESULT to_real(const Source& s, double* out) {
  using K = Source::Kind;
  switch (s.kind) {
    case K::empty:
      *out = 0;
      return S_OK;
    case K::integer:
    // True is stored as -1, so it becomes -1.0 here and not 1.0.
    case K::boolean:
      *out = static_cast<double>(s.integer);
      return S_OK;
    // Undoes the scaling: 12500 gives 1.25.
    case K::currency:
      *out = static_cast<double>(s.integer) / static_cast<double>(kCurrencyScale);
      return S_OK;
    case K::real:
      *out = s.real;
      return S_OK;
    case K::text: {
      ParsedNumber n;
      if (const HRESULT hr = parse_text(s.text, &n); FAILED(hr)) return hr;
      *out = n.exact ? static_cast<double>(n.integer) : n.real;
      return S_OK;
    }
  }
  return DISP_E_TYPEMISMATCH;
}

// The result is the amount times 10,000 in 64 bits, so the largest whole amount that fits is
// 922,337,203,685,477.
HRESULT to_currency(const Source& s, int64_t* out) {
  using K = Source::Kind;
  static const Range kRange{INT64_MIN, INT64_MAX};
  Wide scaled = 0;
  switch (s.kind) {
    case K::empty:
      break;
    case K::integer:
    case K::boolean:
      // The product may leave the 64-bit range and is tested only at the end, so Wide must have
      // room for UINT64_MAX times 10,000. An integer 3 gives 30000 and True gives -10000.
      scaled = s.integer * kCurrencyScale;
      break;
    case K::currency:
      scaled = s.integer;
      break;
    case K::real:
      // Scaled before rounding, so four decimals survive: 1.25 becomes 12500. The limits apply to
      // the scaled value.
      if (const HRESULT hr = real_to_integer(s.real * 10000.0, kRange, &scaled); FAILED(hr)) {
        return hr;
      }
      break;
    case K::text: {
      ParsedNumber n;
      if (const HRESULT hr = parse_text(s.text, &n); FAILED(hr)) return hr;
      // As in to_integer, a whole number is scaled without passing through a double.
      if (n.exact) {
        scaled = n.integer * kCurrencyScale;
      } else if (const HRESULT hr = real_to_integer(n.real * 10000.0, kRange, &scaled);
                 FAILED(hr)) {
        return hr;
      }
      break;
    }
  }
  if (scaled < kRange.min || scaled > kRange.max) return DISP_E_OVERFLOW;
  *out = static_cast<int64_t>(scaled);
  return S_OK;
}

HRESULT to_boolean(const Source& s, bool* out) {
  using K = Source::Kind;
  switch (s.kind) {
    case K::empty:
      *out = false;
      return S_OK;
    case K::integer:
    case K::boolean:
    // The scaled value is tested, so an amount of 0.0001 is true even though it would round to 0
    // as an integer.
    case K::currency:
      *out = s.integer != 0;
      return S_OK;
    case K::real:
      *out = s.real != 0;
      return S_OK;
    case K::text: {
      // Words are tried first, since parse_text would reject them as no number. Text that is
      // neither gets the error from parse_text.
      if (parse_boolean_word(s.text, out)) return S_OK;
      ParsedNumber n;
      if (const HRESULT hr = parse_text(s.text, &n); FAILED(hr)) return hr;
      *out = n.exact ? n.integer != 0 : n.real != 0;
      return S_OK;
    }
  }
  return DISP_E_TYPEMISMATCH;
}

HRESULT to_text(const Source& s, VARTYPE source_vt, USHORT flags, BSTR* out) {
  using K = Source::Kind;
  std::string text;
  switch (s.kind) {
    // An empty source gives a string of length zero, not a null BSTR.
    case K::empty:
      break;
    case K::integer:
      text = format_integer(s.integer);
      break;
    case K::boolean:
      if ((flags & VARIANT_ALPHABOOL) != 0) {
        text = s.integer != 0 ? "True" : "False";
      } else {
        // Without VARIANT_ALPHABOOL the stored number is printed, so True reads "-1".
        text = format_integer(s.integer);
      }
      break;
    case K::currency:
      text = format_currency(static_cast<int64_t>(s.integer));
      break;
    case K::real:
      if (s.is_date) return E_NOTIMPL;
      // A single holds about 7 significant digits, a double 15.
      text = format_double(s.real, source_vt == VT_R4 ? 7 : 15);
      break;
    case K::text:
      return DISP_E_TYPEMISMATCH;  // text to text is a copy, handled before
  }
  *out = SysAllocStringLen(nullptr, static_cast<UINT>(text.size()));
  if (*out == nullptr) return E_OUTOFMEMORY;
  // Each char becomes one UTF-16 unit. This is right only while the text is pure ASCII, as
  // numbers, True and False are; anything else would need to_utf16.
  for (size_t i = 0; i < text.size(); ++i) (*out)[i] = static_cast<OLECHAR>(text[i]);
  return S_OK;
}

// The casts do no checking of their own: value must already have passed to_integer with the range
// of the same vt. The type is set after the value, so an unknown vt leaves out empty.
HRESULT store_integer(Wide value, VARTYPE vt, VARIANT* out) {
  switch (vt) {
    case VT_I1:
      out->cVal = static_cast<CHAR>(value);
      break;
    case VT_UI1:
      out->bVal = static_cast<BYTE>(value);
      break;
    case VT_I2:
      out->iVal = static_cast<SHORT>(value);
      break;
    case VT_UI2:
      out->uiVal = static_cast<USHORT>(value);
      break;
    case VT_I4:
      out->lVal = static_cast<LONG>(value);
      break;
    case VT_INT:
      out->intVal = static_cast<INT>(value);
      break;
    case VT_UI4:
      out->ulVal = static_cast<ULONG>(value);
      break;
    case VT_UINT:
      out->uintVal = static_cast<UINT>(value);
      break;
    case VT_I8:
      out->llVal = static_cast<LONGLONG>(value);
      break;
    case VT_UI8:
      out->ullVal = static_cast<ULONGLONG>(value);
      break;
    default:
      return DISP_E_BADVARTYPE;
  }
  out->vt = vt;
  return S_OK;
}

// The whole conversion of a value that is not VT_BYREF into out (which holds nothing).
HRESULT convert(const VARIANT& value, USHORT flags, LCID lcid, VARTYPE vt, VARIANT* out);

// An object converts through its default (DISPID_VALUE) property.
HRESULT convert_object(const VARIANT& value, USHORT flags, LCID lcid, VARTYPE vt, VARIANT* out) {
  // Serves VT_DISPATCH as well, because IDispatch derives from IUnknown and both pointers share
  // the same place in the union.
  IUnknown* object = value.punkVal;
  if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
    // A null object has no interface to ask for, so it simply changes its type.
    if (object == nullptr) {
      out->vt = vt;
      out->punkVal = nullptr;
      return S_OK;
    }
    void* face = nullptr;
    // QueryInterface returns a reference of its own, which passes to out. The source keeps the one
    // it had.
    if (FAILED(object->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &face))) {
      return DISP_E_TYPEMISMATCH;
    }
    out->vt = vt;
    out->punkVal = static_cast<IUnknown*>(face);
    return S_OK;
  }
  // The flag is also how the recursion ends: the convert call at the bottom sets it, so an object
  // met there stops here.
  if (object == nullptr || (flags & VARIANT_NOVALUEPROP) != 0) return DISP_E_TYPEMISMATCH;
  IDispatch* dispatch = nullptr;
  if (FAILED(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)))) {
    return DISP_E_TYPEMISMATCH;
  }
  OwnedVariant property;
  DISPPARAMS no_arguments{nullptr, nullptr, 0, 0};
  HRESULT hr = dispatch->Invoke(DISPID_VALUE, IID_NULL, lcid, DISPATCH_PROPERTYGET, &no_arguments,
                                property.get(), nullptr, nullptr);
  // The property value is in its own variant by now, so the dispatch reference is no longer
  // needed, whether Invoke succeeded or not.
  dispatch->Release();
  // An object without a default property is reported as not convertible. Other errors from Invoke
  // reach the caller unchanged.
  if (hr == DISP_E_MEMBERNOTFOUND || hr == DISP_E_UNKNOWNNAME) return DISP_E_TYPEMISMATCH;
  if (FAILED(hr)) return hr;
  // One level only: a default property that is itself an object does not convert further.
  return convert(*property, static_cast<USHORT>(flags | VARIANT_NOVALUEPROP), lcid, vt, out);
}

// is_valid_variant_type accepts VT_BYREF, which is fine for a source. A target has to be a value
// that the result can own, so it is ruled out here.
bool is_target_type(VARTYPE vt) {
  if ((vt & (VT_BYREF | VT_VECTOR | VT_RESERVED)) != 0) return false;
  return is_valid_variant_type(vt);
}

HRESULT convert(const VARIANT& value, USHORT flags, LCID lcid, VARTYPE vt, VARIANT* out) {
  // Equal types come first because they need no reading or writing. This is how arrays, VT_NULL,
  // VT_ERROR and VT_DECIMAL get through, although the tests below refuse to convert them.
  if (value.vt == vt) return VariantCopy(out, &value);
  if ((vt & VT_ARRAY) != 0 || (value.vt & VT_ARRAY) != 0) return DISP_E_TYPEMISMATCH;
  if (value.vt == VT_NULL || vt == VT_NULL) return DISP_E_TYPEMISMATCH;
  if (vt == VT_EMPTY) return S_OK;  // out is already empty
  // Must come before the next test, which refuses object targets: an object may become another
  // kind of object, but a plain value may not.
  if (value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH) {
    return convert_object(value, flags, lcid, vt, out);
  }
  if (vt == VT_UNKNOWN || vt == VT_DISPATCH || vt == VT_ERROR || value.vt == VT_ERROR) {
    return DISP_E_TYPEMISMATCH;
  }
  if (vt == VT_DECIMAL || value.vt == VT_DECIMAL) return E_NOTIMPL;
  const auto source = read_source(value);
  if (!source) return DISP_E_BADVARTYPE;

  if (const auto range = integer_range(vt)) {
    Wide integer;
    if (const HRESULT hr = to_integer(*source, *range, &integer); FAILED(hr)) return hr;
    return store_integer(integer, vt, out);
  }
  switch (vt) {
    case VT_R4:
    case VT_R8:
    case VT_DATE: {
      // Reading a date out of text is not supported. The test comes before to_real, which would
      // take text such as "12" for a day number.
      if (vt == VT_DATE && source->kind == Source::Kind::text) return E_NOTIMPL;
      double real;
      if (const HRESULT hr = to_real(*source, &real); FAILED(hr)) return hr;
      if (vt == VT_R4) {
        // A finite value beyond the range of float is an overflow, and casting it would be
        // undefined. Infinity and NaN pass through as they are.
        if (std::isfinite(real) && std::fabs(real) > FLT_MAX) return DISP_E_OVERFLOW;
        out->fltVal = static_cast<float>(real);
      } else if (vt == VT_DATE) {
        // Dates run from 1 January 100 to 31 December 9999.
        if (!(real > -657435.0 && real < 2958466.0)) return DISP_E_OVERFLOW;
        // The test above is written as a negation so that NaN fails it too. Its bounds are
        // exclusive, which lets in the time of day on the last date: 2958465.75 is accepted.
        out->date = real;
      } else {
        out->dblVal = real;
      }
      out->vt = vt;
      return S_OK;
    }
    case VT_CY: {
      int64_t scaled;
      if (const HRESULT hr = to_currency(*source, &scaled); FAILED(hr)) return hr;
      out->cyVal.int64 = scaled;
      out->vt = VT_CY;
      return S_OK;
    }
    case VT_BOOL: {
      bool truth;
      if (const HRESULT hr = to_boolean(*source, &truth); FAILED(hr)) return hr;
      // VARIANT_TRUE is -1, all bits set, so a C++ true, which is 1, must not be stored directly.
      out->boolVal = truth ? VARIANT_TRUE : VARIANT_FALSE;
      out->vt = VT_BOOL;
      return S_OK;
    }
    case VT_BSTR: {
      BSTR text;
      if (const HRESULT hr = to_text(*source, value.vt, flags, &text); FAILED(hr)) return hr;
      out->bstrVal = text;
      out->vt = VT_BSTR;
      return S_OK;
    }
    default:
      return DISP_E_BADVARTYPE;
  }
}

}  // namespace

extern "C" {

// The locale is used only when an object is asked for its default property; numbers and text are
// converted without it.
HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID lcid,
                            USHORT wFlags, VARTYPE vt) {
  if (pvargDest == nullptr || pvarSrc == nullptr) return E_INVALIDARG;
  if (!is_valid_variant_type(pvarSrc->vt) || !is_target_type(vt)) return DISP_E_BADVARTYPE;
  return guarded([&] {
    OwnedVariant value;  // the source with any VT_BYREF resolved
    // Resolving references here means that convert and its helpers never meet VT_BYREF. It also
    // makes an owned copy, so text views stay valid while the conversion runs.
    HRESULT hr = VariantCopyInd(value.get(), pvarSrc);
    if (FAILED(hr)) return hr;
    // Convert into a fresh variant, so that a failure leaves the destination as it was and the
    // destination may be the source itself.
    OwnedVariant result;
    if (FAILED(hr = convert(*value, wFlags, lcid, vt, result.get()))) return hr;
    // This can still fail when the destination holds a locked array. The destination then keeps
    // that array and the converted value is not stored.
    if (FAILED(hr = VariantClear(pvargDest))) return hr;
    *pvargDest = result.release();
    return S_OK;
  });
}

HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags,
                          VARTYPE vt) {
  return VariantChangeTypeEx(pvargDest, pvarSrc, LOCALE_USER_DEFAULT, wFlags, vt);
}

}  // extern "C"
