// Finding classes: ProgID -> CLSID -> in-process server module -> class object.
#include <dlfcn.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "boundary.h"
#include "guid.h"
#include "registry.h"
#include "utf.h"

using namespace corvane::com;

namespace {

// Server modules stay loaded once loaded (objects and class objects point into them) until
// CoFreeUnusedLibraries finds that one can go.
class ModuleCache {
 public:
  // Returns the handle kept for this path, opening the module on first use. Paths are compared as
  // plain text. The clsid serves only the error message.
  void* load(const std::string& path, const std::string& clsid) {
    // Held through dlopen too, so two threads cannot both add the same path. Initialisers run by
    // dlopen may call back in on this thread, which the recursive mutex allows.
    std::lock_guard lock(mutex_);
    for (const auto& [loaded_path, handle] : modules_) {
      if (loaded_path == path) return handle;
    }
    // RTLD_NOW makes unresolved symbols fail here, where they can be reported, instead of at a
    // later call. RTLD_LOCAL keeps one module's symbols from satisfying another's references.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      // dlerror clears its message when read, so it is called once and the result kept.
      const char* why = ::dlerror();
      throw ComError(CO_E_DLLNOTFOUND, "cannot load the server module " + path + " of class " +
                                           clsid + ": " + (why ? why : "unknown reason"));
    }
    modules_.emplace_back(path, handle);
    return handle;
  }

  void free_unused() {
    std::lock_guard lock(mutex_);
    for (auto it = modules_.begin(); it != modules_.end();) {
      auto can_unload = reinterpret_cast<LPFNCANUNLOADNOW>(::dlsym(it->second, "DllCanUnloadNow"));
      // A module without DllCanUnloadNow cannot say that it is idle, so it stays loaded.
      if (can_unload != nullptr && can_unload() == S_OK) {
        ::dlclose(it->second);
        it = modules_.erase(it);
      } else {
        ++it;
      }
    }
  }

 private:
  std::recursive_mutex mutex_;  // a DllCanUnloadNow may itself create objects
  std::vector<std::pair<std::string, void*>> modules_;
};

ModuleCache& modules() {
  static auto* cache = new ModuleCache;  // never destroyed: modules outlive static teardown
  return *cache;
}

// A ProgID names one key under HKEY_CLASSES_ROOT; a backslash in it would reach another.
bool is_plain_progid(std::u16string_view progid) {
  if (progid.empty()) return false;
  for (const char16_t c : progid) {
    if (c == u'\\' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

extern "C" {

// Looks up the CLSID text under the ProgID's key and parses it. Once the arguments pass the null
// check the output is CLSID_NULL, and it stays so on every failure. Each failure has its own
// description in the thread's error info, since three of them share CO_E_CLASSSTRING.
HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid) {
  return guarded([&] {
    if (lpszProgID == nullptr || lpclsid == nullptr) return E_INVALIDARG;
    *lpclsid = CLSID_NULL;
    const std::u16string_view progid(lpszProgID);
    const auto name = to_utf8(progid);
    // Both tests come before the name is put into a key: it must be a single plain key name and
    // must have converted to UTF-8.
    if (!is_plain_progid(progid) || !name) {
      throw ComError(CO_E_CLASSSTRING,
                     "\"" + to_utf8(progid).value_or("?") + "\" is not a valid ProgID");
    }
    // A ProgID of Sample.Thing gives HKEY_CLASSES_ROOT\Sample.Thing\CLSID.
    const std::string key = "HKEY_CLASSES_ROOT\\" + *name + "\\CLSID";
    const auto value = registry::get_value(key, "");
    if (!value) {
      throw ComError(CO_E_CLASSSTRING, "the ProgID " + *name + " is not registered (no " + key +
                                           " in " + registry::file_path() + ")");
    }
    const auto clsid = parse_guid(*value);
    if (!clsid) {
      throw ComError(CO_E_CLASSSTRING,
                     "the ProgID " + *name + " is registered with a malformed CLSID " + *value);
    }
    *lpclsid = *clsid;
    return S_OK;
  });
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO* /*pServerInfo*/,
                         REFIID riid, LPVOID* ppv) {
  return guarded([&] {
    if (ppv == nullptr) return E_INVALIDARG;
    *ppv = nullptr;
    const std::string clsid = guid_to_string(rclsid);
    // Other context bits are ignored as long as the in-process one is among them.
    if ((dwClsContext & CLSCTX_INPROC_SERVER) == 0) {
      throw ComError(REGDB_E_CLASSNOTREG,
                     "class " + clsid +
                         " was asked for outside in-process servers, the only kind "
                         "this runtime knows");
    }
    const std::string key = "HKEY_CLASSES_ROOT\\CLSID\\" + clsid + "\\InprocServer32";
    const auto module = registry::get_value(key, "");
    if (!module) {
      throw ComError(REGDB_E_CLASSNOTREG, "class " + clsid + " is not registered (no " + key +
                                              " in " + registry::file_path() + ")");
    }
    // A key that exists with an empty path is reported apart from a missing one: the class is
    // registered, but there is nothing to load.
    if (module->empty()) {
      throw ComError(CO_E_DLLNOTFOUND, "the registration of class " + clsid + " names no module");
    }
    // A failed load throws ComError, which guarded turns into the HRESULT and the error info.
    void* handle = modules().load(*module, clsid);
    auto get_class_object =
        reinterpret_cast<LPFNGETCLASSOBJECT>(::dlsym(handle, "DllGetClassObject"));
    if (get_class_object == nullptr) {
      throw ComError(CO_E_ERRORINDLL, "the server module " + *module + " of class " + clsid +
                                          " does not export DllGetClassObject");
    }
    // The module's own HRESULT goes back unchanged, and the reference it stores in ppv belongs to
    // the caller.
    return get_class_object(rclsid, riid, ppv);
  });
}

// Gets the class factory, makes one object with it and lets the factory go. The output is null on
// every failure past the first check.
HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                         LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory,
                                reinterpret_cast<void**>(&factory));
  // CoGetClassObject has already described its own failures in the error info, so the code is only
  // passed on.
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(pUnkOuter, riid, ppv);
  // Released whether or not creation succeeded; the new object has a reference of its own.
  factory->Release();
  // Clears whatever a failing factory may have left, so the caller never sees a pointer beside an
  // error.
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

void CoFreeUnusedLibraries(void) {
  try {
    modules().free_unused();
  } catch (...) {
    // Nothing to report through a void function; the modules simply stay.
  }
}

void CoFreeUnusedLibrariesEx(DWORD /*dwUnloadDelay*/, DWORD /*dwReserved*/) {
  // Both arguments are ignored: modules that can go are unloaded at once, without a delay.
  CoFreeUnusedLibraries();
}

}  // extern "C"
