// Texts that an object placed in an arena keeps right behind itself (ArenaPlaced's extra room):
// 16-bit text is copied as it is, bytes are widened one per character.
#pragma once

#include <algorithm>
#include <string_view>

#include "platform/runtime/text.h"
#include "stream/byte_text.h"

namespace corvane {

// Writes the text at `room` and returns the view of it there; `room` moves on past it.
inline TextView PlaceText(TextView text, char16_t*& room) noexcept {
  std::copy(text.begin(), text.end(), room);
  const TextView placed(room, text.size());
  room += text.size();
  return placed;
}
inline TextView PlaceText(std::string_view bytes, char16_t*& room) noexcept {
  WidenBytes(bytes, room);
  const TextView placed(room, bytes.size());
  room += bytes.size();
  return placed;
}

}  // namespace corvane
