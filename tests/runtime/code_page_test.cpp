// The narrow code page: Latin-1 by default with exact round trips, and the test double-byte page
// that tests put in force on their own thread to reach the conversion failures.
#include "platform/runtime/code_page.h"

#include <gtest/gtest.h>

#include <thread>

namespace corvane {
namespace {

Text Widen(const CodePage& page, const std::vector<std::uint8_t>& bytes) {
  Text out;
  page.Widen(bytes.data(), bytes.size(), out);
  return out;
}

TEST(Latin1CodePage, WideningAndNarrowingAreExactInversesForAll256Bytes) {
  std::vector<std::uint8_t> all(256);
  for (int b = 0; b < 256; ++b) all[b] = static_cast<std::uint8_t>(b);
  const CodePage& page = Latin1CodePage();
  Text text = Widen(page, all);
  ASSERT_EQ(text.size(), 256u);
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(text[b], static_cast<char16_t>(b));
    EXPECT_EQ(page.NarrowCode(text[b]), static_cast<std::uint32_t>(b));
  }
  EXPECT_TRUE(page.IsSingleByte());
}

TEST(Latin1CodePage, WidenAppendsAndUnrepresentableCharactersNarrowToQuestionMark) {
  Text out = u"ab";
  Latin1CodePage().Widen(reinterpret_cast<const std::uint8_t*>("cd"), 2, out);
  EXPECT_EQ(out, u"abcd");
  EXPECT_EQ(Latin1CodePage().NarrowCode(u'\u0100'), 63u);
  EXPECT_EQ(Latin1CodePage().NarrowCode(u'\u20ac'), 63u);
}

TEST(TestDoubleByteCodePage, LeadBytesMakeOneCharacterOfTwoBytes) {
  const CodePage& page = TestDoubleByteCodePage();
  EXPECT_FALSE(page.IsSingleByte());
  // A, a two-byte character, C: four bytes widen to three characters.
  EXPECT_EQ(Widen(page, {0x41, 0x81, 0x42, 0x43}), u"A\u8142C");
  EXPECT_EQ(Widen(page, {0x9F, 0xFF}), u"\u9fff");
  EXPECT_EQ(Widen(page, {0x80, 0xA0}), u"\u0080\u00a0");  // not lead bytes
  EXPECT_EQ(Widen(page, {0x41, 0x81}), u"A\ufffd");       // a lead byte at the very end
  EXPECT_GT(page.NarrowCode(u'\u8142'), 0xFFu);
  EXPECT_EQ(page.NarrowCode(u'\u00e9'), 0xE9u);
}

TEST(CodePageScope, ReplacesThePageOnThisThreadOnlyAndRestoresIt) {
  EXPECT_EQ(&CurrentCodePage(), &Latin1CodePage());
  {
    CodePageScope outer(TestDoubleByteCodePage());
    EXPECT_EQ(&CurrentCodePage(), &TestDoubleByteCodePage());
    const CodePage* other_thread = nullptr;
    std::thread([&] { other_thread = &CurrentCodePage(); }).join();
    EXPECT_EQ(other_thread, &Latin1CodePage());
    {
      CodePageScope inner(Latin1CodePage());
      EXPECT_EQ(&CurrentCodePage(), &Latin1CodePage());
    }
    EXPECT_EQ(&CurrentCodePage(), &TestDoubleByteCodePage());
  }
  EXPECT_EQ(&CurrentCodePage(), &Latin1CodePage());
}

}  // namespace
}  // namespace corvane
