// Whether room kept spare is marked unreadable, as MarkSpare does under AddressSanitizer. Only
// that build can tell: checks of it go under `if (test::kAddressSanitizer)`.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_TEST_ASAN 1
#endif
#endif
#if defined(CORVANE_TEST_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace corvane::test {

#if defined(CORVANE_TEST_ASAN)
inline constexpr bool kAddressSanitizer = true;
inline bool MarkedUnreadable(const void* at) noexcept {
  return __asan_address_is_poisoned(at) != 0;
}
#else
inline constexpr bool kAddressSanitizer = false;
inline bool MarkedUnreadable(const void*) noexcept {
  return false;
}
#endif

}  // namespace corvane::test
