/*
 * Creates, indexes, copies and destroys SAFEARRAYs, checking the layout in memory and who owns
 * each element. Elements go in through SafeArrayPutElement, which copies them, or straight into
 * the data block, and the tests then look at both the API's answers and the raw cells.
 * CountingUnknown makes the references held by an array visible as a number. Each test builds and
 * destroys its own arrays.
 */
#include <cstring>

#include "com_test_support.h"

namespace {

using comtest::CountingUnknown;

TEST(SafeArray, VectorWithALowerBound) {
  // The arguments are the lower bound, 5, and the element count, 4, so the valid indices are 5 to
  // 8.
  SAFEARRAY* psa = SafeArrayCreateVector(VT_I4, 5, 4);
  ASSERT_NE(psa, nullptr);
  LONG lower = 0, upper = 0;
  EXPECT_EQ(SafeArrayGetDim(psa), 1u);
  EXPECT_EQ(SafeArrayGetElemsize(psa), 4u);
  ASSERT_EQ(SafeArrayGetLBound(psa, 1, &lower), S_OK);
  ASSERT_EQ(SafeArrayGetUBound(psa, 1, &upper), S_OK);
  EXPECT_EQ(lower, 5);
  EXPECT_EQ(upper, 8);
  // Dimensions are numbered from 1, and a vector has just one.
  EXPECT_EQ(SafeArrayGetLBound(psa, 2, &lower), DISP_E_BADINDEX);

  LONG* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(psa, reinterpret_cast<void**>(&data)), S_OK);
  EXPECT_EQ(psa->cLocks, 1u);
  EXPECT_EQ(data[0], 0);  // elements start zeroed
  for (LONG i = 0; i < 4; ++i) data[i] = 100 + i;
  // The lock taken by SafeArrayAccessData keeps data valid, so the array cannot be destroyed yet.
  // The refused call leaves it usable.
  EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
  ASSERT_EQ(SafeArrayUnaccessData(psa), S_OK);
  // The lock count is already back at 0, so there is nothing left to release.
  EXPECT_EQ(SafeArrayUnaccessData(psa), E_UNEXPECTED);

  LONG index = 6, value = 0;
  // Index 6 less the lower bound 5 is cell 1, which holds 100 + 1.
  ASSERT_EQ(SafeArrayGetElement(psa, &index, &value), S_OK);
  EXPECT_EQ(value, 101);
  // 9 and 4 are the nearest indices outside 5 to 8 on either side.
  index = 9;
  EXPECT_EQ(SafeArrayGetElement(psa, &index, &value), DISP_E_BADINDEX);
  index = 4;
  EXPECT_EQ(SafeArrayGetElement(psa, &index, &value), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(SafeArray, RemembersItsElementType) {
  const VARTYPE types[] = {VT_UI1, VT_I4, VT_BSTR, VT_VARIANT, VT_UNKNOWN, VT_BOOL};
  for (const VARTYPE vt : types) {
    SCOPED_TRACE(vt);
    SAFEARRAY* psa = SafeArrayCreateVector(vt, 0, 1);
    ASSERT_NE(psa, nullptr);
    VARTYPE seen = VT_EMPTY;
    EXPECT_EQ(SafeArrayGetVartype(psa, &seen), S_OK);
    EXPECT_EQ(seen, vt);
    // The copy must carry the type too, not just the bytes.
    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(psa, &copy), S_OK);
    seen = VT_EMPTY;
    EXPECT_EQ(SafeArrayGetVartype(copy, &seen), S_OK);
    EXPECT_EQ(seen, vt);
    SafeArrayDestroy(copy);
    SafeArrayDestroy(psa);
  }
}

TEST(SafeArray, RefusesElementTypesItCannotHold) {
  EXPECT_EQ(SafeArrayCreateVector(VT_EMPTY, 0, 1), nullptr);
  EXPECT_EQ(SafeArrayCreateVector(VT_NULL, 0, 1), nullptr);
  EXPECT_EQ(SafeArrayCreateVector(VT_RECORD, 0, 1), nullptr);
}

TEST(SafeArray, ByteVectorThroughData) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, 3);
  ASSERT_NE(psa, nullptr);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(psa, &data), S_OK);
  std::memcpy(data, "abc", 3);
  SafeArrayUnaccessData(psa);
  LONG index = 2;
  BYTE value = 0;
  ASSERT_EQ(SafeArrayGetElement(psa, &index, &value), S_OK);
  EXPECT_EQ(value, 'c');
  SafeArrayDestroy(psa);
}

TEST(SafeArray, StringElementsAreCopiedInAndOutAndFreedWithTheArray) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 1, 2);
  ASSERT_NE(psa, nullptr);
  comtest::Bstr first(u"first");
  LONG index = 1;
  // For strings, the BSTR itself is passed, not its address; SafeArrayGetElement below does take
  // an address.
  ASSERT_EQ(SafeArrayPutElement(psa, &index, first.get()), S_OK);
  index = 2;
  ASSERT_EQ(SafeArrayPutElement(psa, &index, first.get()), S_OK);
  comtest::Bstr second(u"second");
  ASSERT_EQ(SafeArrayPutElement(psa, &index, second.get()), S_OK);  // frees what was there

  // Raw cells count from 0 whatever the lower bound, so cells[1] is index 2.
  BSTR* cells = static_cast<BSTR*>(psa->pvData);
  EXPECT_NE(cells[0], first.get());
  EXPECT_EQ(std::u16string(cells[1]), u"second");
  BSTR out = nullptr;
  ASSERT_EQ(SafeArrayGetElement(psa, &index, &out), S_OK);
  EXPECT_NE(out, cells[1]);
  EXPECT_EQ(std::u16string(out), u"second");
  // The element read out is a copy that belongs to the caller.
  SysFreeString(out);

  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(psa, &copy), S_OK);
  BSTR* copied = static_cast<BSTR*>(copy->pvData);
  EXPECT_NE(copied[0], cells[0]);
  EXPECT_EQ(std::u16string(copied[0]), u"first");
  EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);  // the sanitizer build sees any string left behind
}

TEST(SafeArray, ObjectElementsAreReleasedWithTheArray) {
  CountingUnknown object;
  SAFEARRAY* objects = SafeArrayCreateVector(VT_UNKNOWN, 0, 2);
  SAFEARRAY* variants = SafeArrayCreateVector(VT_VARIANT, 0, 1);
  LONG index = 0;
  ASSERT_EQ(SafeArrayPutElement(objects, &index, &object), S_OK);
  index = 1;
  ASSERT_EQ(SafeArrayPutElement(objects, &index, &object), S_OK);
  VARIANT holder;
  VariantInit(&holder);
  V_VT(&holder) = VT_UNKNOWN;
  // holder borrows the object without AddRef, so it must not be cleared. Storing it in the array
  // makes a copy that holds its own reference.
  V_UNKNOWN(&holder) = &object;
  index = 0;
  ASSERT_EQ(SafeArrayPutElement(variants, &index, &holder), S_OK);
  // One reference of the object's own, two from objects and one from variants.
  EXPECT_EQ(object.references, 4u);

  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(objects, &copy), S_OK);
  // Copying the array takes another reference for each of its two elements.
  EXPECT_EQ(object.references, 6u);
  SafeArrayDestroy(copy);
  SafeArrayDestroy(objects);
  SafeArrayDestroy(variants);
  EXPECT_EQ(object.references, 1u);
}

TEST(SafeArray, DimensionOneVariesFastest) {
  // Dimension 1: 2 elements from 1; dimension 2: 3 elements from 0.
  SAFEARRAYBOUND bounds[] = {{2, 1}, {3, 0}};
  SAFEARRAY* psa = SafeArrayCreate(VT_I2, 2, bounds);
  ASSERT_NE(psa, nullptr);
  LONG lower = -1, upper = -1;
  SafeArrayGetLBound(psa, 1, &lower);
  SafeArrayGetUBound(psa, 2, &upper);
  EXPECT_EQ(lower, 1);
  EXPECT_EQ(upper, 2);
  // Entry 1 describes dimension 1, which has 2 elements.
  EXPECT_EQ(psa->rgsabound[1].cElements, 2u);  // stored in reverse

  // Distance in bytes from the start of the data. With 2-byte elements and 2 per row it is ((i -
  // 1) + 2 * j) * 2, so (2, 2) gives (1 + 4) * 2 = 10.
  const auto offset = [&](LONG i, LONG j) {
    LONG indices[] = {i, j};
    void* cell = nullptr;
    EXPECT_EQ(SafeArrayPtrOfIndex(psa, indices, &cell), S_OK);
    return static_cast<char*>(cell) - static_cast<char*>(psa->pvData);
  };
  EXPECT_EQ(offset(1, 0), 0);
  EXPECT_EQ(offset(2, 0), 2);
  EXPECT_EQ(offset(1, 1), 4);
  EXPECT_EQ(offset(2, 2), 10);
  // Dimension 1 ends at 2, so an index of 3 must be refused and not run on into the next row.
  LONG outside[] = {3, 0};
  void* cell;
  EXPECT_EQ(SafeArrayPtrOfIndex(psa, outside, &cell), DISP_E_BADINDEX);
  SafeArrayDestroy(psa);
}

TEST(SafeArray, ImpossibleSizeFails) {
  // Nearly 2^96 elements: the size does not fit in 64 bits, and the multiplication must not wrap
  // round to a small allocation.
  SAFEARRAYBOUND bounds[] = {{0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_VARIANT, 3, bounds), nullptr);
}

}  // namespace
