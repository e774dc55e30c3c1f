/*
 * Feeds a spooled body to its reader front to back; both read calls advance the same offset, so
 * they can be mixed, and zero bytes means the end.
 */
#include "spool.h"

#include <system_error>

namespace corvane::host {

BodySource::Result SpoolSource::LendSome(std::uint8_t* room, std::size_t n,
                                         Clock::time_point until, const std::uint8_t*& data) {
  std::size_t got = n;
  const std::uint8_t* view = spool_.ViewAt(offset_, got);
  if (!view) {
    // With no view to lend, the bytes are copied into the caller's room.
    data = room;
    return ReadSome(room, n, until);
  }
  data = view;
  offset_ += got;
  if (got == 0) return {Outcome::kEnd};
  return {Outcome::kData, got};
}

BodySource::Result SpoolSource::ReadSome(std::uint8_t* out, std::size_t n, Clock::time_point) {
  try {
    const std::size_t got = spool_.ReadAt(offset_, out, n);
    offset_ += got;
    if (got == 0) return {Outcome::kEnd};
    return {Outcome::kData, got};
  } catch (const std::system_error& e) {
    // A throwing read leaves the offset unmoved.
    return {Outcome::kError, 0, e.what()};
  }
}

}  // namespace corvane::host
