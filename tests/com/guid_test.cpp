/*
 * Checks the conversions between GUID structures and their braced text in both directions. text_of
 * formats a GUID so that it can be compared with a literal, and the round-trip test goes from text
 * to structure and back. The remaining tests cover text that must be refused and a buffer one
 * character short. The tests share no state and can run in any order.
 */
#include "com_test_support.h"

namespace {

std::u16string text_of(const GUID& guid) {
  // Two braces, 32 hex digits and 4 dashes make 38 characters; the 39th is the terminator, which
  // StringFromGUID2 includes in its result.
  OLECHAR buffer[39];
  EXPECT_EQ(StringFromGUID2(guid, buffer, 39), 39);
  return buffer;
}

TEST(Guid, StandardIdentifiersHaveTheirPublishedValues) {
  const struct {
    const IID* iid;
    const char16_t* text;
  } published[] = {
      {&IID_IUnknown, u"{00000000-0000-0000-C000-000000000046}"},
      {&IID_IClassFactory, u"{00000001-0000-0000-C000-000000000046}"},
      {&IID_IDispatch, u"{00020400-0000-0000-C000-000000000046}"},
      {&IID_ITypeInfo, u"{00020401-0000-0000-C000-000000000046}"},
      {&IID_ITypeLib, u"{00020402-0000-0000-C000-000000000046}"},
      {&IID_ITypeComp, u"{00020403-0000-0000-C000-000000000046}"},
      {&IID_IEnumVARIANT, u"{00020404-0000-0000-C000-000000000046}"},
      {&IID_IErrorInfo, u"{1CF2B120-547D-101B-8E65-08002B2BD119}"},
      {&IID_ICreateErrorInfo, u"{22F03340-547D-101B-8E65-08002B2BD119}"},
      {&IID_ISupportErrorInfo, u"{DF0B3D60-548F-101B-8E65-08002B2BD119}"},
      {&LIBID_STDOLE2, u"{00020430-0000-0000-C000-000000000046}"},
      {&IID_NULL, u"{00000000-0000-0000-0000-000000000000}"},
  };
  for (const auto& p : published) {
    EXPECT_EQ(text_of(*p.iid), p.text);
  }
}

TEST(Guid, TextRoundTripsInEitherCase) {
  CLSID parsed;
  ASSERT_EQ(CLSIDFromString(u"{1cf2b120-547d-101b-8e65-08002b2bd119}", &parsed), S_OK);
  EXPECT_TRUE(IsEqualCLSID(parsed, IID_IErrorInfo));
  LPOLESTR allocated = nullptr;
  ASSERT_EQ(StringFromCLSID(parsed, &allocated), S_OK);
  // The input was lower case, but the output is in upper case.
  EXPECT_EQ(std::u16string(allocated), u"{1CF2B120-547D-101B-8E65-08002B2BD119}");
  // StringFromCLSID allocates the text with the task allocator, so the caller frees it here.
  CoTaskMemFree(allocated);
  IID iid;
  ASSERT_EQ(IIDFromString(u"{00020400-0000-0000-C000-000000000046}", &iid), S_OK);
  EXPECT_TRUE(iid == IID_IDispatch);
}

TEST(Guid, MalformedTextIsRefused) {
  const char16_t* malformed[] = {
      u"",
      u"00020400-0000-0000-C000-000000000046",     // no braces
      u"{00020400-0000-0000-C000-00000000004}",    // one digit short
      u"{00020400-0000-0000-C000-0000000000460}",  // one too many
      u"{00020400-0000-0000-C000+000000000046}",   // wrong separator
      u"{0002040G-0000-0000-C000-000000000046}",   // not hex
      u"{000204000000-0000-C000-000000000046--}",  // dashes moved
      u"Some.ProgID",
  };
  for (const char16_t* text : malformed) {
    SCOPED_TRACE(comtest::narrow(text));
    CLSID clsid;
    IID iid;
    // Both parsers refuse the same text, but with different codes.
    EXPECT_EQ(CLSIDFromString(text, &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(IIDFromString(text, &iid), E_INVALIDARG);
  }
}

TEST(Guid, ShortBufferGetsNothing) {
  // Room for the text but not its terminator: the result is 0, not a cut string.
  OLECHAR buffer[38];
  EXPECT_EQ(StringFromGUID2(IID_IUnknown, buffer, 38), 0);
}

}  // namespace
