/*
 * Checks VariantChangeType, mostly through tables. Each Case gives a source, a target type, flags
 * and the expected result; check converts the source and compares the outcome as text made by
 * describe. Var owns the values, so the strings in the tables are freed with them. The tests at
 * the end leave the tables for what they cannot express: references, converting in place, a
 * destination that already holds a value, and objects converted through their default property.
 */
#include <cmath>
#include <sstream>

#include "com_test_support.h"

namespace {

using comtest::narrow;

// A VARIANT that owns its value, so that test tables can hold them.
class Var {
 public:
  Var() { VariantInit(&v); }
  // Makes a deep copy, so that each Var frees a string of its own. Declaring it also suppresses
  // the implicit move constructor, so the factories below, which return a local by value, rely on
  // this one where the copy is not elided.
  Var(const Var& other) {
    // VariantCopy clears its destination first, so v must be a valid empty variant before the
    // call.
    VariantInit(&v);
    VariantCopy(&v, &other.v);
  }
  // A memberwise assignment would leave two Vars freeing the same string.
  Var& operator=(const Var&) = delete;
  ~Var() { VariantClear(&v); }

  // Sets just the type tag. That is enough for a type without a payload, such as VT_NULL; the
  // other factories also fill the matching member.
  static Var of(VARTYPE vt) {
    Var x;
    x.v.vt = vt;
    return x;
  }
  static Var i1(signed char n) {
    Var x = of(VT_I1);
    x.v.cVal = static_cast<CHAR>(n);
    return x;
  }
  static Var ui1(BYTE n) {
    Var x = of(VT_UI1);
    x.v.bVal = n;
    return x;
  }
  static Var i2(SHORT n) {
    Var x = of(VT_I2);
    x.v.iVal = n;
    return x;
  }
  static Var ui2(USHORT n) {
    Var x = of(VT_UI2);
    x.v.uiVal = n;
    return x;
  }
  static Var i4(LONG n) {
    Var x = of(VT_I4);
    x.v.lVal = n;
    return x;
  }
  static Var ui4(ULONG n) {
    Var x = of(VT_UI4);
    x.v.ulVal = n;
    return x;
  }
  static Var i8(LONGLONG n) {
    Var x = of(VT_I8);
    x.v.llVal = n;
    return x;
  }
  static Var ui8(ULONGLONG n) {
    Var x = of(VT_UI8);
    x.v.ullVal = n;
    return x;
  }
  static Var r4(float n) {
    Var x = of(VT_R4);
    x.v.fltVal = n;
    return x;
  }
  static Var r8(double n) {
    Var x = of(VT_R8);
    x.v.dblVal = n;
    return x;
  }
  static Var date(double n) {
    Var x = of(VT_DATE);
    x.v.date = n;
    return x;
  }
  // Takes the amount in ten-thousandths, the unit a CY stores: 12345 is 1.2345.
  static Var cy(LONGLONG scaled) {
    Var x = of(VT_CY);
    x.v.cyVal.int64 = scaled;
    return x;
  }
  static Var boolean(bool b) {
    Var x = of(VT_BOOL);
    // VARIANT_TRUE is -1, with all 16 bits set, not 1.
    x.v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
    return x;
  }
  static Var str(const char16_t* text) {
    Var x = of(VT_BSTR);
    // Allocates a copy of the text, which the destructor frees through VariantClear.
    x.v.bstrVal = SysAllocString(text);
    return x;
  }

  VARIANT v;
};

// Gives the type tag and payload as text, used both to compare results and to explain failures.
// Floating-point values print with the stream's default six significant digits, so values that
// agree that far count as equal. Types without a case, such as VT_EMPTY and VT_NULL, print the tag
// alone.
std::string describe(const VARIANT& v) {
  std::ostringstream out;
  out << "vt " << v.vt << " ";
  switch (v.vt) {
    case VT_I1:
      // Without the cast, the stream would print a character instead of a number.
      out << static_cast<int>(v.cVal);
      break;
    case VT_UI1:
      out << static_cast<int>(v.bVal);
      break;
    case VT_I2:
      out << v.iVal;
      break;
    case VT_UI2:
      out << v.uiVal;
      break;
    case VT_I4:
      out << v.lVal;
      break;
    case VT_UI4:
      out << v.ulVal;
      break;
    case VT_I8:
      out << v.llVal;
      break;
    case VT_UI8:
      out << v.ullVal;
      break;
    case VT_R4:
      out << v.fltVal;
      break;
    case VT_R8:
    case VT_DATE:
      // A date is a double in the same union, so dblVal reads it too.
      out << v.dblVal;
      break;
    case VT_CY:
      out << v.cyVal.int64 << "/10000";
      break;
    case VT_BOOL:
      out << v.boolVal;
      break;
    case VT_BSTR:
      // Takes the length stored with the BSTR instead of stopping at the first NUL.
      out << '"' << narrow(std::u16string(v.bstrVal, SysStringLen(v.bstrVal))) << '"';
      break;
    default:
      break;
  }
  return out.str();
}

// One table row. expected is ignored when result is a failure, so such rows leave it as {}. flags
// comes last with a default, so that rows without flags can omit it.
struct Case {
  const char* name;
  Var source;
  VARTYPE target;
  HRESULT result;
  Var expected;  // when result is S_OK
  USHORT flags = 0;
};

// Runs one row. A failed ASSERT returns from this function alone, so the rows after it still run,
// and the trace names the row that failed.
void check(const Case& c) {
  SCOPED_TRACE(c.name);
  Var out;
  const HRESULT hr = VariantChangeType(&out.v, &c.source.v, c.flags, c.target);
  ASSERT_EQ(hr, c.result) << std::hex << "got 0x" << hr << " and " << describe(out.v);
  if (FAILED(hr)) {
    // out starts as VT_EMPTY, so any other type here means the failed call wrote to it.
    EXPECT_EQ(out.v.vt, VT_EMPTY) << "a failed conversion must leave the destination alone";
    return;
  }
  EXPECT_EQ(describe(out.v), describe(c.expected.v));
}

// The error code tells two failures apart: text that is not a number gives DISP_E_TYPEMISMATCH,
// while a number that the target cannot hold gives DISP_E_OVERFLOW. Too small is not an error, so
// 1e-400 becomes 0 although 1e400 overflows.
TEST(VariantChangeType, TextToNumbers) {
  // Hex text is read as a signed pattern of the smallest width that holds it: &HFFFF fits 16 bits
  // and gives -1, &H10000 does not and gives 65536, and &HFFFFFFFF fits 32 bits and gives -1
  // again. Large integers must not pass through a double, whose 53 bits cannot hold
  // 123456789012345678 exactly. Currency rounds to four places, so 1.23456 is stored as 12346.
  const Case cases[] = {
      {"64 -> I4", Var::str(u"64"), VT_I4, S_OK, Var::i4(64)},
      {"spaces and half -> I4 rounds to even", Var::str(u" 2.5 "), VT_I4, S_OK, Var::i4(2)},
      {"3.5 -> I4 rounds to even", Var::str(u"3.5"), VT_I4, S_OK, Var::i4(4)},
      {"sign and spaces", Var::str(u"  +7  "), VT_I4, S_OK, Var::i4(7)},
      {"negative", Var::str(u"-12"), VT_I4, S_OK, Var::i4(-12)},
      {"exponent", Var::str(u"1e3"), VT_I4, S_OK, Var::i4(1000)},
      {"negative exponent form", Var::str(u"-1.5E1"), VT_I4, S_OK, Var::i4(-15)},
      {"hex", Var::str(u"&H1F"), VT_I4, S_OK, Var::i4(31)},
      {"hex lower case", Var::str(u"&hff"), VT_I2, S_OK, Var::i2(255)},
      {"hex is a 16-bit pattern", Var::str(u"&HFFFF"), VT_I4, S_OK, Var::i4(-1)},
      {"hex beyond 16 bits", Var::str(u"&H10000"), VT_I4, S_OK, Var::i4(65536)},
      {"hex is a 32-bit pattern", Var::str(u"&HFFFFFFFF"), VT_I4, S_OK, Var::i4(-1)},
      {"octal", Var::str(u"&O17"), VT_I4, S_OK, Var::i4(15)},
      {"fraction only", Var::str(u".5"), VT_R8, S_OK, Var::r8(0.5)},
      {"point without fraction", Var::str(u"5."), VT_R8, S_OK, Var::r8(5)},
      {"too small is zero", Var::str(u"1e-400"), VT_R8, S_OK, Var::r8(0)},
      {"exact 64-bit", Var::str(u"123456789012345678"), VT_I8, S_OK, Var::i8(123456789012345678)},
      {"largest UI8", Var::str(u"18446744073709551615"), VT_UI8, S_OK,
       Var::ui8(18446744073709551615ull)},
      {"currency", Var::str(u"1.23456"), VT_CY, S_OK, Var::cy(12346)},
      {"abc", Var::str(u"abc"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {"empty text", Var::str(u""), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {"only spaces", Var::str(u"   "), VT_R8, DISP_E_TYPEMISMATCH, {}},
      {"two points", Var::str(u"1.2.3"), VT_R8, DISP_E_TYPEMISMATCH, {}},
      {"exponent without digits", Var::str(u"1e"), VT_R8, DISP_E_TYPEMISMATCH, {}},
      {"sign alone", Var::str(u"+"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {"trailing garbage", Var::str(u"12abc"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {"hex without digits", Var::str(u"&H"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {"bad hex digit", Var::str(u"&HG"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {"3e10 -> I4", Var::str(u"3e10"), VT_I4, DISP_E_OVERFLOW, {}},
      {"too large for R8", Var::str(u"1e400"), VT_R8, DISP_E_OVERFLOW, {}},
      {"one past I8", Var::str(u"9223372036854775808"), VT_I8, DISP_E_OVERFLOW, {}},
      {"negative to unsigned", Var::str(u"-1"), VT_UI4, DISP_E_OVERFLOW, {}},
      {"hex longer than 64 bits", Var::str(u"&H10000000000000000"), VT_I8, DISP_E_OVERFLOW, {}},
  };
  for (const auto& c : cases) check(c);
}

TEST(VariantChangeType, NumbersRoundHalfToEvenAndCheckTheirRange) {
  // Currency sources are scaled, so 25000 stands for 2.5 and rounds to 2. NaN has no integer value
  // and is reported as an overflow.
  const Case cases[] = {
      {"2.5 -> 2", Var::r8(2.5), VT_I4, S_OK, Var::i4(2)},
      {"3.5 -> 4", Var::r8(3.5), VT_I4, S_OK, Var::i4(4)},
      {"-2.5 -> -2", Var::r8(-2.5), VT_I4, S_OK, Var::i4(-2)},
      {"-3.5 -> -4", Var::r8(-3.5), VT_I4, S_OK, Var::i4(-4)},
      {"2.4999 -> 2", Var::r8(2.4999), VT_I4, S_OK, Var::i4(2)},
      {"2.5001 -> 3", Var::r8(2.5001), VT_I4, S_OK, Var::i4(3)},
      {"0.5 -> UI1 0", Var::r8(0.5), VT_UI1, S_OK, Var::ui1(0)},
      {"lowest I4 from below", Var::r8(-2147483648.5), VT_I4, S_OK, Var::i4(INT32_MIN)},
      {"R4 1.5 -> I2 2", Var::r4(1.5f), VT_I2, S_OK, Var::i2(2)},
      {"currency 2.5 -> 2", Var::cy(25000), VT_I4, S_OK, Var::i4(2)},
      {"currency -3.5 -> -4", Var::cy(-35000), VT_I4, S_OK, Var::i4(-4)},
      {"date is its number", Var::date(2.5), VT_I4, S_OK, Var::i4(2)},
      {"3e10 -> I4 overflows", Var::r8(3e10), VT_I4, DISP_E_OVERFLOW, {}},
      {"I4 top half rounds out of range", Var::r8(2147483647.5), VT_I4, DISP_E_OVERFLOW, {}},
      {"NaN", Var::r8(std::nan("")), VT_I4, DISP_E_OVERFLOW, {}},
      {"1e300 -> R4", Var::r8(1e300), VT_R4, DISP_E_OVERFLOW, {}},
      {"I4 40000 -> I2", Var::i4(40000), VT_I2, DISP_E_OVERFLOW, {}},
      {"I4 -1 -> UI1", Var::i4(-1), VT_UI1, DISP_E_OVERFLOW, {}},
      {"I4 256 -> UI1", Var::i4(256), VT_UI1, DISP_E_OVERFLOW, {}},
      {"I2 -129 -> I1", Var::i2(-129), VT_I1, DISP_E_OVERFLOW, {}},
      {"I4 255 -> UI1", Var::i4(255), VT_UI1, S_OK, Var::ui1(255)},
      {"UI1 200 -> I2", Var::ui1(200), VT_I2, S_OK, Var::i2(200)},
      {"I1 -5 -> I4", Var::i1(-5), VT_I4, S_OK, Var::i4(-5)},
      {"UI4 max -> I8", Var::ui4(4294967295u), VT_I8, S_OK, Var::i8(4294967295ll)},
      {"UI8 max -> I8", Var::ui8(18446744073709551615ull), VT_I8, DISP_E_OVERFLOW, {}},
      {"I4 -> R8", Var::i4(-7), VT_R8, S_OK, Var::r8(-7)},
      {"I4 -> currency", Var::i4(3), VT_CY, S_OK, Var::cy(30000)},
      {"R8 -> currency keeps four places", Var::r8(1.25), VT_CY, S_OK, Var::cy(12500)},
      {"UI2 -> UI4", Var::ui2(65535), VT_UI4, S_OK, Var::ui4(65535)},
  };
  for (const auto& c : cases) check(c);
}

// True converts as -1. For UI1 it becomes 255, although an I4 of -1 overflows there, so booleans
// do not go through the usual range check. Going the other way, a number is compared with zero and
// not rounded first: 0.1 is True, though it would round to 0.
TEST(VariantChangeType, Booleans) {
  // The words True and False are understood when the target is VT_BOOL, but are not numbers.
  // Boolean to text gives -1 or 0 unless VARIANT_ALPHABOOL asks for the words.
  const Case cases[] = {
      {"True -> I4 -1", Var::boolean(true), VT_I4, S_OK, Var::i4(-1)},
      {"False -> I4 0", Var::boolean(false), VT_I4, S_OK, Var::i4(0)},
      {"True -> R8 -1", Var::boolean(true), VT_R8, S_OK, Var::r8(-1)},
      {"True -> UI1 is all ones", Var::boolean(true), VT_UI1, S_OK, Var::ui1(255)},
      {"I4 5 -> True", Var::i4(5), VT_BOOL, S_OK, Var::boolean(true)},
      {"I4 0 -> False", Var::i4(0), VT_BOOL, S_OK, Var::boolean(false)},
      {"R8 0.1 -> True", Var::r8(0.1), VT_BOOL, S_OK, Var::boolean(true)},
      {"True -> text -1", Var::boolean(true), VT_BSTR, S_OK, Var::str(u"-1")},
      {"False -> text 0", Var::boolean(false), VT_BSTR, S_OK, Var::str(u"0")},
      {"True -> text, alphabetic", Var::boolean(true), VT_BSTR, S_OK, Var::str(u"True"),
       VARIANT_ALPHABOOL},
      {"False -> text, alphabetic", Var::boolean(false), VT_BSTR, S_OK, Var::str(u"False"),
       VARIANT_ALPHABOOL},
      {"text True", Var::str(u"True"), VT_BOOL, S_OK, Var::boolean(true)},
      {"text false, any case, spaces", Var::str(u" fALSE "), VT_BOOL, S_OK, Var::boolean(false)},
      {"text 1", Var::str(u"1"), VT_BOOL, S_OK, Var::boolean(true)},
      {"text 0", Var::str(u"0"), VT_BOOL, S_OK, Var::boolean(false)},
      {"text yes", Var::str(u"yes"), VT_BOOL, DISP_E_TYPEMISMATCH, {}},
      {"text True is no number", Var::str(u"True"), VT_I4, DISP_E_TYPEMISMATCH, {}},
  };
  for (const auto& c : cases) check(c);
}

// An R8 is written with up to 15 significant digits and an R4 with up to 7. The R4 limit matters:
// 0.1f printed with 15 digits would be 0.100000001490116 instead of 0.1. Negative zero loses its
// sign, and currency drops trailing zeros, so -15000 becomes -1.5.
TEST(VariantChangeType, NumbersToText) {
  const Case cases[] = {
      {"I4", Var::i4(-123), VT_BSTR, S_OK, Var::str(u"-123")},
      {"UI8", Var::ui8(18446744073709551615ull), VT_BSTR, S_OK, Var::str(u"18446744073709551615")},
      {"R8 2.5", Var::r8(2.5), VT_BSTR, S_OK, Var::str(u"2.5")},
      {"R8 0.1", Var::r8(0.1), VT_BSTR, S_OK, Var::str(u"0.1")},
      {"R8 one third, 15 digits", Var::r8(1.0 / 3), VT_BSTR, S_OK, Var::str(u"0.333333333333333")},
      {"R8 large", Var::r8(1e20), VT_BSTR, S_OK, Var::str(u"1E+20")},
      {"R8 small", Var::r8(0.00001), VT_BSTR, S_OK, Var::str(u"1E-05")},
      {"R8 negative zero", Var::r8(-0.0), VT_BSTR, S_OK, Var::str(u"0")},
      {"R4 0.1, 7 digits", Var::r4(0.1f), VT_BSTR, S_OK, Var::str(u"0.1")},
      {"currency", Var::cy(12345), VT_BSTR, S_OK, Var::str(u"1.2345")},
      {"currency trims zeros", Var::cy(-15000), VT_BSTR, S_OK, Var::str(u"-1.5")},
      {"date as text is not done", Var::date(1), VT_BSTR, E_NOTIMPL, {}},
  };
  for (const auto& c : cases) check(c);
}

// EMPTY converts like a zero or an empty string, while NULL converts to nothing but NULL.
TEST(VariantChangeType, EmptyNullAndBadTypes) {
  // The last rows separate three refusals: a target that is a reference or no known type gives
  // DISP_E_BADVARTYPE, a known type with no conversion from this source gives DISP_E_TYPEMISMATCH,
  // and VT_DECIMAL gives E_NOTIMPL.
  const Case cases[] = {
      {"EMPTY -> I4 0", Var(), VT_I4, S_OK, Var::i4(0)},
      {"EMPTY -> R8 0", Var(), VT_R8, S_OK, Var::r8(0)},
      {"EMPTY -> text", Var(), VT_BSTR, S_OK, Var::str(u"")},
      {"EMPTY -> BOOL", Var(), VT_BOOL, S_OK, Var::boolean(false)},
      {"I4 -> EMPTY", Var::i4(3), VT_EMPTY, S_OK, Var()},
      {"NULL -> NULL", Var::of(VT_NULL), VT_NULL, S_OK, Var::of(VT_NULL)},
      {"NULL -> I4", Var::of(VT_NULL), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {"NULL -> text", Var::of(VT_NULL), VT_BSTR, DISP_E_TYPEMISMATCH, {}},
      {"NULL -> EMPTY", Var::of(VT_NULL), VT_EMPTY, DISP_E_TYPEMISMATCH, {}},
      {"I4 -> NULL", Var::i4(1), VT_NULL, DISP_E_TYPEMISMATCH, {}},
      {"to a reference", Var::i4(1), VT_BYREF | VT_I4, DISP_E_BADVARTYPE, {}},
      {"to no such type", Var::i4(1), 0x0FF0, DISP_E_BADVARTYPE, {}},
      {"number to object", Var::i4(1), VT_DISPATCH, DISP_E_TYPEMISMATCH, {}},
      {"decimal is not done", Var::i4(1), VT_DECIMAL, E_NOTIMPL, {}},
  };
  for (const auto& c : cases) check(c);
}

TEST(VariantChangeType, ReadsThroughAReference) {
  LONG number = 7;
  comtest::Bstr text(u"12");
  // The by-reference variant needs the address of a BSTR, so the pointer is kept in a variable of
  // its own.
  BSTR text_value = text.get();
  Var inner = Var::r8(2.5);

  // The reference variants in this test point at locals and own nothing, so they are plain
  // VARIANTs with no cleanup.
  VARIANT to_number;
  VariantInit(&to_number);
  V_VT(&to_number) = VT_BYREF | VT_I4;
  V_I4REF(&to_number) = &number;
  Var out;
  ASSERT_EQ(VariantChangeType(&out.v, &to_number, 0, VT_BSTR), S_OK);
  EXPECT_EQ(std::u16string(V_BSTR(&out.v)), u"7");

  VARIANT to_text;
  VariantInit(&to_text);
  V_VT(&to_text) = VT_BYREF | VT_BSTR;
  V_BSTRREF(&to_text) = &text_value;
  // out still holds the string "7" from the first conversion, so a successful call also has to
  // replace an existing value.
  ASSERT_EQ(VariantChangeType(&out.v, &to_text, 0, VT_I4), S_OK);
  EXPECT_EQ(V_I4(&out.v), 12);
  EXPECT_EQ(text.text(), u"12");  // the referred string is not the conversion's to free

  VARIANT to_variant;
  VariantInit(&to_variant);
  V_VT(&to_variant) = VT_BYREF | VT_VARIANT;
  V_VARIANTREF(&to_variant) = &inner.v;
  // Follows the reference to the inner variant and converts its 2.5, which rounds to the even 2.
  ASSERT_EQ(VariantChangeType(&out.v, &to_variant, 0, VT_I2), S_OK);
  EXPECT_EQ(V_VT(&out.v), VT_I2);
  EXPECT_EQ(V_I2(&out.v), 2);
}

TEST(VariantChangeType, InPlaceReplacesTheSource) {
  Var v = Var::str(u" 41 ");
  // Source and destination are the same variant, so the text must be read before it is freed and
  // overwritten.
  ASSERT_EQ(VariantChangeType(&v.v, &v.v, 0, VT_I4), S_OK);
  EXPECT_EQ(V_VT(&v.v), VT_I4);
  EXPECT_EQ(V_I4(&v.v), 41);
}

TEST(VariantChangeType, FailureLeavesTheDestinationAsItWas) {
  // check starts from an empty destination; this one owns a string, which would be lost if the
  // call cleared it before converting.
  Var destination = Var::str(u"keep me");
  Var source = Var::str(u"not a number");
  EXPECT_EQ(VariantChangeType(&destination.v, &source.v, 0, VT_I4), DISP_E_TYPEMISMATCH);
  ASSERT_EQ(V_VT(&destination.v), VT_BSTR);
  EXPECT_EQ(std::u16string(V_BSTR(&destination.v)), u"keep me");
}

// An object whose default property (DISPID_VALUE) is "42".
class DefaultValue final : public IDispatch {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown && riid != IID_IDispatch) {
      *ppv = nullptr;
      // COM requires the output pointer to be null when an interface is refused.
      return E_NOINTERFACE;
    }
    *ppv = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  // Only counts. The object lives on the stack, so reaching zero must not delete it.
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  // Answers one request, reading DISPID_VALUE without arguments. result is overwritten without
  // being cleared, so the caller must pass a variant that owns nothing, and the new string then
  // belongs to the caller.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO*, UINT*) override {
    // Tests the property-get bit instead of the whole word, so a caller may combine it with
    // DISPATCH_METHOD.
    if (id != DISPID_VALUE || (flags & DISPATCH_PROPERTYGET) == 0 || params->cArgs != 0) {
      return DISP_E_MEMBERNOTFOUND;
    }
    V_VT(result) = VT_BSTR;
    V_BSTR(result) = SysAllocString(u"42");
    return S_OK;
  }
  // Starts at 1 for the test's own reference, which the expected counts include.
  ULONG references = 1;
};

TEST(VariantChangeType, AnObjectConvertsThroughItsDefaultValue) {
  // Declared before out, so that it is still alive when out's destructor releases its reference.
  DefaultValue object;
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_DISPATCH;
  // Borrowed without AddRef, so v is never cleared.
  V_DISPATCH(&v) = &object;
  Var out;
  // Takes two steps: the default property gives the text "42", which then converts to the number.
  ASSERT_EQ(VariantChangeType(&out.v, &v, 0, VT_I4), S_OK);
  EXPECT_EQ(V_I4(&out.v), 42);
  // The flag forbids reading the default property, which leaves no way from an object to a number.
  EXPECT_EQ(VariantChangeType(&out.v, &v, VARIANT_NOVALUEPROP, VT_I4), DISP_E_TYPEMISMATCH);

  // Object to object keeps the interface and does not read the default value.
  ASSERT_EQ(VariantChangeType(&out.v, &v, 0, VT_UNKNOWN), S_OK);
  EXPECT_EQ(V_VT(&out.v), VT_UNKNOWN);
  EXPECT_EQ(object.references, 2u);  // the converted variant holds its own reference
  // Cleared here so that the count can be checked; the destructor then finds an empty variant.
  VariantClear(&out.v);
  EXPECT_EQ(object.references, 1u);
}

}  // namespace
