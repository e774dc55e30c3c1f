/*
 * Serves type information for the automation library from the tables behind Describe, Interfaces,
 * Library and StatusEnum, building the COM descriptions on request. A TypeLib maps a position,
 * GUID or name to a kind and an interface id and creates a TypeInfo for that pair; the TypeInfo
 * reads the same tables to answer about members, constants and documentation. Each TypeInfo holds
 * a reference to its library, while the library keeps none to its TypeInfos, so there is no cycle.
 * Attributes and descriptions are allocated per call and have to go back through the matching
 * Release method.
 */
#include "automation/type_info.h"

#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "automation/boundary.h"
#include "automation/dispatch.h"
#include "automation/server.h"
#include "automation/values.h"

namespace corvane::automation {

namespace {

// What one ITypeInfo describes.
enum class TypeKind : std::uint8_t {
  Dispatch,      // an interface as a dispinterface (what the library lists for a dual interface)
  Vtable,        // the same interface as its vtable (TKIND_INTERFACE, dual)
  CoClass,       // the class whose default interface it is
  Enum,          // TamrelStatus
  BaseDispatch,  // IDispatch, imported from stdole2: described by name and GUID only
};

// Reference handles: the kind in the high byte, the interface in the low one.
constexpr HREFTYPE RefOf(TypeKind kind, InterfaceId id = InterfaceId::Tamrel) {
  // Adding 1 to the kind keeps 0 from being a valid handle. The class of interface 3 becomes (2 +
  // 1) << 8 | 3 = 0x303, which FromRef splits back into kind 2 and id 3. An interface id has to
  // fit in the low byte.
  return (static_cast<HREFTYPE>(kind) + 1) << 8 | static_cast<HREFTYPE>(id);
}
std::optional<std::pair<TypeKind, InterfaceId>> FromRef(HREFTYPE ref) {
  // HREFTYPE is unsigned, so a handle below 0x100 wraps here to a huge kind and fails the range
  // check that follows. That check also relies on BaseDispatch staying the last enumerator.
  const HREFTYPE kind = (ref >> 8) - 1;
  const HREFTYPE id = ref & 0xFF;
  if (kind > static_cast<HREFTYPE>(TypeKind::BaseDispatch) || id >= kInterfaceCount ||
      ref >> 16 != 0)
    return std::nullopt;
  return std::pair{static_cast<TypeKind>(kind), static_cast<InterfaceId>(id)};
}

// The library's entries: for each interface, its dispatch view then its class; the enumeration
// last.
constexpr UINT kLibraryEntries = 2 * kInterfaceCount + 1;
// With N interfaces the pairs fill positions 0 to 2N - 1, so the enumeration sits at 2N. Interface
// 2, for example, has its dispatch view at 4 and its class at 5.
constexpr UINT kEnumIndex = 2 * kInterfaceCount;

// Enumeration constants have no DISPID of their own; they are numbered from here.
constexpr MEMBERID kFirstConstantId = 0x40000000;

constexpr WORD kInterfaceFlags = TYPEFLAG_FHIDDEN | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE |
                                 TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;
// The three IUnknown slots and four IDispatch slots that come before a dual interface's own
// members.
constexpr WORD kDispatchSlots = 7;
constexpr WORD kPointerSize = sizeof(void*);
// The library describes the vtables of this very module, so its target is the module's own.
constexpr SYSKIND kSysKind = kPointerSize == 8 ? SYS_WIN64 : SYS_WIN32;

void SetBstr(BSTR* out, std::u16string_view text) {
  // A null out means that the caller did not ask for this string. An empty text becomes a null
  // BSTR, which automation treats as an empty string. If ToBstr throws, *out keeps its former
  // value.
  if (out) *out = text.empty() ? nullptr : ToBstr(text);
}

class TypeLib;

// One view of one described type, fixed at construction by kind_ and id_. It holds no copy of the
// tables, so its methods check whether the kind supports the question and then look the answer up.
class TypeInfo final : public Object, public ITypeInfo {
 public:
  TypeInfo(Ref<TypeLib> lib, TypeKind kind, InterfaceId id) noexcept
      : lib_(std::move(lib)), kind_(kind), id_(id) {}

  static HRESULT Make(const Ref<TypeLib>& lib, TypeKind kind, InterfaceId id, ITypeInfo** out) {
    auto info = MakeRef<TypeInfo>(lib, kind, id);
    // The local Ref drops its reference on return, so this extra one is what the caller receives
    // and has to release.
    info->AddRef();
    *out = info.get();
    return S_OK;
  }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) noexcept override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_ITypeInfo)) return E_NOINTERFACE;
    AddRef();
    *ppv = static_cast<ITypeInfo*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept override {
    Object::AddRef();
    return RefCount();
  }
  ULONG STDMETHODCALLTYPE Release() noexcept override { return Object::Release(); }

  // ITypeInfo
  HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** ppTypeAttr) noexcept override;
  HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** ppTComp) noexcept override {
    if (ppTComp) *ppTComp = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) noexcept override;
  HRESULT STDMETHODCALLTYPE GetVarDesc(UINT index, VARDESC** ppVarDesc) noexcept override;
  HRESULT STDMETHODCALLTYPE GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames,
                                     UINT* pcNames) noexcept override;
  HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) noexcept override;
  HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT index, INT* pImplTypeFlags) noexcept override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames,
                                          MEMBERID* pMemId) noexcept override;
  HRESULT STDMETHODCALLTYPE Invoke(PVOID pvInstance, MEMBERID memid, WORD wFlags,
                                   DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                   EXCEPINFO* pExcepInfo, UINT* puArgErr) noexcept override;
  HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString,
                                             DWORD* pdwHelpContext,
                                             BSTR* pBstrHelpFile) noexcept override;
  HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID, INVOKEKIND, BSTR* pBstrDllName, BSTR* pBstrName,
                                        WORD* pwOrdinal) noexcept override {
    if (pBstrDllName) *pBstrDllName = nullptr;
    if (pBstrName) *pBstrName = nullptr;
    if (pwOrdinal) *pwOrdinal = 0;
    return E_NOTIMPL;  // nothing here lives in a DLL module description
  }
  HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE hRefType,
                                           ITypeInfo** ppTInfo) noexcept override;
  HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID, INVOKEKIND, PVOID* ppv) noexcept override {
    if (ppv) *ppv = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid,
                                           PVOID* ppvObj) noexcept override;
  HRESULT STDMETHODCALLTYPE GetMops(MEMBERID, BSTR* pBstrMops) noexcept override {
    if (!pBstrMops) return E_POINTER;
    *pBstrMops = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) noexcept override;
  void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* pTypeAttr) noexcept override {
    // Pairs with the new in GetTypeAttr; the structure points to nothing that would need freeing
    // separately.
    delete pTypeAttr;
  }
  void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC* pFuncDesc) noexcept override;
  void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC* pVarDesc) noexcept override;

  // The position of this type in the library, for GetContainingTypeLib.
  std::optional<UINT> LibraryIndex() const noexcept {
    // Has to stay the inverse of TypeLib::Entry. Both views of an interface report the same
    // position because the library lists only the dispatch view; the vtable view is reached
    // through GetRefTypeOfImplType.
    switch (kind_) {
      case TypeKind::Dispatch:
      case TypeKind::Vtable:
        return 2 * static_cast<UINT>(id_);
      case TypeKind::CoClass:
        return 2 * static_cast<UINT>(id_) + 1;
      case TypeKind::Enum:
        return kEnumIndex;
      case TypeKind::BaseDispatch:
        return std::nullopt;
    }
    return std::nullopt;
  }

 private:
  bool IsInterface() const noexcept {
    return kind_ == TypeKind::Dispatch || kind_ == TypeKind::Vtable;
  }
  const InterfaceInfo& Info() const noexcept { return Describe(id_); }
  // The first member (in slot order) with this DISPID, as GetNames and GetDocumentation read it.
  const MemberInfo* MemberById(MEMBERID memid) const noexcept {
    if (!IsInterface()) return nullptr;
    for (const MemberInfo& m : Info().members)
      if (m.dispid == memid) return &m;
    return nullptr;
  }
  const EnumConstant* ConstantById(MEMBERID memid) const noexcept {
    if (kind_ != TypeKind::Enum) return nullptr;
    const auto constants = StatusEnum().constants;
    // 0x40000002 becomes index 2. MEMBERID is signed, so MEMBERID_NIL (-1) and ordinary DISPIDs
    // below the first constant come out negative and are refused before the unsigned comparison.
    const MEMBERID i = memid - kFirstConstantId;
    if (i < 0 || static_cast<std::size_t>(i) >= constants.size()) return nullptr;
    return &constants[static_cast<std::size_t>(i)];
  }

  // Keeps the library alive for as long as this type is held, even if the caller has released the
  // library itself.
  Ref<TypeLib> lib_;
  TypeKind kind_;
  InterfaceId id_;
};

// Holds no state besides its reference count. The answers come from the shared tables, so separate
// TypeLib objects say the same and differ only in pointer identity.
class TypeLib final : public Object, public ITypeLib {
 public:
  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) noexcept override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_ITypeLib)) return E_NOINTERFACE;
    AddRef();
    *ppv = static_cast<ITypeLib*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept override {
    Object::AddRef();
    return RefCount();
  }
  ULONG STDMETHODCALLTYPE Release() noexcept override { return Object::Release(); }

  // ITypeLib
  UINT STDMETHODCALLTYPE GetTypeInfoCount() noexcept override { return kLibraryEntries; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** ppTInfo) noexcept override {
    if (!ppTInfo) return E_POINTER;
    *ppTInfo = nullptr;
    const auto entry = Entry(index);
    if (!entry) return TYPE_E_ELEMENTNOTFOUND;
    return Guarded(
        [&] { return TypeInfo::Make(Ref<TypeLib>(this), entry->first, entry->second, ppTInfo); });
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND* pTKind) noexcept override {
    if (!pTKind) return E_POINTER;
    // Entry yields only dispatch views, classes and the enumeration, which is why whatever is
    // neither of the first two is reported as TKIND_ENUM.
    const auto entry = Entry(index);
    if (!entry) return TYPE_E_ELEMENTNOTFOUND;
    *pTKind = entry->first == TypeKind::Dispatch  ? TKIND_DISPATCH
              : entry->first == TypeKind::CoClass ? TKIND_COCLASS
                                                  : TKIND_ENUM;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) noexcept override {
    if (!ppTinfo) return E_POINTER;
    *ppTinfo = nullptr;
    // An interface's IID leads to its dispatch view and its CLSID to its class. The enumeration
    // cannot be found this way, as GetTypeAttr reports GUID_NULL for it. Both pointers are
    // dereferenced for each interface visited, so a class that is not creatable needs a CLSID too.
    for (const InterfaceInfo& iface : Interfaces()) {
      std::optional<TypeKind> kind;
      if (IsEqualGUID(guid, *iface.iid)) kind = TypeKind::Dispatch;
      if (IsEqualGUID(guid, *iface.clsid)) kind = TypeKind::CoClass;
      if (kind)
        return Guarded(
            [&] { return TypeInfo::Make(Ref<TypeLib>(this), *kind, iface.id, ppTinfo); });
    }
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** ppTLibAttr) noexcept override {
    if (!ppTLibAttr) return E_POINTER;
    const LibraryInfo& lib = Library();
    *ppTLibAttr =
        new (std::nothrow) TLIBATTR{*lib.libid, lib.lcid, kSysKind, lib.major, lib.minor, 0};
    return *ppTLibAttr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** ppTComp) noexcept override {
    if (ppTComp) *ppTComp = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString,
                                             DWORD* pdwHelpContext,
                                             BSTR* pBstrHelpFile) noexcept override {
    // -1 asks about the library itself. Any other negative index turns into a huge UINT below,
    // which GetTypeInfo refuses as not found.
    if (index == -1) {
      const LibraryInfo& lib = Library();
      return Guarded([&] {
        if (pdwHelpContext) *pdwHelpContext = 0;
        SetBstr(pBstrHelpFile, {});
        SetBstr(pBstrName, lib.name);
        SetBstr(pBstrDocString, lib.help);
        return S_OK;
      });
    }
    ITypeInfo* info = nullptr;
    HRESULT hr = GetTypeInfo(static_cast<UINT>(index), &info);
    if (FAILED(hr)) return hr;
    hr = info->GetDocumentation(MEMBERID_NIL, pBstrName, pBstrDocString, pdwHelpContext,
                                pBstrHelpFile);
    info->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE IsName(LPOLESTR szNameBuf, ULONG, BOOL* pfName) noexcept override {
    if (!szNameBuf || !pfName) return E_INVALIDARG;
    std::u16string_view name(reinterpret_cast<const char16_t*>(szNameBuf));
    // The copy below overwrites found.size() units in place and leaves the terminator alone, so it
    // depends on SameName accepting only names of equal length.
    std::u16string_view found = FindAnyName(name);
    *pfName = found.empty() ? FALSE : TRUE;
    // The name goes back spelled as the library spells it.
    if (!found.empty()) std::memcpy(szNameBuf, found.data(), found.size() * sizeof(char16_t));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE FindName(LPOLESTR szNameBuf, ULONG, ITypeInfo** ppTInfo,
                                     MEMBERID* rgMemId, USHORT* pcFound) noexcept override;
  void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* pTLibAttr) noexcept override {
    delete pTLibAttr;
  }

  static std::optional<std::pair<TypeKind, InterfaceId>> Entry(UINT index) noexcept {
    // The interface id in this pair is only a filler, since the enumeration is read from
    // StatusEnum(). The indexes before it split by parity: 5 gives the class of interface 2.
    if (index == kEnumIndex) return std::pair{TypeKind::Enum, InterfaceId::Tamrel};
    if (index >= kEnumIndex) return std::nullopt;
    return std::pair{index % 2 == 0 ? TypeKind::Dispatch : TypeKind::CoClass,
                     static_cast<InterfaceId>(index / 2)};
  }

 private:
  // Any name the library holds (types, members, parameters, constants), as the library spells
  // it; empty when it holds none.
  static std::u16string_view FindAnyName(std::u16string_view name) noexcept {
    const LibraryInfo& lib = Library();
    if (SameName(lib.name, name)) return lib.name;
    for (const InterfaceInfo& iface : Interfaces()) {
      if (SameName(iface.name, name)) return iface.name;
      if (SameName(iface.class_name, name)) return iface.class_name;
      for (const MemberInfo& m : iface.members) {
        if (SameName(m.name, name)) return m.name;
        if (m.param.type != ValueType::Void && SameName(m.param.name, name)) return m.param.name;
      }
    }
    const EnumInfo& status = StatusEnum();
    if (SameName(status.name, name)) return status.name;
    for (const EnumConstant& c : status.constants)
      if (SameName(c.name, name)) return c.name;
    return {};
  }
};

// ------------------------------------------------------------------------------------------
// Descriptions handed out (and taken back by the Release* methods).
// ------------------------------------------------------------------------------------------

// One FUNCDESC with room for its parameters and the nested type descriptions they point to.
struct FuncDescBlock {
  FUNCDESC desc;       // first, so the FUNCDESC* handed out is the block
  ELEMDESC params[2];  // the argument and, in the vtable view, the [out, retval] result
  TYPEDESC nested[6];  // pointer targets and array elements
  std::size_t used = 0;

  // Nothing checks the bound here. One DescribeType call takes at most two entries, one for by_ref
  // and one for an object or byte array, and GetFuncDesc makes at most two calls per block, so up
  // to 4 of the 6 are used. The descriptions keep these addresses, so a block must not be copied
  // or moved once filled.
  TYPEDESC* Nested(VARTYPE vt) {
    TYPEDESC* t = &nested[used++];
    t->vt = vt;
    return t;
  }
};

struct VarDescBlock {
  VARDESC desc;  // first, as above
  VARIANT value;
};

// The type description of a value; `by_ref` adds one level of pointer.
void DescribeType(ValueType type, InterfaceId iface, bool by_ref, TYPEDESC& out,
                  FuncDescBlock& block) {
  // A by_ref object ends up as VT_PTR to VT_PTR to VT_USERDEFINED: the first level is added here,
  // the other two in the switch. A by_ref Long is just VT_PTR to VT_I4.
  TYPEDESC* target = &out;
  if (by_ref) {
    out.vt = VT_PTR;
    out.lptdesc = block.Nested(VT_EMPTY);
    target = out.lptdesc;
  }
  switch (type) {
    case ValueType::Void:
      target->vt = VT_VOID;
      break;
    case ValueType::Long:
      target->vt = VT_I4;
      break;
    case ValueType::Boolean:
      target->vt = VT_BOOL;
      break;
    case ValueType::Text:
      target->vt = VT_BSTR;
      break;
    case ValueType::Variant:
      target->vt = VT_VARIANT;
      break;
    case ValueType::Unknown:
      target->vt = VT_UNKNOWN;
      break;
    case ValueType::Bytes:
      target->vt = VT_SAFEARRAY;
      target->lptdesc = block.Nested(VT_UI1);
      break;
    case ValueType::Object:
      target->vt = VT_PTR;
      target->lptdesc = block.Nested(VT_USERDEFINED);
      target->lptdesc->hreftype = RefOf(TypeKind::Dispatch, iface);
      break;
  }
}

INVOKEKIND InvokeKindOf(MemberKind kind) {
  switch (kind) {
    case MemberKind::Get:
      return INVOKE_PROPERTYGET;
    case MemberKind::Put:
      return INVOKE_PROPERTYPUT;
    case MemberKind::Method:
      return INVOKE_FUNC;
  }
  return INVOKE_FUNC;
}

// ------------------------------------------------------------------------------------------
// TypeInfo
// ------------------------------------------------------------------------------------------

HRESULT TypeInfo::GetTypeAttr(TYPEATTR** ppTypeAttr) noexcept {
  if (!ppTypeAttr) return E_POINTER;
  // Zero-initialised, so the cases below set only what differs from zero. cFuncs, for example,
  // stays 0 for a class, the enumeration and IDispatch.
  auto* attr = new (std::nothrow) TYPEATTR{};
  if (!attr) return E_OUTOFMEMORY;
  attr->memidConstructor = MEMBERID_NIL;
  attr->memidDestructor = MEMBERID_NIL;
  attr->cbSizeInstance = kPointerSize;
  attr->cbAlignment = kPointerSize;
  attr->tdescAlias.vt = VT_EMPTY;
  switch (kind_) {
    case TypeKind::Dispatch:
    case TypeKind::Vtable: {
      const InterfaceInfo& info = Info();
      const auto members = static_cast<WORD>(info.members.size());
      attr->guid = *info.iid;
      attr->typekind = kind_ == TypeKind::Dispatch ? TKIND_DISPATCH : TKIND_INTERFACE;
      attr->cFuncs = members;
      // Has to agree with GetRefTypeOfImplType, which resolves index 0 to IDispatch; the special
      // index -1 is not counted.
      attr->cImplTypes = 1;
      // With 5 members and 8-byte pointers the vtable view reports (7 + 5) * 8 = 96 bytes, while
      // the dispatch view reports 56, the size of IDispatch alone.
      attr->cbSizeVft = static_cast<WORD>(
          (kind_ == TypeKind::Dispatch ? kDispatchSlots : kDispatchSlots + members) * kPointerSize);
      attr->wTypeFlags = kInterfaceFlags;
      break;
    }
    case TypeKind::CoClass:
      attr->guid = *Info().clsid;
      attr->typekind = TKIND_COCLASS;
      attr->cImplTypes = 1;
      attr->wTypeFlags = Info().creatable ? TYPEFLAG_FCANCREATE : 0;
      break;
    case TypeKind::Enum:
      attr->guid = GUID_NULL;
      attr->typekind = TKIND_ENUM;
      attr->cVars = static_cast<WORD>(StatusEnum().constants.size());
      // Replaces the pointer size set above: an enumeration value is a 32-bit integer, matching
      // the VT_I4 that GetVarDesc gives the constants.
      attr->cbSizeInstance = sizeof(std::int32_t);
      attr->cbAlignment = sizeof(std::int32_t);
      break;
    case TypeKind::BaseDispatch:
      attr->guid = IID_IDispatch;
      attr->typekind = TKIND_INTERFACE;
      attr->cbSizeVft = kDispatchSlots * kPointerSize;
      attr->wTypeFlags = TYPEFLAG_FDISPATCHABLE;
      break;
  }
  *ppTypeAttr = attr;
  return S_OK;
}

HRESULT TypeInfo::GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) noexcept {
  if (!ppFuncDesc) return E_POINTER;
  *ppFuncDesc = nullptr;
  if (!IsInterface() || index >= Info().members.size()) return TYPE_E_ELEMENTNOTFOUND;
  const MemberInfo& m = Info().members[index];
  auto* block = new (std::nothrow) FuncDescBlock{};
  if (!block) return E_OUTOFMEMORY;
  FUNCDESC& d = block->desc;
  d.memid = m.dispid;
  d.lprgelemdescParam = block->params;
  d.funckind = kind_ == TypeKind::Dispatch ? FUNC_DISPATCH : FUNC_PUREVIRTUAL;
  d.invkind = InvokeKindOf(m.kind);
  d.callconv = CC_STDCALL;
  // Members follow the IDispatch slots in table order, so with 8-byte pointers member 2 lies at (7
  // + 2) * 8 = 72. Reordering the table without the real vtable would send vtable callers to the
  // wrong function.
  d.oVft = static_cast<SHORT>((kDispatchSlots + index) * kPointerSize);
  d.wFuncFlags = m.hidden ? FUNCFLAG_FHIDDEN : 0;
  SHORT count = 0;
  if (m.param.type != ValueType::Void) {
    ELEMDESC& p = block->params[count++];
    DescribeType(m.param.type, m.result_interface, m.param.by_ref, p.tdesc, *block);
    p.paramdesc.wParamFlags =
        static_cast<USHORT>(PARAMFLAG_FIN | (m.param.optional ? PARAMFLAG_FOPT : 0));
  }
  // The two views shape the result differently. For a Text property get without an argument, the
  // vtable view shows a function returning VT_HRESULT with one [out, retval] parameter, VT_PTR to
  // VT_BSTR; the dispatch view shows a function returning VT_BSTR with no parameters.
  if (kind_ == TypeKind::Vtable) {
    if (m.result != ValueType::Void) {
      ELEMDESC& r = block->params[count++];
      DescribeType(m.result, m.result_interface, true, r.tdesc, *block);
      r.paramdesc.wParamFlags = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
    }
    d.elemdescFunc.tdesc.vt = VT_HRESULT;
  } else {
    DescribeType(m.result, m.result_interface, false, d.elemdescFunc.tdesc, *block);
  }
  d.cParams = count;
  *ppFuncDesc = &block->desc;
  return S_OK;
}

void TypeInfo::ReleaseFuncDesc(FUNCDESC* pFuncDesc) noexcept {
  // Works because desc is the first member of FuncDescBlock and so shares its address. The cast
  // back is needed for delete to free the type that was allocated, so only pointers obtained from
  // GetFuncDesc may come here.
  delete reinterpret_cast<FuncDescBlock*>(pFuncDesc);
}

HRESULT TypeInfo::GetVarDesc(UINT index, VARDESC** ppVarDesc) noexcept {
  if (!ppVarDesc) return E_POINTER;
  *ppVarDesc = nullptr;
  const auto constants = StatusEnum().constants;
  if (kind_ != TypeKind::Enum || index >= constants.size()) return TYPE_E_ELEMENTNOTFOUND;
  auto* block = new (std::nothrow) VarDescBlock{};
  if (!block) return E_OUTOFMEMORY;
  VariantInit(&block->value);
  V_VT(&block->value) = VT_I4;
  V_I4(&block->value) = constants[index].value;
  // ConstantById reverses this numbering, so the constant at index 2 is known as 0x40000002 to
  // GetNames and GetDocumentation.
  block->desc.memid = kFirstConstantId + static_cast<MEMBERID>(index);
  block->desc.lpvarValue = &block->value;
  block->desc.elemdescVar.tdesc.vt = VT_I4;
  block->desc.varkind = VAR_CONST;
  *ppVarDesc = &block->desc;
  return S_OK;
}

void TypeInfo::ReleaseVarDesc(VARDESC* pVarDesc) noexcept {
  delete reinterpret_cast<VarDescBlock*>(pVarDesc);
}

HRESULT TypeInfo::GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames,
                           UINT* pcNames) noexcept {
  if (!rgBstrNames || !pcNames) return E_INVALIDARG;
  *pcNames = 0;
  // The member's name, then the names of its arguments; a put's value and a result are
  // unnamed, as the type library records them.
  std::u16string_view names[2];
  UINT count = 0;
  if (const MemberInfo* m = MemberById(memid)) {
    names[count++] = m->name;
    if (m->kind != MemberKind::Put && m->param.type != ValueType::Void)
      names[count++] = m->param.name;
  } else if (const EnumConstant* c = ConstantById(memid)) {
    names[count++] = c->name;
  } else {
    return TYPE_E_ELEMENTNOTFOUND;
  }
  return Guarded([&] {
    // i counts the strings already stored, so the catch block frees exactly those, and *pcNames
    // keeps the 0 set above when the call fails. A cMaxNames of 1 returns the member's name
    // without its argument.
    UINT i = 0;
    try {
      for (; i < count && i < cMaxNames; ++i) rgBstrNames[i] = ToBstr(names[i]);
    } catch (...) {
      while (i > 0) SysFreeString(rgBstrNames[--i]);
      throw;
    }
    *pcNames = i;
    return S_OK;
  });
}

HRESULT TypeInfo::GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) noexcept {
  if (!pRefType) return E_POINTER;
  // Index -1 of a dual interface's dispatch view leads to its vtable view.
  std::optional<HREFTYPE> ref;
  if (kind_ == TypeKind::Dispatch && index == static_cast<UINT>(-1))
    ref = RefOf(TypeKind::Vtable, id_);
  else if (IsInterface() && index == 0)
    ref = RefOf(TypeKind::BaseDispatch);
  else if (kind_ == TypeKind::CoClass && index == 0)
    ref = RefOf(TypeKind::Dispatch, id_);
  // Index 0 leads a class to its default interface and either interface view to IDispatch, so a
  // client can walk from class to base by passing each handle to GetRefTypeInfo. *pRefType is not
  // written when no rule matched.
  if (!ref) return TYPE_E_ELEMENTNOTFOUND;
  *pRefType = *ref;
  return S_OK;
}

HRESULT TypeInfo::GetImplTypeFlags(UINT index, INT* pImplTypeFlags) noexcept {
  if (!pImplTypeFlags) return E_POINTER;
  *pImplTypeFlags = 0;
  // Unlike in GetRefTypeOfImplType, index -1 has no answer here. At index 0 a class marks its
  // interface as the default, an interface reports no flags, and the enumeration and IDispatch
  // have no implemented type to report on.
  if (index != 0) return TYPE_E_ELEMENTNOTFOUND;
  if (kind_ == TypeKind::CoClass)
    *pImplTypeFlags = IMPLTYPEFLAG_FDEFAULT;
  else if (!IsInterface())
    return TYPE_E_ELEMENTNOTFOUND;
  return S_OK;
}

HRESULT TypeInfo::GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) noexcept {
  if (IsInterface()) return DispatchGetIDsOfNames(Info(), rgszNames, cNames, pMemId);
  if (!rgszNames || !pMemId || cNames == 0) return E_INVALIDARG;
  for (UINT i = 0; i < cNames; ++i) pMemId[i] = MEMBERID_NIL;
  // A constant takes no arguments, so a request with more than one name falls through to
  // DISP_E_UNKNOWNNAME, as does a name asked of a class or of IDispatch.
  if (kind_ == TypeKind::Enum && rgszNames[0] && cNames == 1) {
    const std::u16string_view name(reinterpret_cast<const char16_t*>(rgszNames[0]));
    const auto constants = StatusEnum().constants;
    for (std::size_t i = 0; i < constants.size(); ++i)
      if (SameName(constants[i].name, name))
        return pMemId[0] = kFirstConstantId + static_cast<MEMBERID>(i), S_OK;
  }
  return DISP_E_UNKNOWNNAME;
}

HRESULT TypeInfo::Invoke(PVOID pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams,
                         VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) noexcept {
  if (!IsInterface()) return E_NOTIMPL;
  // The cast from void* below adjusts nothing, so pvInstance has to be the object's IDispatch or
  // dual interface pointer already, not a pointer to some other interface of it.
  if (!pvInstance) return E_INVALIDARG;
  // The caller vouches that the instance has this interface; both views reach the same Invoke.
  return static_cast<IDispatch*>(pvInstance)
      ->Invoke(memid, IID_NULL, 0, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
}

HRESULT TypeInfo::GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString,
                                   DWORD* pdwHelpContext, BSTR* pBstrHelpFile) noexcept {
  std::u16string_view name, help;
  if (memid == MEMBERID_NIL) {
    switch (kind_) {
      case TypeKind::Dispatch:
      case TypeKind::Vtable:
        name = Info().name;
        break;
      case TypeKind::CoClass:
        name = Info().class_name;
        help = Info().class_help;
        break;
      case TypeKind::Enum:
        name = StatusEnum().name;
        help = StatusEnum().help;
        break;
      case TypeKind::BaseDispatch:
        name = u"IDispatch";
        break;
    }
  } else if (const MemberInfo* m = MemberById(memid)) {
    name = m->name;
    help = m->help;
  } else if (const EnumConstant* c = ConstantById(memid)) {
    name = help = c->name;
  } else {
    return TYPE_E_ELEMENTNOTFOUND;
  }
  // Cleared first so that the catch block can free *pBstrName whether or not it was assigned,
  // since SysFreeString accepts null. If the help text fails after the name was made, the name is
  // freed and both strings end up null.
  if (pBstrName) *pBstrName = nullptr;
  if (pBstrDocString) *pBstrDocString = nullptr;
  return Guarded([&] {
    try {
      SetBstr(pBstrName, name);
      SetBstr(pBstrDocString, help);
    } catch (...) {
      if (pBstrName) SysFreeString(*pBstrName), *pBstrName = nullptr;
      throw;
    }
    if (pdwHelpContext) *pdwHelpContext = 0;
    if (pBstrHelpFile) *pBstrHelpFile = nullptr;
    return S_OK;
  });
}

HRESULT TypeInfo::GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) noexcept {
  if (!ppTInfo) return E_POINTER;
  *ppTInfo = nullptr;
  const auto ref = FromRef(hRefType);
  if (!ref) return TYPE_E_ELEMENTNOTFOUND;
  // lib_ is passed on, so types reached through a handle share this type's library object, even
  // the IDispatch view that the library does not list.
  return Guarded([&] { return Make(lib_, ref->first, ref->second, ppTInfo); });
}

HRESULT TypeInfo::CreateInstance(IUnknown* pUnkOuter, REFIID riid, PVOID* ppvObj) noexcept {
  if (!ppvObj) return E_POINTER;
  *ppvObj = nullptr;
  if (kind_ != TypeKind::CoClass) return E_NOTIMPL;
  // CreateTamrel makes just the one class, so the tables must not mark a second class as creatable
  // without changing the call below.
  if (!Info().creatable) return CLASS_E_CLASSNOTAVAILABLE;
  return CreateTamrel(pUnkOuter, riid, ppvObj);
}

HRESULT TypeInfo::GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) noexcept {
  if (!ppTLib) return E_POINTER;
  *ppTLib = nullptr;
  const auto index = LibraryIndex();
  if (!index) return E_NOTIMPL;  // IDispatch belongs to stdole2, which we do not carry
  if (pIndex) *pIndex = *index;
  lib_->AddRef();
  *ppTLib = lib_.get();
  return S_OK;
}

// ------------------------------------------------------------------------------------------
// TypeLib
// ------------------------------------------------------------------------------------------

HRESULT TypeLib::FindName(LPOLESTR szNameBuf, ULONG, ITypeInfo** ppTInfo, MEMBERID* rgMemId,
                          USHORT* pcFound) noexcept {
  if (!szNameBuf || !ppTInfo || !rgMemId || !pcFound) return E_INVALIDARG;
  const std::u16string_view name(reinterpret_cast<const char16_t*>(szNameBuf));
  // On entry *pcFound is the capacity of both arrays, on success the number of hits; after a
  // failure it is left unchanged.
  const USHORT wanted = *pcFound;
  USHORT found = 0;
  HRESULT hr = Guarded([&] {
    auto add = [&](TypeKind kind, InterfaceId id, MEMBERID memid) {
      if (found >= wanted) return;
      // found moves on only after Make returns, so if Make throws, the entry being filled is not
      // counted and the cleanup below releases just the finished ones. With a capacity of 2, a
      // third hit is ignored.
      TypeInfo::Make(Ref<TypeLib>(this), kind, id, &ppTInfo[found]);
      rgMemId[found++] = memid;
    };
    for (const InterfaceInfo& iface : Interfaces()) {
      if (SameName(iface.name, name)) add(TypeKind::Dispatch, iface.id, MEMBERID_NIL);
      if (SameName(iface.class_name, name)) add(TypeKind::CoClass, iface.id, MEMBERID_NIL);
      // A property's get and put share a name and a DISPID: one hit for both.
      for (const MemberInfo& m : iface.members)
        if (SameName(m.name, name)) {
          add(TypeKind::Dispatch, iface.id, m.dispid);
          break;
        }
    }
    const auto constants = StatusEnum().constants;
    if (SameName(StatusEnum().name, name)) add(TypeKind::Enum, InterfaceId::Tamrel, MEMBERID_NIL);
    for (std::size_t i = 0; i < constants.size(); ++i)
      if (SameName(constants[i].name, name))
        add(TypeKind::Enum, InterfaceId::Tamrel, kFirstConstantId + static_cast<MEMBERID>(i));
    return S_OK;
  });
  if (FAILED(hr)) {
    while (found > 0) ppTInfo[--found]->Release();
    return hr;
  }
  *pcFound = found;
  return S_OK;
}

}  // namespace

HRESULT GetInterfaceTypeInfo(InterfaceId id, ITypeInfo** out) {
  // The new library is kept alive by the TypeInfo's lib_ alone and goes away with it, unless
  // GetContainingTypeLib has handed out further references. out must not be null, and an exception
  // is not caught here but passes to the caller.
  return TypeInfo::Make(MakeRef<TypeLib>(), TypeKind::Dispatch, id, out);
}

HRESULT GetTypeLibrary(ITypeLib** out) {
  auto lib = MakeRef<TypeLib>();
  lib->AddRef();
  *out = lib.get();
  return S_OK;
}

}  // namespace corvane::automation
