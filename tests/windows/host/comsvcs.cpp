// Test-only comsvcs.dll, loaded as a native override: GetObjectContext hands out the context
// that the page host set for the calling thread, and "no context" everywhere else. Wine's own
// GetObjectContext is an unimplemented stub that ends the process.
#include <unknwn.h>
#include <windows.h>

namespace {
thread_local IUnknown* current_context = nullptr;
}

extern "C" HRESULT WINAPI GetObjectContext(IUnknown** context) {
  if (!context) return E_POINTER;
  *context = current_context;
  if (!current_context) return CONTEXT_E_NOCONTEXT;
  current_context->AddRef();
  return S_OK;
}

// Called by the page host around a page (and by pages that want to run without a context).
extern "C" void WINAPI CorvaneTestSetObjectContext(IUnknown* context) {
  if (context) context->AddRef();
  if (current_context) current_context->Release();
  current_context = context;
}
