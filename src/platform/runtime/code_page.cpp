/*
 * Converts between bytes and 16-bit characters through two stateless code pages, one of them with
 * two-byte pairs. Each thread has its own current page, which a CodePageScope swaps in and its
 * destructor puts back, so nested scopes must end in reverse order.
 */
#include "platform/runtime/code_page.h"

namespace corvane {

namespace {

class Latin1 final : public CodePage {
 public:
  void Widen(const std::uint8_t* bytes, std::size_t n, Text& out) const override {
    std::size_t at = out.size();
    out.resize(at + n);
    char16_t* dst = out.data() + at;
    for (std::size_t i = 0; i < n; ++i) dst[i] = bytes[i];  // vectorises
  }
  std::uint32_t NarrowCode(char16_t c) const override { return c <= 0xFF ? c : u'?'; }
  bool IsSingleByte() const override { return true; }
};

class TestDoubleByte final : public CodePage {
 public:
  static bool IsLead(std::uint8_t b) { return b >= 0x81 && b <= 0x9F; }
  void Widen(const std::uint8_t* bytes, std::size_t n, Text& out) const override {
    for (std::size_t i = 0; i < n; ++i) {
      if (IsLead(bytes[i])) {
        if (i + 1 < n) {
          // Bytes 0x81 0x40 become 0x8140; the second byte is taken whatever its value.
          out.push_back(static_cast<char16_t>(bytes[i] << 8 | bytes[i + 1]));
          ++i;
        } else {
          // A lead byte ending the input is not carried over to the next call.
          out.push_back(u'\uFFFD');
        }
      } else {
        out.push_back(bytes[i]);
      }
    }
  }
  std::uint32_t NarrowCode(char16_t c) const override {
    if (c <= 0xFF) return c;
    if (IsLead(static_cast<std::uint8_t>(c >> 8))) return c;
    return u'?';
  }
  bool IsSingleByte() const override { return false; }
};

thread_local const CodePage* current = nullptr;

}  // namespace

const CodePage& Latin1CodePage() {
  static const Latin1 page;
  return page;
}

const CodePage& TestDoubleByteCodePage() {
  static const TestDoubleByte page;
  return page;
}

const CodePage& CurrentCodePage() {
  return current ? *current : Latin1CodePage();
}

CodePageScope::CodePageScope(const CodePage& page) : previous_(current) {
  // Only the address is kept, so the page must outlive the scope.
  current = &page;
}
CodePageScope::~CodePageScope() {
  current = previous_;
}

}  // namespace corvane
