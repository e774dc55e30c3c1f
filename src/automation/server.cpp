// The in-process server's entry points and its one class factory, for Tamrel.
#include "automation/server.h"

#include <atomic>

#include "automation/boundary.h"
#include "automation/face.h"
#include "automation/registration.h"
#include "core/tamrel.h"

namespace corvane::automation {

namespace {

// Server locks held through IClassFactory::LockServer.
std::atomic<long> server_locks{0};

// The factory lives as long as the module; its references are not counted, so holding it does
// not keep the module loaded (LockServer does).
class TamrelFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) noexcept override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory))
      return E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  // Fixed values standing in for a count: neither is 0, so a caller that looks at the result does
  // not conclude that the factory is gone.
  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return 2; }
  ULONG STDMETHODCALLTYPE Release() noexcept override { return 1; }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid,
                                           void** ppvObject) noexcept override {
    return CreateTamrel(pUnkOuter, riid, ppvObject);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) noexcept override {
    if (fLock) {
      server_locks.fetch_add(1);
    } else {
      // A failed compare_exchange_weak reloads held, so the held > 0 test is repeated against the
      // current count. An unlock without a matching lock therefore leaves the count at 0; a
      // negative count would keep DllCanUnloadNow from ever seeing 0 locks.
      long held = server_locks.load();
      while (held > 0 && !server_locks.compare_exchange_weak(held, held - 1)) {
      }
    }
    return S_OK;
  }
};

TamrelFactory tamrel_factory;

}  // namespace

HRESULT CreateTamrel(IUnknown* outer, const IID& iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  // The temporary Ref owns the new object while it is queried, so an object that lacks the
  // requested interface is not leaked.
  return Guarded([&] { return QueryObject(Ref<Object>(MakeRef<Tamrel>()), iid, out); });
}

}  // namespace corvane::automation

extern "C" {

CORVANE_EXPORT HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!IsEqualCLSID(rclsid, CLSID_Tamrel)) return CLASS_E_CLASSNOTAVAILABLE;
  // The factory answers to IUnknown and IClassFactory; a request for another interface ends in
  // E_NOINTERFACE with *ppv null.
  return corvane::automation::tamrel_factory.QueryInterface(riid, ppv);
}

CORVANE_EXPORT HRESULT STDAPICALLTYPE DllCanUnloadNow(void) {
  // Both have to be zero: live objects still need this module's code, and a lock keeps it loaded
  // while no object exists.
  const bool idle =
      corvane::Object::LiveObjects() == 0 && corvane::automation::server_locks.load() == 0;
  return idle ? S_OK : S_FALSE;
}

CORVANE_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer(void) {
  return corvane::automation::RegisterServer();
}

CORVANE_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer(void) {
  return corvane::automation::UnregisterServer();
}

}  // extern "C"
