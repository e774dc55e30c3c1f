// The registry's C face.
#include <cstring>

#include "boundary.h"
#include "registry.h"

using namespace corvane::com;

namespace {

// A null name selects the key's default value, which is stored under the empty name.
std::string_view value_name(const char* name) {
  return name != nullptr ? name : "";
}

HRESULT copy_out(const std::string& text, char* buf, size_t bufsize) {
  if (buf == nullptr && bufsize != 0) return E_INVALIDARG;
  // The terminator needs a byte too, so a three-character text fits a four-byte buffer but not a
  // three-byte one. A null buffer of size 0 always ends here, since no text is smaller than 0
  // bytes. The length needed is not reported.
  if (text.size() >= bufsize) {
    if (bufsize > 0) buf[0] = '\0';
    return HRESULT_FROM_WIN32(ERROR_MORE_DATA);
  }
  std::memcpy(buf, text.c_str(), text.size() + 1);
  return S_OK;
}

}  // namespace

extern "C" {

HRESULT CorRegSetValue(const char* key, const char* name, const char* value) {
  return guarded([&] {
    if (key == nullptr || value == nullptr) return E_INVALIDARG;
    // An empty string is a legal value and gets stored; it does not delete anything.
    registry::set_value(key, value_name(name), value);
    return S_OK;
  });
}

HRESULT CorRegGetValue(const char* key, const char* name, char* buf, size_t bufsize) {
  return guarded([&] {
    if (key == nullptr) return E_INVALIDARG;
    const auto value = registry::get_value(key, value_name(name));
    if (!value) {
      // Emptying the buffer keeps a caller who ignores the result from reading stale text.
      if (buf != nullptr && bufsize > 0) buf[0] = '\0';
      return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    return copy_out(*value, buf, bufsize);
  });
}

HRESULT CorRegDeleteValue(const char* key, const char* name) {
  return guarded([&] {
    if (key == nullptr) return E_INVALIDARG;
    // S_FALSE passes the SUCCEEDED test, so callers must compare with S_OK to learn whether
    // delete_value returned true.
    return registry::delete_value(key, value_name(name)) ? S_OK : S_FALSE;
  });
}

HRESULT CorRegDeleteTree(const char* key) {
  return guarded([&] {
    if (key == nullptr) return E_INVALIDARG;
    return registry::delete_tree(key) ? S_OK : S_FALSE;
  });
}

HRESULT CorRegKeyExists(const char* key) {
  return guarded([&] {
    if (key == nullptr) return E_INVALIDARG;
    return registry::key_exists(key) ? S_OK : S_FALSE;
  });
}

HRESULT CorRegGetFilePath(char* buf, size_t bufsize) {
  return guarded([&] { return copy_out(registry::file_path(), buf, bufsize); });
}

}  // extern "C"
