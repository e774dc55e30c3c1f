// BSTR: [32-bit byte length][characters][zero OLECHAR]; the BSTR points at the characters.
#include <corvane/comrt.h>

#include <cstdlib>
#include <cstring>

namespace {

// Places the byte length directly before the characters, so a BSTR is a pointer into the middle of
// its block. Freeing and measuring both step back by this prefix, and therefore accept only null
// or pointers made by allocate.
constexpr size_t kPrefix = sizeof(uint32_t);
// Two zero bytes end the string; two more keep an odd byte length terminated on a char boundary.
constexpr size_t kTerminator = 2 * sizeof(OLECHAR);

// Three characters take 6 bytes, so the block is 4 + 6 + 4 = 14 bytes and the result points at
// offset 4. Null content gives a zero-filled string of the requested length.
BSTR allocate(const void* content, size_t bytes) noexcept {
  // Keeps the length within its 32-bit prefix and the sum below from wrapping where size_t is 32
  // bits wide.
  if (bytes > UINT32_MAX - kPrefix - kTerminator) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + bytes + kTerminator));
  if (block == nullptr) return nullptr;
  const auto length = static_cast<uint32_t>(bytes);
  std::memcpy(block, &length, sizeof length);
  if (content != nullptr) {
    std::memcpy(block + kPrefix, content, bytes);
  } else {
    std::memset(block + kPrefix, 0, bytes);
  }
  std::memset(block + kPrefix + bytes, 0, kTerminator);
  return reinterpret_cast<BSTR>(block + kPrefix);
}

size_t length_of(const OLECHAR* text) noexcept {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

}  // namespace

extern "C" {

BSTR SysAllocString(const OLECHAR* psz) {
  if (psz == nullptr) return nullptr;
  return allocate(psz, length_of(psz) * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
  // The count is taken as given, so zeros inside the text are kept.
  return allocate(strIn, static_cast<size_t>(ui) * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(LPCSTR psz, UINT len) {
  return allocate(psz, len);
}

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
  if (pbstr == nullptr) return FALSE;
  BSTR fresh = SysAllocString(psz);
  // A null psz is a valid request that leaves a null BSTR. Only a failed copy returns FALSE, and
  // the old string then stays untouched.
  if (psz != nullptr && fresh == nullptr) return FALSE;
  SysFreeString(*pbstr);
  *pbstr = fresh;
  return TRUE;
}

INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len) {
  if (pbstr == nullptr) return FALSE;
  // Copy before freeing: psz may point into the old string.
  BSTR fresh = SysAllocStringLen(psz, len);
  if (fresh == nullptr) return FALSE;
  SysFreeString(*pbstr);
  *pbstr = fresh;
  return TRUE;
}

void SysFreeString(BSTR bstrString) {
  if (bstrString == nullptr) return;
  std::free(reinterpret_cast<unsigned char*>(bstrString) - kPrefix);
}

UINT SysStringByteLen(BSTR bstr) {
  if (bstr == nullptr) return 0;
  uint32_t length;
  std::memcpy(&length, reinterpret_cast<const unsigned char*>(bstr) - kPrefix, sizeof length);
  return length;
}

UINT SysStringLen(BSTR pbstr) {
  // Rounds down: a string of 5 bytes has 2 whole characters.
  return SysStringByteLen(pbstr) / sizeof(OLECHAR);
}

}  // extern "C"
