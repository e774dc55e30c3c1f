// Initialisation (counted per thread; an apartment is a thread) and task memory.
#include <corvane/comrt.h>

#include <cstdlib>

namespace {

// Tracks initialisation per thread. The count says how many CoUninitialize calls are still owed,
// and the model is chosen by the call that raises it from 0. The state is thread_local, so these
// functions need no lock.
struct ThreadApartment {
  unsigned initialisations = 0;
  DWORD model = COINIT_APARTMENTTHREADED;
};
thread_local ThreadApartment t_apartment;

constexpr DWORD kKnownCoInitFlags =
    COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY;

}  // namespace

extern "C" {

HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
  if (pvReserved != nullptr || (dwCoInit & ~kKnownCoInitFlags) != 0) return E_INVALIDARG;
  const DWORD model = dwCoInit & COINIT_APARTMENTTHREADED;
  ThreadApartment& apartment = t_apartment;
  if (apartment.initialisations == 0) {
    apartment.model = model;
  } else if (apartment.model != model) {
    // A refused call leaves the count alone, so it must not be paired with a CoUninitialize.
    return RPC_E_CHANGED_MODE;
  }
  // S_FALSE is still a success and counts: two calls give S_OK then S_FALSE, and the second
  // CoUninitialize clears the error info.
  return apartment.initialisations++ == 0 ? S_OK : S_FALSE;
}

HRESULT CoInitialize(LPVOID pvReserved) {
  return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

void CoUninitialize(void) {
  ThreadApartment& apartment = t_apartment;
  if (apartment.initialisations == 0) return;
  // Leaving the apartment drops what it still holds.
  if (--apartment.initialisations == 0) SetErrorInfo(0, nullptr);
}

LPVOID CoTaskMemAlloc(SIZE_T cb) {
  // malloc(0) may return null, which a caller would take for exhausted memory.
  return std::malloc(cb == 0 ? 1 : cb);
}

LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
  // With a size of 0 null means freed. With any other size null means failure, and the old block
  // is still the caller's.
  if (cb == 0) {
    std::free(pv);
    return nullptr;
  }
  return std::realloc(pv, cb);
}

void CoTaskMemFree(LPVOID pv) {
  std::free(pv);
}

}  // extern "C"
