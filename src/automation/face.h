// Automation faces: the interface pointers an object shows to clients. A face is made on first
// need, owned by its object (Object::SetFace) and shares its count, so the same object always
// yields the same pointer and whatever a client holds keeps the whole object alive.
#pragma once

#include "automation/com_api.h"
#include "platform/runtime/object.h"

namespace corvane::automation {

// The private interface that only our faces answer: it leads from an interface pointer a client
// hands back to the object behind it, without trusting a cast of a foreign pointer.
// {3D6CFBBC-A3A1-4DCB-BAEE-EBBB8DDF2ED4}
inline constexpr IID IID_ICorvaneObject = {
    0x3D6CFBBC, 0xA3A1, 0x4DCB, {0xBA, 0xEE, 0xEB, 0xBB, 0x8D, 0xDF, 0x2E, 0xD4}};

struct ICorvaneObject : public IUnknown {
  virtual Object* STDMETHODCALLTYPE Self() = 0;
};

class FaceBase : public Face {
 public:
  explicit FaceBase(Object& self) noexcept : self_(self) {}
  // The object's interface for `iid`, not AddRef'd; null when it has none.
  virtual void* Find(const IID& iid) noexcept = 0;

 protected:
  // The IUnknown of every face, on the owner's one count; each face's overrides call these.
  HRESULT QueryFace(REFIID riid, void** ppv) noexcept {
    if (!ppv) return E_POINTER;
    *ppv = Find(riid);
    if (!*ppv) return E_NOINTERFACE;
    self_.AddRef();
    return S_OK;
  }
  ULONG AddRefFace() noexcept {
    self_.AddRef();
    return self_.RefCount();
  }

  Object& self_;  // the owner; a face never outlives it
};

// The object's face, made now if it has none yet. Throws std::bad_alloc, or std::logic_error for
// an object that has no published face.
FaceBase& FaceOf(const Object& object);

// Hands out the object's interface for `iid` (AddRef'd) through *out; null for a null object.
// E_NOINTERFACE when the object does not have it.
HRESULT QueryObject(const Ref<Object>& object, const IID& iid, void** out);

// The object behind an interface pointer when it is one of ours, else null.
Ref<Object> ObjectBehind(IUnknown* unknown) noexcept;

}  // namespace corvane::automation
