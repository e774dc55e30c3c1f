/*
 * Presents an Enumerator to clients as an IEnumVARIANT. The position lives in the Enumerator, not
 * in the face: Next, Skip and Reset move it there, and Clone copies it into a second Enumerator
 * over the same collection. FaceOf asks MakeEnumeratorFace for the face when one is first needed.
 */
#include "automation/enumerator.h"

#include "automation/boundary.h"
#include "automation/values.h"

namespace corvane::automation {

namespace {

class EnumeratorFace final : public FaceBase, public IEnumVARIANT, public ICorvaneObject {
 public:
  explicit EnumeratorFace(Enumerator& self) noexcept : FaceBase(self), enumerator_(self) {}

  void* Find(const IID& iid) noexcept override {
    // The class has two IUnknown bases, so the cast settles on one; COM identity needs the same
    // IUnknown pointer each time.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IEnumVARIANT))
      return static_cast<IEnumVARIANT*>(this);
    if (IsEqualIID(iid, IID_ICorvaneObject)) return static_cast<ICorvaneObject*>(this);
    return nullptr;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) noexcept override {
    return QueryFace(riid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return AddRefFace(); }
  ULONG STDMETHODCALLTYPE Release() noexcept override { return self_.Release(); }
  Object* STDMETHODCALLTYPE Self() noexcept override { return &self_; }

  // Hands out up to celt items as VT_DISPATCH; S_FALSE when fewer were left.
  HRESULT STDMETHODCALLTYPE Next(ULONG celt, VARIANT* rgVar,
                                 ULONG* pCeltFetched) noexcept override {
    if (pCeltFetched) *pCeltFetched = 0;
    if (celt == 0) return S_OK;
    if (!rgVar || (!pCeltFetched && celt != 1)) return E_INVALIDARG;
    const auto& items = enumerator_.items();
    ULONG fetched = 0;
    HRESULT hr = Guarded([&] {
      // With three items, Next(2) gives two and S_OK, and the following Next(2) gives one and
      // S_FALSE. An item counts only after ToVariant succeeds, so the rollback below clears just
      // the finished slots.
      while (fetched < celt && enumerator_.next() < items.size()) {
        ToVariant(Variant(items[enumerator_.next()]), rgVar[fetched]);
        ++fetched;
        enumerator_.set_next(enumerator_.next() + 1);
      }
      return S_OK;
    });
    if (FAILED(hr)) {
      // Nothing is handed out from a failed call: give back what was filled.
      for (ULONG i = 0; i < fetched; ++i) VariantClear(&rgVar[i]);
      enumerator_.set_next(enumerator_.next() - fetched);
      return hr;
    }
    if (pCeltFetched) *pCeltFetched = fetched;
    return fetched == celt ? S_OK : S_FALSE;
  }

  HRESULT STDMETHODCALLTYPE Skip(ULONG celt) noexcept override {
    // Comparing with what is left avoids adding celt to the position, a sum that could wrap. At
    // position 3 of 5, Skip(4) stops at 5 with S_FALSE.
    const std::size_t left = enumerator_.items().size() - enumerator_.next();
    if (celt > left) {
      enumerator_.set_next(enumerator_.items().size());
      return S_FALSE;
    }
    enumerator_.set_next(enumerator_.next() + celt);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Reset() noexcept override {
    enumerator_.set_next(0);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** ppEnum) noexcept override {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    return Guarded([&] {
      // The local Ref ends with this call; the reference that QueryObject adds for the client
      // keeps the copy alive.
      auto copy = MakeRef<Enumerator>(enumerator_.owner(), enumerator_.items(), enumerator_.next());
      return QueryObject(copy, IID_IEnumVARIANT, reinterpret_cast<void**>(ppEnum));
    });
  }

 private:
  Enumerator& enumerator_;
};

}  // namespace

std::unique_ptr<FaceBase> MakeEnumeratorFace(Enumerator& enumerator) {
  return std::make_unique<EnumeratorFace>(enumerator);
}

}  // namespace corvane::automation
