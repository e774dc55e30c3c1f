// The class registry on Linux: the automation runtime's file-backed registry.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <memory>

#include "automation/registry.h"

namespace corvane::automation::registry {

namespace {
const std::string kRoot = "HKEY_CLASSES_ROOT\\";
}  // namespace

HRESULT SetValue(const std::string& key, const std::string& name,
                 const std::string& value) noexcept {
  try {
    return CorRegSetValue((kRoot + key).c_str(), name.c_str(), value.c_str());
  } catch (...) {
    // Building the full key allocates and can throw, and an exception leaving a noexcept function
    // would end the process.
    return E_OUTOFMEMORY;
  }
}

HRESULT DeleteTree(const std::string& key) noexcept {
  try {
    const HRESULT hr = CorRegDeleteTree((kRoot + key).c_str());
    // Other success codes are folded into S_OK, so callers see a single success value.
    return FAILED(hr) ? hr : S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

bool KeyExists(const std::string& key) noexcept {
  try {
    // Compared with S_OK rather than tested with SUCCEEDED, so S_FALSE counts as absent.
    return CorRegKeyExists((kRoot + key).c_str()) == S_OK;
  } catch (...) {
    return false;
  }
}

std::string ModulePath() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&ModulePath), &info) || !info.dli_fname) return {};
  // realpath allocates the result with malloc when its buffer is null, hence free as the deleter.
  // It returns null for a path it cannot resolve, which becomes the empty string.
  std::unique_ptr<char, decltype(&free)> resolved(realpath(info.dli_fname, nullptr), &free);
  return resolved ? std::string(resolved.get()) : std::string();
}

const char* TypeLibPlatform() noexcept {
  return "linux64";
}

const char* OtherTypeLibPlatform() noexcept {
  return nullptr;
}

}  // namespace corvane::automation::registry
