/*
 * Checks how VARIANT values are initialised, copied, dereferenced and cleared, above all who owns
 * the string, object or array afterwards. The tests build variants on the stack, run the call
 * under test, then compare pointers, reference counts or contents to tell an owned copy from a
 * shared one. A VARIANT has no destructor, so whatever a variant owns is released by an explicit
 * VariantClear, while by-reference variants own nothing and leave their target alone.
 */
#include "com_test_support.h"

namespace {

using comtest::Bstr;
using comtest::CountingUnknown;

// The returned struct holds the pointer to a newly allocated BSTR, so the caller owns the string
// and must clear it once. Returning by value copies the pointer, not the text.
VARIANT bstr_variant(const char16_t* text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text);
  return v;
}

TEST(Variant, InitMakesItEmpty) {
  VARIANT v;
  // A type other than VT_EMPTY goes in first, so the check can't pass by luck on old stack
  // contents.
  v.vt = VT_I4;
  VariantInit(&v);
  EXPECT_EQ(V_VT(&v), VT_EMPTY);
}

TEST(VariantCopy, DuplicatesTheString) {
  VARIANT source = bstr_variant(u"text");
  VARIANT copy;
  VariantInit(&copy);
  ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
  EXPECT_EQ(V_VT(&copy), VT_BSTR);
  // Different addresses prove a second allocation; a shared string would be freed twice by the two
  // clears below.
  EXPECT_NE(V_BSTR(&copy), V_BSTR(&source));
  EXPECT_EQ(std::u16string(V_BSTR(&copy)), u"text");
  VariantClear(&source);
  EXPECT_EQ(std::u16string(V_BSTR(&copy)), u"text");  // still there after the source went
  VariantClear(&copy);
}

TEST(VariantCopy, AddRefsAndClearReleases) {
  CountingUnknown object;
  VARIANT source;
  VariantInit(&source);
  V_VT(&source) = VT_UNKNOWN;
  // Storing the pointer doesn't touch the count, yet VariantClear will release once, hence the
  // AddRef by hand.
  V_UNKNOWN(&source) = &object;
  object.AddRef();  // the variant's reference

  VARIANT copy;
  VariantInit(&copy);
  ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
  // One reference for the local object, one taken by hand for source and one added by VariantCopy
  // make 3; the two clears bring it back to 1.
  EXPECT_EQ(object.references, 3u);
  ASSERT_EQ(VariantClear(&copy), S_OK);
  EXPECT_EQ(V_VT(&copy), VT_EMPTY);
  ASSERT_EQ(VariantClear(&source), S_OK);
  EXPECT_EQ(object.references, 1u);
}

TEST(VariantCopy, CopiesArraysDeeply) {
  VARIANT source;
  VariantInit(&source);
  V_VT(&source) = VT_ARRAY | VT_I4;
  V_ARRAY(&source) = SafeArrayCreateVector(VT_I4, 0, 2);
  LONG index = 0, value = 7;
  ASSERT_EQ(SafeArrayPutElement(V_ARRAY(&source), &index, &value), S_OK);

  VARIANT copy;
  VariantInit(&copy);
  ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
  ASSERT_NE(V_ARRAY(&copy), V_ARRAY(&source));
  // Changing the source after the copy shows whether storage is shared: a shallow copy would now
  // read 9, a deep one still reads 7.
  value = 9;
  ASSERT_EQ(SafeArrayPutElement(V_ARRAY(&source), &index, &value), S_OK);
  LONG seen = 0;
  ASSERT_EQ(SafeArrayGetElement(V_ARRAY(&copy), &index, &seen), S_OK);
  EXPECT_EQ(seen, 7);
  VariantClear(&copy);
  VariantClear(&source);
}

TEST(VariantCopy, ByrefStaysTheSameReference) {
  LONG target = 5;
  VARIANT source;
  VariantInit(&source);
  V_VT(&source) = VT_BYREF | VT_I4;
  V_I4REF(&source) = &target;
  VARIANT copy;
  VariantInit(&copy);
  ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
  EXPECT_EQ(V_VT(&copy), VT_BYREF | VT_I4);
  EXPECT_EQ(V_I4REF(&copy), &target);
}

// Regression: clearing the destination first would free the source when it lives inside what
// the destination owns (here, an element of the destination's own array).
TEST(VariantCopy, SourceInsideTheDestinationsOwnArray) {
  VARIANT holder;
  VariantInit(&holder);
  V_VT(&holder) = VT_ARRAY | VT_VARIANT;
  V_ARRAY(&holder) = SafeArrayCreateVector(VT_VARIANT, 0, 1);
  VARIANT element = bstr_variant(u"inner");
  LONG index = 0;
  ASSERT_EQ(SafeArrayPutElement(V_ARRAY(&holder), &index, &element), S_OK);
  // SafeArrayPutElement stored its own copy, so the local string is still owned here and has to be
  // freed separately.
  VariantClear(&element);

  // Points into the array's own storage, so it dangles once the array that holder owns is
  // destroyed.
  VARIANT* inside;
  ASSERT_EQ(SafeArrayPtrOfIndex(V_ARRAY(&holder), &index, reinterpret_cast<void**>(&inside)), S_OK);
  ASSERT_EQ(VariantCopy(&holder, inside), S_OK);
  EXPECT_EQ(V_VT(&holder), VT_BSTR);
  EXPECT_EQ(std::u16string(V_BSTR(&holder)), u"inner");
  VariantClear(&holder);
}

TEST(VariantCopyInd, CopiesWhatAByrefRefersTo) {
  Bstr text(u"referred");
  LONG number = 12;
  VARIANT inner = bstr_variant(u"in a variant");

  struct Case {
    const char* name;
    VARTYPE vt;
    void* ref;
    VARTYPE expected_vt;
  };
  // A by-reference BSTR variant holds a BSTR*, so the string pointer needs a variable whose
  // address can be taken.
  BSTR text_value = text.get();
  // The VARIANT row expects VT_BSTR because the reference is followed to inner and the type found
  // there is taken over.
  const Case cases[] = {
      {"I4", VT_BYREF | VT_I4, &number, VT_I4},
      {"BSTR", VT_BYREF | VT_BSTR, &text_value, VT_BSTR},
      {"VARIANT", VT_BYREF | VT_VARIANT, &inner, VT_BSTR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VARIANT source;
    VariantInit(&source);
    V_VT(&source) = c.vt;
    V_BYREF(&source) = c.ref;
    VARIANT copy;
    VariantInit(&copy);
    ASSERT_EQ(VariantCopyInd(&copy, &source), S_OK);
    EXPECT_EQ(V_VT(&copy), c.expected_vt);
    if (c.expected_vt == VT_I4) {
      EXPECT_EQ(V_I4(&copy), 12);
    }
    if (c.expected_vt == VT_BSTR) {
      // An owned copy, not the referred string itself.
      EXPECT_NE(V_BSTR(&copy), text.get());
      EXPECT_NE(V_BSTR(&copy), V_BSTR(&inner));
    }
    VariantClear(&copy);
  }
  EXPECT_EQ(text.text(), u"referred");
  VariantClear(&inner);
}

TEST(VariantCopyInd, InPlaceResolvesTheReference) {
  Bstr text(u"in place");
  BSTR value = text.get();
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_BYREF | VT_BSTR;
  V_BSTRREF(&v) = &value;
  // Source and destination are the same variant, so the reference must be followed before the
  // result overwrites it.
  ASSERT_EQ(VariantCopyInd(&v, &v), S_OK);
  EXPECT_EQ(V_VT(&v), VT_BSTR);
  EXPECT_EQ(std::u16string(V_BSTR(&v)), u"in place");
  VariantClear(&v);
}

TEST(VariantClear, LeavesWhatAByrefRefersTo) {
  Bstr text(u"not mine");
  BSTR value = text.get();
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_BYREF | VT_BSTR;
  V_BSTRREF(&v) = &value;
  ASSERT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(V_VT(&v), VT_EMPTY);
  EXPECT_EQ(text.text(), u"not mine");
}

TEST(VariantClear, RefusesWhatItCannotFree) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = 0x0FF0;  // no such type
  EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE);

  // VariantInit, not VariantClear, gets rid of the bad type, since the clear has just refused it.
  VariantInit(&v);
  V_VT(&v) = VT_ARRAY | VT_UI1;
  V_ARRAY(&v) = SafeArrayCreateVector(VT_UI1, 0, 4);
  // A locked array can't be destroyed, so the clear fails and changes nothing; after the unlock
  // the same call succeeds.
  ASSERT_EQ(SafeArrayLock(V_ARRAY(&v)), S_OK);
  EXPECT_EQ(VariantClear(&v), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(V_VT(&v), VT_ARRAY | VT_UI1);  // untouched, still the owner
  ASSERT_EQ(SafeArrayUnlock(V_ARRAY(&v)), S_OK);
  EXPECT_EQ(VariantClear(&v), S_OK);
}

}  // namespace
