/*
 * Checks the memory layout and edge cases of the BSTR functions: the byte count stored ahead of
 * the text, the zero after it, and how null, empty, odd-sized and oversized requests are answered.
 * Most strings are held by the Bstr wrapper, which frees them at the end of the test. The
 * reallocation test uses a raw BSTR because the call replaces the pointer.
 */
#include <cstring>

#include "com_test_support.h"

namespace {

using comtest::Bstr;

// Reads the four bytes just before the text, so b must not be null. The prefix counts bytes:
// "hello" gives 10.
uint32_t prefix_of(BSTR b) {
  uint32_t length;
  std::memcpy(&length, reinterpret_cast<const char*>(b) - 4, sizeof length);
  return length;
}

TEST(Bstr, CarriesItsByteLengthBeforeAndAZeroAfter) {
  Bstr b(u"hello");
  ASSERT_NE(b.get(), nullptr);
  EXPECT_EQ(prefix_of(b.get()), 10u);
  EXPECT_EQ(SysStringLen(b.get()), 5u);
  EXPECT_EQ(SysStringByteLen(b.get()), 10u);
  EXPECT_EQ(b.get()[5], 0);
  EXPECT_EQ(b.text(), u"hello");
}

TEST(Bstr, KeepsEmbeddedZeros) {
  Bstr b(SysAllocStringLen(u"a\0b", 3));
  EXPECT_EQ(SysStringLen(b.get()), 3u);
  EXPECT_EQ(b.text(), std::u16string(u"a\0b", 3));
  EXPECT_EQ(b.get()[3], 0);
}

TEST(Bstr, NullSourceGivesZeroedContentOfTheLength) {
  Bstr b(SysAllocStringLen(nullptr, 4));
  ASSERT_NE(b.get(), nullptr);
  EXPECT_EQ(SysStringLen(b.get()), 4u);
  EXPECT_EQ(b.text(), std::u16string(4, u'\0'));
  EXPECT_EQ(b.get()[4], 0);
}

TEST(Bstr, ByteLengthMayBeOddAndStaysTerminated) {
  Bstr b(SysAllocStringByteLen("abc", 3));
  EXPECT_EQ(SysStringByteLen(b.get()), 3u);
  // Three bytes hold one whole 16-bit character, 3 / 2 = 1.
  EXPECT_EQ(SysStringLen(b.get()), 1u);
  EXPECT_EQ(std::memcmp(b.get(), "abc", 3), 0);
  EXPECT_EQ(reinterpret_cast<const char*>(b.get())[3], 0);
  EXPECT_EQ(reinterpret_cast<const char*>(b.get())[4], 0);
}

TEST(Bstr, NullIsTheEmptyString) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);
}

TEST(Bstr, EmptyStringIsAllocatedAndTerminated) {
  Bstr b(u"");
  ASSERT_NE(b.get(), nullptr);
  EXPECT_EQ(SysStringLen(b.get()), 0u);
  EXPECT_EQ(b.get()[0], 0);
}

TEST(Bstr, ReAllocFromAPartOfItself) {
  BSTR b = SysAllocString(u"hello world");
  // The source lies inside the string being replaced, so it must be copied before the old block
  // goes.
  ASSERT_TRUE(SysReAllocStringLen(&b, b + 6, 5));
  EXPECT_EQ(std::u16string(b, SysStringLen(b)), u"world");
  ASSERT_TRUE(SysReAllocString(&b, u"again"));
  EXPECT_EQ(std::u16string(b, SysStringLen(b)), u"again");
  SysFreeString(b);
  EXPECT_FALSE(SysReAllocStringLen(nullptr, u"x", 1));
}

TEST(Bstr, ImpossibleLengthFailsInsteadOfWrapping) {
  // 0x80000000 characters need 0x100000000 bytes, which would wrap to 0 in 32 bits.
  EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
  EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFFFu), nullptr);
}

}  // namespace
