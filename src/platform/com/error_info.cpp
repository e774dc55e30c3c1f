// Error objects and the thread's current one.
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "boundary.h"
#include "utf.h"

namespace corvane::com {
namespace {

// Carries an error's texts between the code that fails and the code that asks why. An object
// starts with one reference owned by its creator, is filled through ICreateErrorInfo and read
// through IErrorInfo. SetErrorInfo makes it the thread's current one by taking a further
// reference, and GetErrorInfo hands that reference out and empties the slot. Other threads may
// hold the same object, so its count is atomic and its fields are read and written under a mutex.
class ErrorObject final : public IErrorInfo, public ICreateErrorInfo {
 public:
  // IUnknown (shared by both faces)
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    // IUnknown is a base of both interfaces, so one face must be picked for it. It has to be the
    // same one each time, because COM callers compare IUnknown pointers to tell whether two
    // objects are one.
    if (riid == IID_IUnknown || riid == IID_IErrorInfo) {
      *ppv = static_cast<IErrorInfo*>(this);
    } else if (riid == IID_ICreateErrorInfo) {
      *ppv = static_cast<ICreateErrorInfo*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is copied to a local because the object may be gone by the time it is returned.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  // IErrorInfo
  HRESULT STDMETHODCALLTYPE GetGUID(GUID* pGUID) override {
    if (pGUID == nullptr) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    *pGUID = guid_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSource(BSTR* out) override { return get(source_, out); }
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR* out) override { return get(description_, out); }
  HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* out) override { return get(help_file_, out); }
  HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* out) override {
    if (out == nullptr) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    *out = help_context_;
    return S_OK;
  }

  // ICreateErrorInfo
  HRESULT STDMETHODCALLTYPE SetGUID(REFGUID rguid) override {
    std::lock_guard lock(mutex_);
    guid_ = rguid;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR text) override { return set(source_, text); }
  HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR text) override {
    return set(description_, text);
  }
  HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR text) override { return set(help_file_, text); }
  HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD context) override {
    std::lock_guard lock(mutex_);
    help_context_ = context;
    return S_OK;
  }

 private:
  using Text = std::optional<std::u16string>;  // nullopt: never set, handed out as a NULL BSTR

  // Hands out a fresh copy that the caller frees with SysFreeString. A field never set gives S_OK
  // with a null BSTR, while a null BSTR for a set field means that memory ran out.
  HRESULT get(const Text& field, BSTR* out) {
    if (out == nullptr) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    *out = nullptr;
    if (!field) return S_OK;
    *out = SysAllocStringLen(field->data(), static_cast<UINT>(field->size()));
    return *out == nullptr ? E_OUTOFMEMORY : S_OK;
  }
  HRESULT set(Text& field, const OLECHAR* text) {
    // Copying the text can throw, and guarded keeps that from crossing the interface.
    return guarded([&] {
      std::lock_guard lock(mutex_);
      // Null puts the field back to never set, which differs from setting an empty text.
      if (text == nullptr) {
        field.reset();
      } else {
        field.emplace(text);
      }
      return S_OK;
    });
  }

  std::atomic<ULONG> references_{1};
  std::mutex mutex_;
  GUID guid_{};
  Text source_;
  Text description_;
  Text help_file_;
  DWORD help_context_ = 0;
};

// The thread's current error object; whatever a thread leaves behind is released when it ends.
struct ThreadErrorSlot {
  // The slot owns one reference to this object.
  IErrorInfo* current = nullptr;
  ~ThreadErrorSlot() {
    if (current != nullptr) current->Release();
  }
};
thread_local ThreadErrorSlot t_error;

}  // namespace

void set_error_description(const std::string& description) noexcept {
  try {
    auto* object = new ErrorObject;
    std::u16string text = to_utf16(description);
    // The cast only satisfies the parameter type; SetSource copies the text and does not write to
    // it.
    object->SetSource(const_cast<LPOLESTR>(u"comrt"));
    object->SetDescription(text.data());
    SetErrorInfo(0, static_cast<IErrorInfo*>(object));
    // The count goes from 1 to 2 in SetErrorInfo and back to 1 here, which leaves the slot as the
    // only owner.
    object->Release();
  } catch (...) {
    // Out of memory while describing a failure: the HRESULT still reaches the caller.
  }
}

}  // namespace corvane::com

using namespace corvane::com;

extern "C" {

HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo) {
  if (dwReserved != 0) return E_INVALIDARG;
  // Taken before the old object is released, so setting the object that is already current cannot
  // destroy it.
  if (perrinfo != nullptr) perrinfo->AddRef();
  IErrorInfo* old = t_error.current;
  t_error.current = perrinfo;
  // Released last, when the slot already holds the new object, so a destructor that calls back in
  // does not find the old pointer.
  if (old != nullptr) old->Release();
  return S_OK;
}

HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo) {
  if (pperrinfo == nullptr) return E_INVALIDARG;
  *pperrinfo = nullptr;
  if (dwReserved != 0) return E_INVALIDARG;
  *pperrinfo = t_error.current;
  // The slot's reference passes to the caller, so there is no AddRef here. A second call in a row
  // returns S_FALSE and null.
  t_error.current = nullptr;
  return *pperrinfo == nullptr ? S_FALSE : S_OK;
}

HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo) {
  if (pperrinfo == nullptr) return E_INVALIDARG;
  *pperrinfo = nullptr;
  // The caller receives the object's first reference. The object is not yet current: that takes a
  // SetErrorInfo call with its IErrorInfo face.
  return guarded([&] {
    *pperrinfo = static_cast<ICreateErrorInfo*>(new ErrorObject);
    return S_OK;
  });
}

}  // extern "C"
