// SAFEARRAY. Descriptors made here carry a 16-byte header in front, where the element VARTYPE
// lives at offset -4 (FADF_HAVEVARTYPE), as the platform keeps it.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "variant_internal.h"

namespace corvane::com {

// The result 0 means that the type cannot be an array element; SafeArrayAllocDescriptorEx turns it
// into E_INVALIDARG. Strings and interface pointers are stored as pointers, so their cells follow
// the pointer size of the build.
ULONG element_size(VARTYPE vt) noexcept {
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
      return 8;
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH:
      return sizeof(void*);
    case VT_VARIANT:
      return sizeof(VARIANT);
    case VT_DECIMAL:
      return sizeof(DECIMAL);
    default:
      return 0;
  }
}

namespace {

// A multiple of 16 keeps the descriptor behind the header as well aligned as the block from
// calloc.
constexpr size_t kHeader = 16;
// Arrays whose storage belongs to whoever built them: their memory is never freed here.
constexpr USHORT kForeignStorage = FADF_AUTO | FADF_STATIC | FADF_EMBEDDED;
// cLocks is a ULONG, but SafeArrayLock stops at 65,535.
constexpr ULONG kMaxLocks = 0xFFFF;

// These flags, and not the VARTYPE, later decide how release_elements and copy_element treat a
// cell. A type without a flag is plain bytes that own nothing.
USHORT features_for(VARTYPE vt) noexcept {
  switch (vt) {
    case VT_BSTR:
      return FADF_BSTR;
    case VT_UNKNOWN:
      return FADF_UNKNOWN;
    case VT_DISPATCH:
      return FADF_DISPATCH;
    case VT_VARIANT:
      return FADF_VARIANT;
    default:
      return 0;
  }
}

// Valid just for descriptors from allocate_descriptor. Other descriptors have no header in front,
// so the feature flags must be checked before the result is read or freed.
unsigned char* header_of(SAFEARRAY* psa) noexcept {
  return reinterpret_cast<unsigned char*>(psa) - kHeader;
}

// SAFEARRAY already contains one bound, so three dimensions add two more. With cDims 0 the
// subtraction would wrap around, which is why allocate_descriptor rejects 0 first.
size_t descriptor_bytes(UINT cDims) noexcept {
  return kHeader + sizeof(SAFEARRAY) + (cDims - 1) * sizeof(SAFEARRAYBOUND);
}

// Number of elements, or false when the total size would not fit.
bool cell_count(const SAFEARRAY* psa, size_t* count) noexcept {
  size_t n = 1;
  for (USHORT d = 0; d < psa->cDims; ++d) {
    if (__builtin_mul_overflow(n, static_cast<size_t>(psa->rgsabound[d].cElements), &n)) {
      return false;
    }
  }
  size_t bytes;
  // The byte total is only tested here and then dropped. The test lets SafeArrayAllocData multiply
  // count by cbElements again without wrapping around.
  if (__builtin_mul_overflow(n, static_cast<size_t>(psa->cbElements), &bytes)) return false;
  *count = n;
  return true;
}

// Gives up what the cells own but not the memory that holds them. Strings and interface pointers
// are nulled and VARIANTs are cleared on the way, so that storage which outlives the call does not
// keep pointers to released values.
void release_elements(SAFEARRAY* psa) noexcept {
  size_t count;
  if (psa->pvData == nullptr || !cell_count(psa, &count)) return;
  if ((psa->fFeatures & FADF_BSTR) != 0) {
    auto* cells = static_cast<BSTR*>(psa->pvData);
    for (size_t i = 0; i < count; ++i) {
      SysFreeString(cells[i]);
      cells[i] = nullptr;
    }
  } else if ((psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) != 0) {
    auto* cells = static_cast<IUnknown**>(psa->pvData);
    for (size_t i = 0; i < count; ++i) {
      if (IUnknown* object = cells[i]) {
        // The cell is emptied before Release, because Release can run the object's own code, which
        // may look at this array again.
        cells[i] = nullptr;
        object->Release();
      }
    }
  } else if ((psa->fFeatures & FADF_VARIANT) != 0) {
    auto* cells = static_cast<VARIANT*>(psa->pvData);
    for (size_t i = 0; i < count; ++i) VariantClear(&cells[i]);
  }
}

// Copies one element with the ownership rules of its type; dest holds no owned value.
HRESULT copy_element(USHORT features, ULONG size, void* dest, const void* src) noexcept {
  if ((features & FADF_BSTR) != 0) {
    const BSTR from = *static_cast<const BSTR*>(src);
    BSTR copy = nullptr;
    if (from != nullptr) {
      // Copying by byte length keeps embedded null characters and an odd last byte. A null string
      // stays null instead of turning into an empty one.
      copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(from), SysStringByteLen(from));
      if (copy == nullptr) return E_OUTOFMEMORY;
    }
    *static_cast<BSTR*>(dest) = copy;
  } else if ((features & (FADF_UNKNOWN | FADF_DISPATCH)) != 0) {
    IUnknown* object = *static_cast<IUnknown* const*>(src);
    if (object != nullptr) object->AddRef();
    *static_cast<IUnknown**>(dest) = object;
  } else if ((features & FADF_VARIANT) != 0) {
    auto* target = static_cast<VARIANT*>(dest);
    // VariantCopy clears its destination first, so raw bytes in dest would be taken for a type and
    // a value to free.
    VariantInit(target);
    return VariantCopy(target, static_cast<const VARIANT*>(src));
  } else {
    std::memcpy(dest, src, size);
  }
  return S_OK;
}

HRESULT allocate_descriptor(UINT cDims, SAFEARRAY** ppsaOut) noexcept {
  if (ppsaOut == nullptr) return E_POINTER;
  *ppsaOut = nullptr;
  // cDims is stored in a USHORT, so a larger count would be cut off.
  if (cDims == 0 || cDims > 0xFFFF) return E_INVALIDARG;
  // Zeroed memory is the starting state that the other functions count on: no locks, no data, no
  // feature flags and an empty header.
  auto* block = static_cast<unsigned char*>(std::calloc(1, descriptor_bytes(cDims)));
  if (block == nullptr) return E_OUTOFMEMORY;
  auto* psa = reinterpret_cast<SAFEARRAY*>(block + kHeader);
  psa->cDims = static_cast<USHORT>(cDims);
  *ppsaOut = psa;
  return S_OK;
}

}  // namespace
}  // namespace corvane::com

using namespace corvane::com;

extern "C" {

// cbElements and fFeatures stay zero here. The caller must fill them in, along with the bounds,
// before SafeArrayAllocData can work out a size.
HRESULT SafeArrayAllocDescriptor(UINT cDims, SAFEARRAY** ppsaOut) {
  return allocate_descriptor(cDims, ppsaOut);
}

HRESULT SafeArrayAllocDescriptorEx(VARTYPE vt, UINT cDims, SAFEARRAY** ppsaOut) {
  const ULONG size = element_size(vt);
  if (size == 0) {
    // The output is nulled on this path too, as allocate_descriptor does on its own failures.
    if (ppsaOut != nullptr) *ppsaOut = nullptr;
    return E_INVALIDARG;
  }
  const HRESULT hr = allocate_descriptor(cDims, ppsaOut);
  if (FAILED(hr)) return hr;
  SAFEARRAY* psa = *ppsaOut;
  psa->cbElements = size;
  psa->fFeatures = static_cast<USHORT>(FADF_HAVEVARTYPE | features_for(vt));
  // Widened to a DWORD because the slot in front of the descriptor is four bytes;
  // SafeArrayGetVartype reads the same four bytes back.
  const DWORD stored = vt;
  std::memcpy(reinterpret_cast<unsigned char*>(psa) - sizeof stored, &stored, sizeof stored);
  return S_OK;
}

// Needs cbElements and the bounds to be set. It stores a new pointer in pvData without looking at
// the old one, so it is meant for a descriptor that has no data yet.
HRESULT SafeArrayAllocData(SAFEARRAY* psa) {
  if (psa == nullptr) return E_INVALIDARG;
  size_t count;
  if (!cell_count(psa, &count)) return E_OUTOFMEMORY;
  const size_t bytes = count * psa->cbElements;
  // An array without elements still gets one byte, because calloc may return null for size 0 and
  // null has to mean failure here. The zero fill makes each cell a null pointer, a zero number or
  // a VT_EMPTY variant.
  psa->pvData = std::calloc(1, bytes == 0 ? 1 : bytes);
  return psa->pvData == nullptr ? E_OUTOFMEMORY : S_OK;
}

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound) {
  if (rgsabound == nullptr) return nullptr;
  SAFEARRAY* psa;
  if (FAILED(SafeArrayAllocDescriptorEx(vt, cDims, &psa))) return nullptr;
  // The caller lists dimension 1 first, but the descriptor stores it last. Bounds of 2 and 3
  // elements end up as rgsabound[1] = 2 and rgsabound[0] = 3.
  for (UINT d = 0; d < cDims; ++d) psa->rgsabound[cDims - 1 - d] = rgsabound[d];
  if (FAILED(SafeArrayAllocData(psa))) {
    SafeArrayDestroyDescriptor(psa);
    return nullptr;
  }
  return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
  SAFEARRAYBOUND bound{cElements, lLbound};
  return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroyData(SAFEARRAY* psa) {
  if (psa == nullptr) return E_INVALIDARG;
  if (psa->cLocks != 0) return DISP_E_ARRAYISLOCKED;
  // Elements are released even when the storage is foreign. In that case pvData stays set and
  // points to emptied cells.
  release_elements(psa);
  if ((psa->fFeatures & kForeignStorage) == 0) {
    std::free(psa->pvData);
    psa->pvData = nullptr;
  }
  return S_OK;
}

HRESULT SafeArrayDestroyDescriptor(SAFEARRAY* psa) {
  if (psa == nullptr) return E_INVALIDARG;
  if (psa->cLocks != 0) return DISP_E_ARRAYISLOCKED;
  // The block from calloc starts at the header, so that address must be freed and not psa. pvData
  // is not touched; SafeArrayDestroyData has to run first.
  if ((psa->fFeatures & kForeignStorage) == 0) std::free(header_of(psa));
  return S_OK;
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
  if (psa == nullptr) return S_OK;
  // Tested before anything is released, so a locked array is refused whole and stays usable.
  if (psa->cLocks != 0) return DISP_E_ARRAYISLOCKED;
  SafeArrayDestroyData(psa);
  return SafeArrayDestroyDescriptor(psa);
}

UINT SafeArrayGetDim(SAFEARRAY* psa) {
  return psa == nullptr ? 0 : psa->cDims;
}

UINT SafeArrayGetElemsize(SAFEARRAY* psa) {
  return psa == nullptr ? 0 : psa->cbElements;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
  if (psa == nullptr || plLbound == nullptr) return E_INVALIDARG;
  // Dimensions count from 1 and are stored in reverse: with cDims 2, dimension 1 is rgsabound[1]
  // and dimension 2 is rgsabound[0].
  if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
  *plLbound = psa->rgsabound[psa->cDims - nDim].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
  if (psa == nullptr || plUbound == nullptr) return E_INVALIDARG;
  if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
  // The sum below is done in 64 bits so that it cannot overflow on the way. A lower bound of 1
  // with 5 elements gives 5; a lower bound of 0 with no elements gives -1, one below the lower
  // bound.
  const SAFEARRAYBOUND& bound = psa->rgsabound[psa->cDims - nDim];
  *plUbound = static_cast<LONG>(static_cast<int64_t>(bound.lLbound) + bound.cElements - 1);
  return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
  if (psa == nullptr || pvt == nullptr) return E_INVALIDARG;
  // The order of the tests matters. FADF_HAVEIID comes before FADF_HAVEVARTYPE, so the header is
  // read as a type only when no interface ID is flagged. The plain ownership flags come last, for
  // descriptors that store no type.
  const USHORT f = psa->fFeatures;
  if ((f & FADF_RECORD) != 0) {
    *pvt = VT_RECORD;
  } else if ((f & FADF_HAVEIID) != 0) {
    *pvt = (f & FADF_DISPATCH) != 0 ? VT_DISPATCH : VT_UNKNOWN;
  } else if ((f & FADF_HAVEVARTYPE) != 0) {
    DWORD stored;
    std::memcpy(&stored, reinterpret_cast<unsigned char*>(psa) - sizeof stored, sizeof stored);
    *pvt = static_cast<VARTYPE>(stored);
  } else if ((f & FADF_BSTR) != 0) {
    *pvt = VT_BSTR;
  } else if ((f & FADF_UNKNOWN) != 0) {
    *pvt = VT_UNKNOWN;
  } else if ((f & FADF_DISPATCH) != 0) {
    *pvt = VT_DISPATCH;
  } else if ((f & FADF_VARIANT) != 0) {
    *pvt = VT_VARIANT;
  } else {
    *pvt = VT_EMPTY;
    return E_INVALIDARG;
  }
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa) {
  if (psa == nullptr) return E_INVALIDARG;
  std::atomic_ref<ULONG> locks(psa->cLocks);
  ULONG seen = locks.load();
  // A failed exchange reloads seen, so the limit is tested again against the current count on each
  // round.
  do {
    if (seen >= kMaxLocks) return E_UNEXPECTED;
  } while (!locks.compare_exchange_weak(seen, seen + 1));
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
  if (psa == nullptr) return E_INVALIDARG;
  std::atomic_ref<ULONG> locks(psa->cLocks);
  ULONG seen = locks.load();
  do {
    // Tested inside the loop, because another thread may release the last lock between the load
    // and the exchange; subtracting from 0 would wrap around to a huge count.
    if (seen == 0) return E_UNEXPECTED;
  } while (!locks.compare_exchange_weak(seen, seen - 1));
  return S_OK;
}

// Each success adds a lock that SafeArrayUnaccessData must take back. Until then the destroy
// functions answer DISP_E_ARRAYISLOCKED. If the lock fails, the caller gets a null pointer.
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
  if (psa == nullptr || ppvData == nullptr) return E_INVALIDARG;
  const HRESULT hr = SafeArrayLock(psa);
  *ppvData = SUCCEEDED(hr) ? psa->pvData : nullptr;
  return hr;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) {
  return SafeArrayUnlock(psa);
}

// Takes no lock: the pointer is good only as long as the caller keeps the data alive.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* rgIndices, void** ppvData) {
  if (psa == nullptr || rgIndices == nullptr || ppvData == nullptr) return E_INVALIDARG;
  if (psa->pvData == nullptr) return E_UNEXPECTED;
  // rgIndices[0] is dimension 1 (stored last in rgsabound), the one that varies fastest.
  size_t cell = 0;
  // The stride is the product of the sizes of the dimensions already handled. With 2 by 3 elements
  // and lower bounds of 0, the indices (1, 2) give 1 * 1 + 2 * 2 = cell 5, the last of six.
  size_t stride = 1;
  for (USHORT d = 0; d < psa->cDims; ++d) {
    const SAFEARRAYBOUND& bound = psa->rgsabound[psa->cDims - 1 - d];
    // Taken in 64 bits, since the distance between two LONG values may not fit in a LONG.
    const int64_t offset = static_cast<int64_t>(rgIndices[d]) - bound.lLbound;
    if (offset < 0 || offset >= static_cast<int64_t>(bound.cElements)) return DISP_E_BADINDEX;
    cell += static_cast<size_t>(offset) * stride;
    stride *= bound.cElements;
  }
  *ppvData = static_cast<unsigned char*>(psa->pvData) + cell * psa->cbElements;
  return S_OK;
}

// The caller owns the copy placed in pv and must free, release or clear it. What pv held before is
// overwritten without being released.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
  if (pv == nullptr) return E_INVALIDARG;
  void* cell;
  HRESULT hr = SafeArrayPtrOfIndex(psa, rgIndices, &cell);
  if (FAILED(hr)) return hr;
  // The lock makes the destroy functions refuse the array while the element is copied.
  if (FAILED(hr = SafeArrayLock(psa))) return hr;
  hr = copy_element(psa->fFeatures, psa->cbElements, pv, cell);
  SafeArrayUnlock(psa);
  return hr;
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
  void* cell;
  HRESULT hr = SafeArrayPtrOfIndex(psa, rgIndices, &cell);
  if (FAILED(hr)) return hr;
  const USHORT f = psa->fFeatures;
  // For strings and interfaces pv is the value itself and not its address, so null is a legal
  // element there. For the other types pv points to the value and cannot be null.
  if (pv == nullptr && (f & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH)) == 0) return E_INVALIDARG;
  if (FAILED(hr = SafeArrayLock(psa))) return hr;
  if ((f & FADF_BSTR) != 0) {
    const auto from = static_cast<BSTR>(pv);
    BSTR copy = nullptr;
    if (from != nullptr) {
      copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(from), SysStringByteLen(from));
      if (copy == nullptr) hr = E_OUTOFMEMORY;
    }
    // The old string is freed only once its replacement exists, so running out of memory leaves
    // the cell as it was.
    if (SUCCEEDED(hr)) {
      SysFreeString(*static_cast<BSTR*>(cell));
      *static_cast<BSTR*>(cell) = copy;
    }
  } else if ((f & (FADF_UNKNOWN | FADF_DISPATCH)) != 0) {
    auto* object = static_cast<IUnknown*>(pv);
    // The new reference is taken before the old one is given up. If the same object is stored
    // again and the cell holds its last reference, the other order would destroy it.
    if (object != nullptr) object->AddRef();
    IUnknown* old = *static_cast<IUnknown**>(cell);
    *static_cast<IUnknown**>(cell) = object;
    if (old != nullptr) old->Release();
  } else if ((f & FADF_VARIANT) != 0) {
    hr = VariantCopy(static_cast<VARIANT*>(cell), static_cast<const VARIANT*>(pv));
  } else {
    std::memcpy(cell, pv, psa->cbElements);
  }
  SafeArrayUnlock(psa);
  return hr;
}

// A null source counts as success and gives a null copy. For a real source the copy owns its own
// descriptor, data and elements, and starts without locks.
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
  if (ppsaOut == nullptr) return E_INVALIDARG;
  *ppsaOut = nullptr;
  if (psa == nullptr) return S_OK;
  size_t count;
  if (!cell_count(psa, &count)) return E_OUTOFMEMORY;
  SAFEARRAY* copy;
  HRESULT hr = allocate_descriptor(psa->cDims, &copy);
  if (FAILED(hr)) return hr;
  // The copy lives in memory from calloc. If it kept the foreign-storage flags, the destroy
  // functions would never free it.
  copy->fFeatures = static_cast<USHORT>(psa->fFeatures & ~kForeignStorage);
  copy->cbElements = psa->cbElements;
  std::memcpy(copy->rgsabound, psa->rgsabound, psa->cDims * sizeof(SAFEARRAYBOUND));
  if ((psa->fFeatures & FADF_HAVEIID) != 0) {
    // With an interface ID flagged the whole header is copied; otherwise just the four bytes that
    // hold the VARTYPE.
    std::memcpy(header_of(copy), header_of(psa), kHeader);
  } else if ((psa->fFeatures & FADF_HAVEVARTYPE) != 0) {
    std::memcpy(header_of(copy) + kHeader - sizeof(DWORD), header_of(psa) + kHeader - sizeof(DWORD),
                sizeof(DWORD));
  }
  // A descriptor without data gives a copy without data, not a failure.
  if (psa->pvData != nullptr) {
    if (FAILED(hr = SafeArrayAllocData(copy))) {
      SafeArrayDestroyDescriptor(copy);
      return hr;
    }
    const auto* from = static_cast<const unsigned char*>(psa->pvData);
    auto* to = static_cast<unsigned char*>(copy->pvData);
    for (size_t i = 0; i < count && SUCCEEDED(hr); ++i) {
      hr = copy_element(psa->fFeatures, psa->cbElements, to + i * psa->cbElements,
                        from + i * psa->cbElements);
    }
    if (FAILED(hr)) {
      SafeArrayDestroy(copy);  // the cells not reached are still zero, which destroys cleanly
      return hr;
    }
  }
  *ppsaOut = copy;
  return S_OK;
}

}  // extern "C"
