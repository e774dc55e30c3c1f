// Self-registration: what DllRegisterServer records (the type library, and Tamrel under the
// ProgID "Corvane.Tamrel" with the apartment threading model, served by this module) and what
// DllUnregisterServer removes again: exactly those keys, less what a registered DLL of the
// other bitness still needs.
#pragma once

#include <string>
#include <vector>

#include "automation/com_api.h"

namespace corvane::automation {

struct RegistryEntry {
  std::string key;   // below HKEY_CLASSES_ROOT
  std::string name;  // "" for the default value
  std::string value;
};

// The values that registering the module at `module_path` writes.
std::vector<RegistryEntry> RegistrationEntries(const std::string& module_path);
// The keys (each with everything below it) that unregistering removes; the ProgID and the type
// library stay while a DLL of the other bitness is registered beside this one.
std::vector<std::string> RegistrationKeys();

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
std::string GuidText(const GUID& guid);

// A failed registration leaves nothing behind.
HRESULT RegisterServer() noexcept;
HRESULT UnregisterServer() noexcept;

}  // namespace corvane::automation
