/*
 * Turns the class and library descriptions into registry values, writes them when the module
 * registers itself and deletes them when it unregisters. RegisterServer walks the list from
 * RegistrationEntries and UnregisterServer the one from RegistrationKeys, so a value added to the
 * first has to lie below a key in the second or it will outlive the registration. Both catch
 * exceptions and report them as HRESULTs.
 */
#include "automation/registration.h"

#include <cstdio>

#include "automation/description.h"
#include "automation/registry.h"

namespace corvane::automation {

namespace {

constexpr char kProgId[] = "Corvane.Tamrel";

std::string Utf8(std::u16string_view ascii) {
  // Each UTF-16 unit is narrowed to one char, which equals UTF-8 only below 0x80, so the help
  // texts passed in have to stay ASCII.
  return std::string(ascii.begin(), ascii.end());
}

std::string VersionText() {
  const LibraryInfo& lib = Library();
  return std::to_string(lib.major) + "." + std::to_string(lib.minor);
}

std::string Directory(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  // "/opt/x.so" gives "/opt". A slash at position 0 is kept, so "/x.so" gives "/", and a path
  // without a separator gives an empty string.
  return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

std::string GuidText(const GUID& g) {
  // 32 hex digits, 4 hyphens and 2 braces make 38 characters, plus the terminator.
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

std::vector<RegistryEntry> RegistrationEntries(const std::string& module_path) {
  const InterfaceInfo& tamrel = Describe(InterfaceId::Tamrel);
  const LibraryInfo& lib = Library();
  const std::string clsid = "CLSID\\" + GuidText(*tamrel.clsid);
  const std::string libid = GuidText(*lib.libid);
  const std::string typelib = "TypeLib\\" + libid + "\\" + VersionText();
  const std::string locale = "0";  // the library is language neutral
  return {
      {kProgId, "", Utf8(tamrel.class_help)},
      {std::string(kProgId) + "\\CLSID", "", GuidText(*tamrel.clsid)},
      {clsid, "", kProgId},
      {clsid + "\\InprocServer32", "", module_path},
      {clsid + "\\InprocServer32", "ThreadingModel", "Apartment"},
      {clsid + "\\ProgID", "", kProgId},
      {clsid + "\\TypeLib", "", libid},
      {clsid + "\\VERSION", "", VersionText()},
      {typelib, "", Utf8(lib.help)},
      {typelib + "\\" + locale + "\\" + registry::TypeLibPlatform(), "", module_path},
      {typelib + "\\FLAGS", "", "0"},
      {typelib + "\\HELPDIR", "", Directory(module_path)},
  };
}

std::vector<std::string> RegistrationKeys() {
  const std::string typelib = "TypeLib\\" + GuidText(*Library().libid);
  const std::string platforms = typelib + "\\" + VersionText() + "\\0\\";
  // A DLL of the other bitness may be registered beside this one: it has a class key of its
  // own (in its own registry view) and its own key under the type library, but shares the
  // ProgID and the type library. Those stay while it is registered.
  std::vector<std::string> keys = {
      "CLSID\\" + GuidText(*Describe(InterfaceId::Tamrel).clsid),
      platforms + registry::TypeLibPlatform(),
  };
  // Null means there is no second bitness here, so the shared keys go unconditionally; otherwise
  // they go only when the other build's platform key is absent.
  const char* other = registry::OtherTypeLibPlatform();
  if (!other || !registry::KeyExists(platforms + other)) {
    keys.push_back(kProgId);
    keys.push_back(typelib);
  }
  return keys;
}

HRESULT RegisterServer() noexcept {
  try {
    const std::string path = registry::ModulePath();
    if (path.empty()) return SELFREG_E_CLASS;
    for (const RegistryEntry& e : RegistrationEntries(path)) {
      const HRESULT hr = registry::SetValue(e.key, e.name, e.value);
      if (FAILED(hr)) {
        // The rollback's own result is dropped, so the caller gets the error that stopped the
        // registration.
        UnregisterServer();
        return hr;
      }
    }
    return S_OK;
  } catch (...) {
    UnregisterServer();
    return E_OUTOFMEMORY;
  }
}

HRESULT UnregisterServer() noexcept {
  try {
    HRESULT result = S_OK;
    for (const std::string& key : RegistrationKeys()) {
      const HRESULT hr = registry::DeleteTree(key);
      // A failed key does not end the loop: the remaining keys are still tried, and the first
      // error is returned.
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    return result;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace corvane::automation
