// What the reused-room tests share (tests/api through the C++ API, tests/model through the
// published objects): bodies whose every byte is one character, and the search for it.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace corvane::testing_support {

// A body of `fields` fields and `files` files whose every text and byte is `fill`, sized by
// `scale` (from a few bytes to several MiB, so that every kind of room is used).
inline std::string Body(char fill, int fields, int files, std::size_t scale) {
  std::string body;
  const std::string name(8, fill);
  for (int i = 0; i < fields; ++i)
    body += "--b0\r\nContent-Disposition: form-data; name=\"" + name + std::to_string(i) +
            "\"\r\n\r\n" + std::string(scale / 16 + 1, fill) + "\r\n";
  for (int i = 0; i < files; ++i)
    body += "--b0\r\nContent-Disposition: form-data; name=\"" + name + "f" + std::to_string(i) +
            "\"; filename=\"" + name + ".bin\"\r\nContent-Type: x/" + name + "\r\n\r\n" +
            std::string(scale * (i + 1), fill) + "\r\n";
  return body + "--b0--\r\n";
}

// Fails the test where the text or bytes hold the secret character (bytes are searched with
// memchr: fast also under the sanitizers).
template <class Seq>
inline void ExpectClean(const Seq& seq, char16_t secret, const std::string& where) {
  bool found;
  if constexpr (sizeof(*seq.data()) == 1) {
    found = !seq.empty() && std::memchr(seq.data(), secret, seq.size()) != nullptr;
  } else {
    found = std::u16string_view(seq.data(), seq.size()).find(secret) != std::u16string_view::npos;
  }
  if (found) ADD_FAILURE() << "an earlier upload's byte shows through " << where;
}

}  // namespace corvane::testing_support
