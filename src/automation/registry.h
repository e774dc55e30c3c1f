// Where self-registration writes: the platform's class registry, under HKEY_CLASSES_ROOT. One
// implementation per platform (registry_comrt.cpp on Linux); registration.cpp decides what is
// written.
#pragma once

#include <string>

#include "automation/com_api.h"

namespace corvane::automation::registry {

// Keys are paths below HKEY_CLASSES_ROOT ("CLSID\\{...}\\InprocServer32"); an empty value name is
// the key's default value. Strings are UTF-8.
HRESULT SetValue(const std::string& key, const std::string& name,
                 const std::string& value) noexcept;
// Removes the key with everything below it; S_OK also when it was not there.
HRESULT DeleteTree(const std::string& key) noexcept;
// Whether the key is there (false also when it cannot be read).
bool KeyExists(const std::string& key) noexcept;

// The absolute path of the module this code was linked into; empty when it cannot be found.
std::string ModulePath();

// The platform's key under a type library's locale ("linux64"; "win64" or "win32" by the
// module's bitness).
const char* TypeLibPlatform() noexcept;
// The key that a build of the other bitness registers on this platform ("win32" beside
// "win64"), or null where there is none.
const char* OtherTypeLibPlatform() noexcept;

}  // namespace corvane::automation::registry
