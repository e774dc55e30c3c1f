/*
 * Converts GUIDs between binary form and braced text, and defines the well-known interface
 * identifiers as constants. One template parses both narrow and UTF-16 text, and one formatter
 * produces narrow text. The C-linkage functions at the end are thin wrappers: they check pointers,
 * call the parser or formatter, and turn an empty result or an exception into a return code.
 */
#include "guid.h"

#include <cstring>

#include "boundary.h"

extern "C" {

const GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
const IID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
const CLSID CLSID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_ITypeInfo = {0x00020401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_ITypeLib = {0x00020402, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_ITypeComp = {0x00020403, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IEnumVARIANT = {0x00020404, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IErrorInfo = {
    0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
const IID IID_ICreateErrorInfo = {
    0x22F03340, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
const IID IID_ISupportErrorInfo = {
    0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
const GUID LIBID_STDOLE2 = {0x00020430, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

}  // extern "C"

namespace corvane::com {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Returns 0 to 15 for a hex digit and -1 for any other character, so callers test for a negative
// result. The template serves both char and char16_t.
template <class Char>
int hex_value(Char c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  return -1;
}

// Checks length and braces first, which makes the fixed positions below valid, then gathers the
// digits and assembles the fields from them.
template <class Char>
std::optional<GUID> parse(std::basic_string_view<Char> text) {
  if (text.size() != kGuidTextLength || text.front() != '{' || text.back() != '}') {
    return std::nullopt;
  }
  uint8_t nibbles[32];
  size_t count = 0;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    // With the brace at index 0, groups of 8, 4, 4 and 4 digits put the hyphens here. The 36 inner
    // characters less 4 hyphens leave exactly 32 digits, so nibbles is filled completely and never
    // overrun.
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int v = hex_value(text[i]);
    if (v < 0) return std::nullopt;
    nibbles[count++] = static_cast<uint8_t>(v);
  }
  const auto field = [&](size_t from, size_t digits) {
    uint32_t value = 0;
    // The first digit ends up most significant: "101B" gives 0x101B.
    for (size_t k = 0; k < digits; ++k) value = value << 4 | nibbles[from + k];
    return value;
  };
  GUID guid;
  guid.Data1 = field(0, 8);
  guid.Data2 = static_cast<uint16_t>(field(8, 4));
  guid.Data3 = static_cast<uint16_t>(field(12, 4));
  // Data4 is taken byte by byte in text order: byte 0 from nibbles 16 and 17, byte 7 from nibbles
  // 30 and 31.
  for (size_t i = 0; i < 8; ++i) guid.Data4[i] = static_cast<uint8_t>(field(16 + 2 * i, 2));
  return guid;
}

}  // namespace

std::string guid_to_string(const GUID& guid) {
  std::string text;
  text.reserve(kGuidTextLength);
  const auto put = [&](uint64_t value, int digits) {
    // Starts at the highest digit, so leading zeros are kept; four digits use shifts 12, 8, 4 and
    // 0.
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
      text += kHexDigits[(value >> shift) & 0xF];
    }
  };
  text += '{';
  put(guid.Data1, 8);
  text += '-';
  put(guid.Data2, 4);
  text += '-';
  put(guid.Data3, 4);
  text += '-';
  put(guid.Data4[0], 2);
  put(guid.Data4[1], 2);
  text += '-';
  for (int i = 2; i < 8; ++i) put(guid.Data4[i], 2);
  text += '}';
  return text;
}

std::optional<GUID> parse_guid(std::string_view text) {
  return parse(text);
}
std::optional<GUID> parse_guid(std::u16string_view text) {
  return parse(text);
}

}  // namespace corvane::com

using namespace corvane::com;

extern "C" {

// Returns 39, the characters written including the terminator, or 0 if the buffer is null or
// shorter than that.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
  constexpr int kNeeded = static_cast<int>(kGuidTextLength) + 1;
  if (lpsz == nullptr || cchMax < kNeeded) return 0;
  // Building the string may throw, and an exception must not leave a C function.
  try {
    const std::string text = guid_to_string(rguid);
    for (size_t i = 0; i < text.size(); ++i) lpsz[i] = static_cast<OLECHAR>(text[i]);
    lpsz[text.size()] = 0;
    return kNeeded;
  } catch (...) {
    return 0;
  }
}

// On success the caller owns the string and releases it with CoTaskMemFree.
HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) {
  if (lplpsz == nullptr) return E_INVALIDARG;
  constexpr int kNeeded = static_cast<int>(kGuidTextLength) + 1;
  *lplpsz = static_cast<LPOLESTR>(CoTaskMemAlloc(kNeeded * sizeof(OLECHAR)));
  if (*lplpsz == nullptr) return E_OUTOFMEMORY;
  // Buffer and size are valid here, so 0 can only mean that formatting threw.
  if (StringFromGUID2(rclsid, *lplpsz, kNeeded) == 0) {
    CoTaskMemFree(*lplpsz);
    *lplpsz = nullptr;
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz) {
  return StringFromCLSID(rclsid, lplpsz);
}

// Null text yields the null GUID and success; malformed text leaves *pclsid untouched.
HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
  if (pclsid == nullptr) return E_INVALIDARG;
  if (lpsz == nullptr) {
    *pclsid = CLSID_NULL;
    return S_OK;
  }
  const auto guid = parse_guid(std::u16string_view(lpsz));
  if (!guid) return CO_E_CLASSSTRING;
  *pclsid = *guid;
  return S_OK;
}

// Works like CLSIDFromString, but reports malformed text as E_INVALIDARG.
HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid) {
  if (lpiid == nullptr) return E_INVALIDARG;
  if (lpsz == nullptr) {
    *lpiid = IID_NULL;
    return S_OK;
  }
  const auto guid = parse_guid(std::u16string_view(lpsz));
  if (!guid) return E_INVALIDARG;
  *lpiid = *guid;
  return S_OK;
}

}  // extern "C"
