#include "automation/face.h"

#include <stdexcept>

#include "automation/enumerator.h"

namespace corvane::automation {

// The dual faces of the published classes (interfaces.cpp); null for any other object.
std::unique_ptr<FaceBase> MakeDualFace(Object& object);

FaceBase& FaceOf(const Object& object) {
  if (auto* face = dynamic_cast<FaceBase*>(object.GetFace())) return *face;
  // Objects live in one apartment, so nothing races to attach a face.
  auto& self = const_cast<Object&>(object);
  std::unique_ptr<FaceBase> face;
  if (auto* enumerator = dynamic_cast<Enumerator*>(&self))
    face = MakeEnumeratorFace(*enumerator);
  else
    face = MakeDualFace(self);
  if (!face) throw std::logic_error("this object has no automation face");
  FaceBase& made = *face;
  object.SetFace(std::move(face));
  return made;
}

HRESULT QueryObject(const Ref<Object>& object, const IID& iid, void** out) {
  *out = nullptr;
  if (!object) return S_OK;
  void* found = FaceOf(*object).Find(iid);
  if (!found) return E_NOINTERFACE;
  object->AddRef();
  *out = found;
  return S_OK;
}

Ref<Object> ObjectBehind(IUnknown* unknown) noexcept {
  if (!unknown) return nullptr;
  void* found = nullptr;
  if (FAILED(unknown->QueryInterface(IID_ICorvaneObject, &found)) || !found) return nullptr;
  auto* ours = static_cast<ICorvaneObject*>(found);
  Ref<Object> object(ours->Self());
  ours->Release();
  return object;
}

}  // namespace corvane::automation
