// The class registry on Windows: the system registry under HKEY_CLASSES_ROOT, for
// self-registration (registration.cpp decides what is written).
#include <windows.h>

#include <string>

#include "automation/registry.h"

namespace corvane::automation::registry {

namespace {

std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = static_cast<int>(utf8.size());
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), n, nullptr, 0);
  if (size <= 0) return {};
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), n, out.data(), size);
  return out;
}

}  // namespace

HRESULT SetValue(const std::string& key, const std::string& name,
                 const std::string& value) noexcept {
  try {
    HKEY handle = nullptr;
    LONG rc = RegCreateKeyExW(HKEY_CLASSES_ROOT, wide(key).c_str(), 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &handle, nullptr);
    if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
    const std::wstring data = wide(value);
    const std::wstring value_name = wide(name);
    rc = RegSetValueExW(handle, value_name.empty() ? nullptr : value_name.c_str(), 0, REG_SZ,
                        reinterpret_cast<const BYTE*>(data.c_str()),
                        static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(handle);
    return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT DeleteTree(const std::string& key) noexcept {
  try {
    const LONG rc = RegDeleteTreeW(HKEY_CLASSES_ROOT, wide(key).c_str());
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(rc);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

bool KeyExists(const std::string& key) noexcept {
  try {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, wide(key).c_str(), 0, KEY_READ, &handle) !=
        ERROR_SUCCESS) {
      return false;
    }
    RegCloseKey(handle);
    return true;
  } catch (...) {
    return false;
  }
}

std::string ModulePath() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&ModulePath)), &module)) {
    return {};
  }
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  const int size = WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

// A process looks up type libraries under the key of its own bitness: a 32-bit one finds
// nothing under "win64".
const char* TypeLibPlatform() noexcept {
  return sizeof(void*) == 8 ? "win64" : "win32";
}

const char* OtherTypeLibPlatform() noexcept {
  return sizeof(void*) == 8 ? "win32" : "win64";
}

}  // namespace corvane::automation::registry
