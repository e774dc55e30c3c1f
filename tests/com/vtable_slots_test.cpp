// Every interface's methods sit in their published slots in both forms of comrt.h: the C
// declarations (checked by offset in vtable_slots.c) and the C++ abstract structs (a call made
// by name through the C vtable must land in the C++ method of that name).
#include <corvane/comrt.h>
#include <gtest/gtest.h>

#include <string>

// Both declarations repeat the prototypes in vtable_slots.c by hand. The extern "C" names carry no
// parameter types, so the linker won't notice a mismatch: change both places together.
extern "C" int com_c_slot(const char* iface, const char* method);
extern "C" int com_c_call(void* object, const char* iface, const char* method);

namespace {

// Implements every interface and notes which method was called last.
class Recorder final : public IDispatch,
                       public IClassFactory,
                       public IEnumVARIANT,
                       public IErrorInfo,
                       public ICreateErrorInfo,
                       public ISupportErrorInfo,
                       public ITypeComp,
                       public ITypeInfo,
                       public ITypeLib {
 public:
  // Name of the method reached most recently. It is a copy, and the test empties it before each
  // call.
  std::string last;

  // One override fills the QueryInterface slot in the vtable of every base. __func__ gives the
  // bare method name without the class, which is the form the tables use. Nothing is written to
  // the out parameter, so callers mustn't use it after the 0 that comes back.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return hit(__func__); }
  // No references are counted: the recorder is a local variable of the test, so reaching Release
  // must not destroy it.
  ULONG STDMETHODCALLTYPE AddRef() override { return hit(__func__); }
  ULONG STDMETHODCALLTYPE Release() override { return hit(__func__); }
  // IDispatch
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return hit(__func__); }
  // This is the IDispatch form; ITypeLib has a two-parameter one further down. Both record the
  // same name, which is enough because each interface's vtable holds only one of them.
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return hit(__func__); }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return hit(__func__);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return hit(__func__);
  }
  // IClassFactory (CreateInstance is shared with ITypeInfo: same name, same signature)
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, void**) override {
    return hit(__func__);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return hit(__func__); }
  // IEnumVARIANT
  HRESULT STDMETHODCALLTYPE Next(ULONG, VARIANT*, ULONG*) override { return hit(__func__); }
  HRESULT STDMETHODCALLTYPE Skip(ULONG) override { return hit(__func__); }
  HRESULT STDMETHODCALLTYPE Reset() override { return hit(__func__); }
  HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT**) override { return hit(__func__); }
  // IErrorInfo
  HRESULT STDMETHODCALLTYPE GetGUID(GUID*) override { return hit(__func__); }
  HRESULT STDMETHODCALLTYPE GetSource(BSTR*) override { return hit(__func__); }
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR*) override { return hit(__func__); }
  HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR*) override { return hit(__func__); }
  HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD*) override { return hit(__func__); }
  // ICreateErrorInfo
  HRESULT STDMETHODCALLTYPE SetGUID(REFGUID) override { return hit(__func__); }
  HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR) override { return hit(__func__); }
  HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR) override { return hit(__func__); }
  HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR) override { return hit(__func__); }
  HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD) override { return hit(__func__); }
  // ISupportErrorInfo
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID) override { return hit(__func__); }
  // ITypeComp
  HRESULT STDMETHODCALLTYPE Bind(LPOLESTR, ULONG, WORD, ITypeInfo**, DESCKIND*, BINDPTR*) override {
    return hit(__func__);
  }
  HRESULT STDMETHODCALLTYPE BindType(LPOLESTR, ULONG, ITypeInfo**, ITypeComp**) override {
    return hit(__func__);
  }
  // ITypeInfo (GetTypeComp, GetDocumentation and CreateInstance are shared with ITypeLib or
  // IClassFactory)
  HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR**) override { return hit(__func__); }
  // One function fills two places: slot 4 of ITypeInfo and slot 8 of ITypeLib.
  HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp**) override { return hit(__func__); }
  HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT, FUNCDESC**) override { return hit(__func__); }
  HRESULT STDMETHODCALLTYPE GetVarDesc(UINT, VARDESC**) override { return hit(__func__); }
  HRESULT STDMETHODCALLTYPE GetNames(MEMBERID, BSTR*, UINT, UINT*) override {
    return hit(__func__);
  }
  HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT, HREFTYPE*) override { return hit(__func__); }
  HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT, INT*) override { return hit(__func__); }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR*, UINT, MEMBERID*) override {
    return hit(__func__);
  }
  // The leading instance pointer makes this an overload beside the IDispatch form, not a
  // replacement for it. The override keyword makes the compiler reject a signature that matches no
  // base, so a drifting declaration shows up at build time.
  HRESULT STDMETHODCALLTYPE Invoke(PVOID, MEMBERID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return hit(__func__);
  }
  // Fills slot 12 of ITypeInfo and slot 9 of ITypeLib, as both declare it with the same
  // parameters.
  HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID, BSTR*, BSTR*, DWORD*, BSTR*) override {
    return hit(__func__);
  }
  HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override {
    return hit(__func__);
  }
  HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE, ITypeInfo**) override { return hit(__func__); }
  HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID, INVOKEKIND, PVOID*) override {
    return hit(__func__);
  }
  HRESULT STDMETHODCALLTYPE GetMops(MEMBERID, BSTR*) override { return hit(__func__); }
  HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib**, UINT*) override {
    return hit(__func__);
  }
  // The release methods return void, so the result of hit is dropped and the recorded name is the
  // only trace of the call.
  void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR*) override { hit(__func__); }
  void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC*) override { hit(__func__); }
  void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC*) override { hit(__func__); }
  // ITypeLib
  UINT STDMETHODCALLTYPE GetTypeInfoCount() override { return hit(__func__); }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, ITypeInfo**) override { return hit(__func__); }
  HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT, TYPEKIND*) override { return hit(__func__); }
  HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID, ITypeInfo**) override {
    return hit(__func__);
  }
  HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR**) override { return hit(__func__); }
  HRESULT STDMETHODCALLTYPE IsName(LPOLESTR, ULONG, BOOL*) override { return hit(__func__); }
  HRESULT STDMETHODCALLTYPE FindName(LPOLESTR, ULONG, ITypeInfo**, MEMBERID*, USHORT*) override {
    return hit(__func__);
  }
  void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR*) override { hit(__func__); }

  // Gives the pointer that a C caller would hold for the named interface. Each base sub-object has
  // its own address and vtable pointer, so the static_cast must come before the conversion to
  // void*; converting this directly would give the address of the whole object whatever the name.
  void* face(const std::string& iface) {
    // Each base brings its own IUnknown, so a direct cast would be ambiguous. Going through
    // IDispatch picks one of them, and any other would reach the same overrides.
    if (iface == "IUnknown") return static_cast<IUnknown*>(static_cast<IDispatch*>(this));
    if (iface == "IDispatch") return static_cast<IDispatch*>(this);
    if (iface == "IClassFactory") return static_cast<IClassFactory*>(this);
    if (iface == "IEnumVARIANT") return static_cast<IEnumVARIANT*>(this);
    if (iface == "IErrorInfo") return static_cast<IErrorInfo*>(this);
    if (iface == "ICreateErrorInfo") return static_cast<ICreateErrorInfo*>(this);
    if (iface == "ISupportErrorInfo") return static_cast<ISupportErrorInfo*>(this);
    if (iface == "ITypeComp") return static_cast<ITypeComp*>(this);
    if (iface == "ITypeInfo") return static_cast<ITypeInfo*>(this);
    if (iface == "ITypeLib") return static_cast<ITypeLib*>(this);
    // com_c_call reads the vtable without a null check, so an interface that appears in kPublished
    // needs a line above.
    return nullptr;
  }

 private:
  // The int 0 converts to HRESULT, where it means S_OK, as well as to ULONG and UINT, which is why
  // one helper serves methods of different return types.
  int hit(const char* method) {
    last = method;
    return 0;
  }
};

struct PublishedSlot {
  const char* iface;
  const char* method;
  // Counted from 0 in whole pointers, the unit com_c_slot returns, so an interface's own methods
  // start at 3.
  int slot;
};

// The published order of each interface, IUnknown's three slots first.
const PublishedSlot kPublished[] = {
    {"IUnknown", "QueryInterface", 0},
    {"IUnknown", "AddRef", 1},
    {"IUnknown", "Release", 2},
    {"IDispatch", "QueryInterface", 0},
    {"IDispatch", "Release", 2},
    {"IDispatch", "GetTypeInfoCount", 3},
    {"IDispatch", "GetTypeInfo", 4},
    {"IDispatch", "GetIDsOfNames", 5},
    {"IDispatch", "Invoke", 6},
    {"IClassFactory", "AddRef", 1},
    {"IClassFactory", "CreateInstance", 3},
    {"IClassFactory", "LockServer", 4},
    {"IEnumVARIANT", "Next", 3},
    {"IEnumVARIANT", "Skip", 4},
    {"IEnumVARIANT", "Reset", 5},
    {"IEnumVARIANT", "Clone", 6},
    {"IErrorInfo", "GetGUID", 3},
    {"IErrorInfo", "GetSource", 4},
    {"IErrorInfo", "GetDescription", 5},
    {"IErrorInfo", "GetHelpFile", 6},
    {"IErrorInfo", "GetHelpContext", 7},
    {"ICreateErrorInfo", "SetGUID", 3},
    {"ICreateErrorInfo", "SetSource", 4},
    {"ICreateErrorInfo", "SetDescription", 5},
    {"ICreateErrorInfo", "SetHelpFile", 6},
    {"ICreateErrorInfo", "SetHelpContext", 7},
    {"ISupportErrorInfo", "InterfaceSupportsErrorInfo", 3},
    {"ITypeComp", "Bind", 3},
    {"ITypeComp", "BindType", 4},
    {"ITypeInfo", "Release", 2},
    {"ITypeInfo", "GetTypeAttr", 3},
    {"ITypeInfo", "GetTypeComp", 4},
    {"ITypeInfo", "GetFuncDesc", 5},
    {"ITypeInfo", "GetVarDesc", 6},
    {"ITypeInfo", "GetNames", 7},
    {"ITypeInfo", "GetRefTypeOfImplType", 8},
    {"ITypeInfo", "GetImplTypeFlags", 9},
    {"ITypeInfo", "GetIDsOfNames", 10},
    {"ITypeInfo", "Invoke", 11},
    {"ITypeInfo", "GetDocumentation", 12},
    {"ITypeInfo", "GetDllEntry", 13},
    {"ITypeInfo", "GetRefTypeInfo", 14},
    {"ITypeInfo", "AddressOfMember", 15},
    {"ITypeInfo", "CreateInstance", 16},
    {"ITypeInfo", "GetMops", 17},
    {"ITypeInfo", "GetContainingTypeLib", 18},
    {"ITypeInfo", "ReleaseTypeAttr", 19},
    {"ITypeInfo", "ReleaseFuncDesc", 20},
    {"ITypeInfo", "ReleaseVarDesc", 21},
    {"ITypeLib", "QueryInterface", 0},
    {"ITypeLib", "GetTypeInfoCount", 3},
    {"ITypeLib", "GetTypeInfo", 4},
    {"ITypeLib", "GetTypeInfoType", 5},
    {"ITypeLib", "GetTypeInfoOfGuid", 6},
    {"ITypeLib", "GetLibAttr", 7},
    {"ITypeLib", "GetTypeComp", 8},
    {"ITypeLib", "GetDocumentation", 9},
    {"ITypeLib", "IsName", 10},
    {"ITypeLib", "FindName", 11},
    {"ITypeLib", "ReleaseTLibAttr", 12},
};

// Ties the C declarations to fixed numbers. A pair missing from kSlots comes back as -1 and fails
// with its name in the trace, and the loop goes on to the remaining rows. Only rows of kPublished
// are compared, so a new method needs a row there as well as in kSlots.
TEST(VtableSlots, CDeclarationsHaveThePublishedOrder) {
  for (const auto& s : kPublished) {
    SCOPED_TRACE(std::string(s.iface) + "::" + s.method);
    EXPECT_EQ(com_c_slot(s.iface, s.method), s.slot);
  }
}

// The C struct decides which slot is called, and the C++ compiler decides which function sits in
// it. If two methods were swapped in one form only, a call by one name would record the other. For
// ITypeInfo::GetMops the C side calls through slot 17, and last must then read GetMops. Together
// with the test above, which pins the C order to the published numbers, this pins the C++ order
// too.
TEST(VtableSlots, ACallThroughTheCFormReachesTheCxxMethodOfTheSameName) {
  Recorder recorder;
  for (const auto& s : kPublished) {
    SCOPED_TRACE(std::string(s.iface) + "::" + s.method);
    // Without this, a call that reached no method could pass on a name left by the previous row.
    recorder.last.clear();
    // A 0 says only that the name was found on the C side; which C++ method ran is known from
    // last.
    ASSERT_EQ(com_c_call(recorder.face(s.iface), s.iface, s.method), 0);
    EXPECT_EQ(recorder.last, s.method);
  }
}

}  // namespace
