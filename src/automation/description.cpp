/*
 * Holds the fixed records for the library and the status enumeration and hands out references to
 * them, and compares names for the lookup in DispatchGetIDsOfNames.
 */
#include "automation/description.h"

namespace corvane::automation {

namespace {

constexpr LibraryInfo kLibrary = {
    u"Corvane", u"Corvane (server-side ActiveX)", &LIBID_Corvane, 1, 0, 0x409};

// Each constant's help text is its own name.
constexpr EnumConstant kStatusConstants[] = {
    {u"tmUnknown", 0},
    {u"tmInitialized", -2},
    {u"tmDone", -4},
};

constexpr EnumInfo kStatusEnum = {u"TamrelStatus", u"Top-level object.", kStatusConstants};

// Only A to Z move, by 32: u'T' (0x54) becomes u't' (0x74), while an accented capital stays as it
// is.
constexpr char16_t Fold(char16_t c) noexcept {
  return c >= u'A' && c <= u'Z' ? c + 32 : c;
}

}  // namespace

const LibraryInfo& Library() noexcept {
  return kLibrary;
}

const EnumInfo& StatusEnum() noexcept {
  return kStatusEnum;
}

bool SameName(std::u16string_view a, std::u16string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

}  // namespace corvane::automation
