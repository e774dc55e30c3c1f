// The automation layer's own rules, tested inside: failure numbers in HRESULTs and back, the
// boundary's delivery of a failure, and values across the boundary (VARIANT, BSTR, SAFEARRAY
// to the component's Variant and back).
#include "automation/values.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <new>
#include <stdexcept>

#include "automation/boundary.h"
#include "automation/dispatch.h"
#include "automation/face.h"
#include "core/tamrel.h"
#include "platform/runtime/errors.h"

namespace corvane::automation {
namespace {

// The table runs both ways, number to code and code to number, so changing one conversion without
// the other fails here. In these rows 1 to 65535 are added to 0x800A0000 and larger numbers to
// 0xA0000000: 1090 is 0x442 and gives 0x800A0442, 245755 is 0x3BFFB and gives 0xA003BFFB.
TEST(FailureNumbers, EveryNumberTravelsAsItsCodeAndComesBack) {
  struct Case {
    LONG number;
    ULONG code;
  };
  const Case cases[] = {
      {-2147222594, 0x8003FBBE},  // 1090's report: negative numbers are their own code
      {-2147221510, 0x8003FFFA},
      {-1, 0xFFFFFFFF},
      {std::numeric_limits<LONG>::min(), 0x80000000},
      {1, 0x800A0001},
      {9, 0x800A0009},
      {1090, 0x800A0442},
      {65535, 0x800AFFFF},
      {65536, 0xA0010000},   // above 16 bits: the customer range
      {245755, 0xA003BFFB},  // E_FAIL after one report
      {262144, 0xA0040000},  // the largest a report makes
  };
  for (const Case& c : cases) {
    // HRESULT is signed, so the result is compared as ULONG to match the hexadecimal column.
    EXPECT_EQ(static_cast<ULONG>(CorvaneFailureCode(c.number)), c.code) << c.number;
    EXPECT_EQ(CorvaneErrorNumber(static_cast<HRESULT>(c.code)), c.number) << c.number;
    EXPECT_TRUE(FAILED(CorvaneFailureCode(c.number))) << c.number;
  }
  // No failure has the number 0 or one above 262144; neither may look like success.
  EXPECT_EQ(CorvaneFailureCode(0), E_FAIL);
  // One past the largest number that has a code. The fallback cannot be reversed: E_FAIL reads
  // back as -2147467259, not as 262145.
  EXPECT_EQ(CorvaneFailureCode(262145), E_FAIL);
  // Codes outside the two ranges read as themselves, as scripts read them.
  EXPECT_EQ(CorvaneErrorNumber(E_FAIL), -2147467259);
  // Decoding this by its range would give 0, which no failure may have, so it stays the signed
  // value of its own bits.
  EXPECT_EQ(CorvaneErrorNumber(static_cast<HRESULT>(0x800A0000)), -2146828288);
  // One past 0xA0040000, the code of 262144, so it is no longer decoded into a positive number.
  EXPECT_EQ(CorvaneErrorNumber(static_cast<HRESULT>(0xA0040001)), -1610350591);

  // The initialiser leaves wCode at zero, so the number has to come from scode.
  EXCEPINFO info{};
  info.scode = static_cast<SCODE>(0x800A0442);
  EXPECT_EQ(CorvaneExcepInfoNumber(&info), 1090);
  info.wCode = 1234;  // a server that uses wCode (the component does not)
  // With scode cleared, wCode is the one field left that holds a number, and it is returned as it
  // stands.
  info.scode = 0;
  EXPECT_EQ(CorvaneExcepInfoNumber(&info), 1234);
}

// The thread's error info, taken.
struct TakenErrorInfo {
  // Stays false when the thread has no error info; the other fields then keep their empty
  // defaults.
  bool present = false;
  GUID guid{};
  std::u16string source, description;
};
// GetErrorInfo hands over the thread's error object and clears it, so a second call in a row finds
// nothing. A test that checks several fields must keep the result of one call.
TakenErrorInfo TakeErrorInfo() {
  TakenErrorInfo taken;
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK || !info) return taken;
  taken.present = true;
  BSTR source = nullptr, description = nullptr;
  info->GetGUID(&taken.guid);
  info->GetSource(&source);
  info->GetDescription(&description);
  // The getters give both strings to the caller, so they are copied into the result before being
  // freed. SysFreeString accepts null, which covers a getter that supplied no text.
  taken.source = FromBstr(source);
  taken.description = FromBstr(description);
  SysFreeString(source);
  SysFreeString(description);
  info->Release();
  return taken;
}

TEST(Boundary, OurFailureBecomesItsCodeWithErrorInfo) {
  // The IID given here comes back as the GUID of the error info. The lambda must spell out its
  // HRESULT return type, because a body that just throws would be deduced as void.
  const HRESULT hr = GuardedMember(IID__Stream, []() -> HRESULT {
    throw Failure(245755, u"Corvane::Tamrel", u"Internal error #245755");
  });
  EXPECT_EQ(static_cast<ULONG>(hr), 0xA003BFFBu);
  TakenErrorInfo info = TakeErrorInfo();
  ASSERT_TRUE(info.present);
  EXPECT_TRUE(IsEqualGUID(info.guid, IID__Stream));
  EXPECT_EQ(info.source, u"Corvane::Tamrel");
  EXPECT_EQ(info.description, u"Internal error #245755");
}

TEST(Boundary, OutOfMemoryIsItsOwnCodeAndLeavesNoStaleErrorInfo) {
  // This failure's error info is left on the thread on purpose. If the out-of-memory path did not
  // clear it, a client would read "stale" as the explanation of E_OUTOFMEMORY.
  GuardedMember(IID__Stream, []() -> HRESULT { throw Failure(5, u"old", u"stale"); });
  EXPECT_EQ(GuardedMember(IID__Stream, []() -> HRESULT { throw std::bad_alloc(); }), E_OUTOFMEMORY);
  EXPECT_FALSE(TakeErrorInfo().present);
}

TEST(Boundary, AnyOtherExceptionIsEFailWithItsMessage) {
  // A standard exception carries no failure number, so the code is the general E_FAIL and the
  // what() text supplies the description.
  EXPECT_EQ(GuardedMember(IID__Form, []() -> HRESULT { throw std::logic_error("broken"); }),
            E_FAIL);
  EXPECT_EQ(TakeErrorInfo().description, u"broken");
}

TEST(Boundary, InvokesDeliveryFillsExcepInfoWithoutHelp) {
  FailureReport report{CorvaneFailureCode(1090), true, u"Corvane::Tamrel",
                       u"Upload data is missing."};
  EXCEPINFO info{};
  // A non-zero start value shows that the field is really overwritten; left alone it would still
  // be 7 below.
  info.dwHelpContext = 7;
  EXPECT_EQ(ReportAsExcepInfo(report, IID__Tamrel, &info), DISP_E_EXCEPTION);
  EXPECT_EQ(info.wCode, 0);
  // The number travels in scode while wCode stays 0, since an EXCEPINFO uses one or the other.
  EXPECT_EQ(static_cast<ULONG>(info.scode), 0x800A0442u);
  EXPECT_EQ(FromBstr(info.bstrSource), u"Corvane::Tamrel");
  EXPECT_EQ(FromBstr(info.bstrDescription), u"Upload data is missing.");
  EXPECT_EQ(info.bstrHelpFile, nullptr);
  EXPECT_EQ(info.dwHelpContext, 0u);
  EXPECT_EQ(info.pfnDeferredFillIn, nullptr);
  // Whoever receives a filled EXCEPINFO owns its strings, so the test frees them once they have
  // been compared.
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  // Without an EXCEPINFO the failure goes to the error info instead.
  EXPECT_EQ(ReportAsExcepInfo(report, IID__Tamrel, nullptr), DISP_E_EXCEPTION);
  EXPECT_EQ(TakeErrorInfo().description, u"Upload data is missing.");
}

TEST(Values, VariantsBecomeTheComponentsValues) {
  // The by-reference rows store the addresses of these locals, which must therefore live until the
  // loop has run.
  LONG referenced_long = 42;
  BSTR referenced_text = SysAllocString(u"by reference");
  VARIANT inner;
  VariantInit(&inner);
  V_VT(&inner) = VT_I2;
  V_I2(&inner) = -3;

  struct Case {
    const char* what;
    // Receives a VARIANT that VariantInit has already made empty, which is why the "empty" row
    // does nothing.
    std::function<void(VARIANT&)> make;
    Variant expected;
  };
  const Case cases[] = {
      {"empty", [](VARIANT&) {}, Variant()},
      {"null", [](VARIANT& v) { V_VT(&v) = VT_NULL; }, Variant::Null()},
      {"I2", [](VARIANT& v) { V_VT(&v) = VT_I2, V_I2(&v) = 7; }, Variant(std::int16_t{7})},
      {"I4", [](VARIANT& v) { V_VT(&v) = VT_I4, V_I4(&v) = -9; }, Variant(std::int32_t{-9})},
      {"R8", [](VARIANT& v) { V_VT(&v) = VT_R8, V_R8(&v) = 2.5; }, Variant(2.5)},
      {"BOOL", [](VARIANT& v) { V_VT(&v) = VT_BOOL, V_BOOL(&v) = VARIANT_TRUE; }, Variant(true)},
      {"null BSTR", [](VARIANT& v) { V_VT(&v) = VT_BSTR, V_BSTR(&v) = nullptr; }, Variant(Text())},
      {"UI1 as an integer", [](VARIANT& v) { V_VT(&v) = VT_UI1, V_UI1(&v) = 200; },
       Variant(std::int16_t{200})},
      {"UI4 beyond Long", [](VARIANT& v) { V_VT(&v) = VT_UI4, V_UI4(&v) = 3000000000u; },
       Variant(3000000000.0)},
      {"a Long by reference",
       [&](VARIANT& v) { V_VT(&v) = VT_BYREF | VT_I4, V_I4REF(&v) = &referenced_long; },
       Variant(std::int32_t{42})},
      {"text by reference",
       [&](VARIANT& v) { V_VT(&v) = VT_BYREF | VT_BSTR, V_BSTRREF(&v) = &referenced_text; },
       Variant(Text(u"by reference"))},
      {"a variant by reference",
       [&](VARIANT& v) { V_VT(&v) = VT_BYREF | VT_VARIANT, V_VARIANTREF(&v) = &inner; },
       Variant(std::int16_t{-3})},
      {"left out", [](VARIANT& v) { V_VT(&v) = VT_ERROR, V_ERROR(&v) = DISP_E_PARAMNOTFOUND; },
       Variant::Missing()},
      {"no array", [](VARIANT& v) { V_VT(&v) = VT_ARRAY | VT_UI1, V_ARRAY(&v) = nullptr; },
       Variant(ByteArray())},
  };
  for (const Case& c : cases) {
    // No VariantClear follows, because the rows hold plain values, null pointers or borrowed
    // addresses. A row that allocated something would leak here.
    VARIANT v;
    VariantInit(&v);
    c.make(v);
    // Unsigned types move to a type that can hold them: 200 becomes a 16-bit integer, and
    // 3000000000, above the Long limit of 2147483647, becomes a Double. By-reference rows must
    // yield the value behind the pointer.
    EXPECT_EQ(FromVariant(v), c.expected) << c.what;
  }
  SysFreeString(referenced_text);
}

TEST(Values, ByteArraysKeepTheirLowerBoundBothWays) {
  // The second argument is the lower bound, so three elements end at 5 + 3 - 1 = 7.
  const ByteArray bytes({1, 2, 250}, 5);
  ScopedVariant v;
  ToVariant(Variant(bytes), *v);
  ASSERT_EQ(V_VT(v.get()), VT_ARRAY | VT_UI1);
  LONG lower = 0, upper = 0;
  SafeArrayGetLBound(V_ARRAY(v.get()), 1, &lower);
  SafeArrayGetUBound(V_ARRAY(v.get()), 1, &upper);
  EXPECT_EQ(lower, 5);
  EXPECT_EQ(upper, 7);
  EXPECT_EQ(FromVariant(*v), Variant(bytes));

  // No storage is a NULL array; storage without elements is an array of none.
  ScopedVariant none, empty;
  // The type tag must still say byte array although the pointer is null, so the value is not
  // mistaken for Empty.
  ToVariant(Variant(ByteArray()), *none);
  EXPECT_EQ(V_VT(none.get()), VT_ARRAY | VT_UI1);
  EXPECT_EQ(V_ARRAY(none.get()), nullptr);
  ToVariant(Variant(ByteArray(std::vector<std::uint8_t>{})), *empty);
  ASSERT_NE(V_ARRAY(empty.get()), nullptr);
  EXPECT_EQ(FromVariant(*empty), Variant(ByteArray(std::vector<std::uint8_t>{})));
}

TEST(Values, OurObjectsComeBackAsThemselvesThroughOneInterfacePointer) {
  Ref<Object> tamrel = MakeRef<Tamrel>();
  ScopedVariant a, b;
  ToVariant(Variant(tamrel), *a);
  ToVariant(Variant(tamrel), *b);
  ASSERT_EQ(V_VT(a.get()), VT_DISPATCH);
  EXPECT_EQ(V_DISPATCH(a.get()), V_DISPATCH(b.get()));
  // The temporary Variants are gone by now, so the count shows one reference held by each VARIANT.
  EXPECT_EQ(tamrel->RefCount(), 3u);  // ours and the two variants'
  EXPECT_EQ(FromVariant(*a), Variant(tamrel));
}

// A client's object: it only counts references.
class ForeignObject final : public IUnknown {
 public:
  // The out pointer is cleared first so that a refused request leaves null behind; a granted one
  // adds the reference the caller must release.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;
    *ppv = this;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Does not delete at zero, because the test keeps the object on the stack.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  ULONG refs = 1;
};

TEST(Values, ForeignValuesAreOpaqueToTheComponentAndGoBackUnchanged) {
  ForeignObject foreign;
  {
    ScopedVariant in;
    V_VT(in.get()) = VT_UNKNOWN;
    V_UNKNOWN(in.get()) = &foreign;
    // Storing the raw pointer took no reference, but the ScopedVariant gives one up when it is
    // cleared. Without this call the final count would be 0 instead of 1.
    foreign.AddRef();
    Variant value = FromVariant(*in);
    ASSERT_TRUE(value.IsObject());
    EXPECT_FALSE(IsNumeric(value));
    ScopedVariant out;
    ToVariant(value, *out);
    ASSERT_EQ(V_VT(out.get()), VT_UNKNOWN);
    EXPECT_EQ(V_UNKNOWN(out.get()), &foreign);
  }
  // The two variants and the component's value have been destroyed, so just the starting reference
  // may remain.
  EXPECT_EQ(foreign.refs, 1u);

  ScopedVariant date;
  V_VT(date.get()) = VT_DATE;
  V_DATE(date.get()) = 45000.5;
  ScopedVariant back;
  ToVariant(FromVariant(*date), *back);
  // The tag is checked as well as the value: a date turned into a plain Double would keep 45000.5
  // but lose VT_DATE.
  EXPECT_EQ(V_VT(back.get()), VT_DATE);
  EXPECT_EQ(V_DATE(back.get()), 45000.5);
}

TEST(Values, ArgumentsAreCoercedToTheDeclaredType) {
  const ParamInfo long_param{u"rhs", ValueType::Long, true, false};
  const ParamInfo text_param{u"rhs", ValueType::Text, false, false};
  const ParamInfo optional_param{u"Count", ValueType::Variant, false, true};
  ScopedVariant text, number, missing;
  V_VT(text.get()) = VT_BSTR;
  V_BSTR(text.get()) = SysAllocString(u"64");
  V_VT(number.get()) = VT_I4;
  V_I4(number.get()) = 12;
  V_VT(missing.get()) = VT_ERROR;
  V_ERROR(missing.get()) = DISP_E_PARAMNOTFOUND;

  Variant out;
  ASSERT_EQ(CoerceArgument(*text, long_param, out), S_OK);
  EXPECT_EQ(out, Variant(std::int32_t{64}));
  ASSERT_EQ(CoerceArgument(*number, text_param, out), S_OK);
  EXPECT_EQ(out, Variant(Text(u"12")));
  ASSERT_EQ(CoerceArgument(*missing, optional_param, out), S_OK);
  EXPECT_EQ(out, Variant::Missing());
  // The same marker that optional_param accepts is refused for a parameter that must be given.
  EXPECT_EQ(CoerceArgument(*missing, long_param, out), DISP_E_PARAMNOTOPTIONAL);
  // Edits the variant's own string in place, turning "64" into "x4", which no longer reads as a
  // number. The variant still owns the buffer.
  V_BSTR(text.get())[0] = u'x';
  EXPECT_EQ(CoerceArgument(*text, long_param, out), DISP_E_TYPEMISMATCH);
}

}  // namespace
}  // namespace corvane::automation
