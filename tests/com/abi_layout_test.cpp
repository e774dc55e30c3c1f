// The x64 OLE Automation binary layout, which clients and servers built elsewhere rely on.
#include <corvane/comrt.h>
#include <gtest/gtest.h>

#include <cstddef>

namespace {

// One expectation: the compiler's own size or offset beside the literal it has to equal. The label
// in what goes into the failure message, because all rows are checked by the same line of code.
struct Layout {
  const char* what;
  size_t actual;
  size_t expected;
};

// Uses the names both as text and as code: AT(GUID, Data4, 8) becomes {"GUID.Data4",
// offsetof(GUID, Data4), 8}, with the adjacent literals joined into one label.
#define AT(type, member, offset) \
  { #type "." #member, offsetof(type, member), offset }
#define SIZE(type, size) \
  { "sizeof " #type, sizeof(type), size }

// Repeated offsets are union members. The VARIANT value starts at 8, after vt and three reserved
// 16-bit words, while decVal is at 0 because the 16-byte DECIMAL overlays vt as well. The full 24
// bytes come from the record form, with pointers at 8 and 16. Gaps come from 8-byte pointer
// alignment: in SAFEARRAY the 4-byte cLocks at 8 ends at 12, so pvData starts at 16. Separately
// built binaries depend on these literals, so they must not be adjusted to follow a change in the
// header.
const Layout kLayouts[] = {
    SIZE(GUID, 16),
    AT(GUID, Data1, 0),
    AT(GUID, Data2, 4),
    AT(GUID, Data3, 6),
    AT(GUID, Data4, 8),
    SIZE(HRESULT, 4),
    SIZE(LONG, 4),
    SIZE(ULONG, 4),
    SIZE(DWORD, 4),
    SIZE(OLECHAR, 2),
    SIZE(VARIANT_BOOL, 2),
    SIZE(CY, 8),
    SIZE(DECIMAL, 16),
    AT(DECIMAL, scale, 2),
    AT(DECIMAL, sign, 3),
    AT(DECIMAL, Hi32, 4),
    AT(DECIMAL, Lo32, 8),
    AT(DECIMAL, Mid32, 12),
    AT(DECIMAL, Lo64, 8),
    SIZE(VARIANT, 24),
    AT(VARIANT, vt, 0),
    AT(VARIANT, wReserved1, 2),
    AT(VARIANT, wReserved3, 6),
    AT(VARIANT, lVal, 8),
    AT(VARIANT, llVal, 8),
    AT(VARIANT, dblVal, 8),
    AT(VARIANT, boolVal, 8),
    AT(VARIANT, bstrVal, 8),
    AT(VARIANT, punkVal, 8),
    AT(VARIANT, parray, 8),
    AT(VARIANT, byref, 8),
    AT(VARIANT, pvRecord, 8),
    AT(VARIANT, pRecInfo, 16),
    AT(VARIANT, decVal, 0),
    SIZE(SAFEARRAYBOUND, 8),
    AT(SAFEARRAYBOUND, cElements, 0),
    AT(SAFEARRAYBOUND, lLbound, 4),
    SIZE(SAFEARRAY, 32),
    AT(SAFEARRAY, cDims, 0),
    AT(SAFEARRAY, fFeatures, 2),
    AT(SAFEARRAY, cbElements, 4),
    AT(SAFEARRAY, cLocks, 8),
    AT(SAFEARRAY, pvData, 16),
    AT(SAFEARRAY, rgsabound, 24),
    SIZE(DISPPARAMS, 24),
    AT(DISPPARAMS, rgvarg, 0),
    AT(DISPPARAMS, rgdispidNamedArgs, 8),
    AT(DISPPARAMS, cArgs, 16),
    AT(DISPPARAMS, cNamedArgs, 20),
    SIZE(EXCEPINFO, 64),
    AT(EXCEPINFO, wCode, 0),
    AT(EXCEPINFO, wReserved, 2),
    AT(EXCEPINFO, bstrSource, 8),
    AT(EXCEPINFO, bstrDescription, 16),
    AT(EXCEPINFO, bstrHelpFile, 24),
    AT(EXCEPINFO, dwHelpContext, 32),
    AT(EXCEPINFO, pvReserved, 40),
    AT(EXCEPINFO, pfnDeferredFillIn, 48),
    AT(EXCEPINFO, scode, 56),
    SIZE(TYPEDESC, 16),
    AT(TYPEDESC, vt, 8),
    SIZE(IDLDESC, 16),
    AT(IDLDESC, wIDLFlags, 8),
    SIZE(PARAMDESCEX, 32),
    AT(PARAMDESCEX, varDefaultValue, 8),
    SIZE(PARAMDESC, 16),
    AT(PARAMDESC, wParamFlags, 8),
    SIZE(ELEMDESC, 32),
    AT(ELEMDESC, idldesc, 16),
    AT(ELEMDESC, paramdesc, 16),
    SIZE(FUNCDESC, 88),
    AT(FUNCDESC, lprgscode, 8),
    AT(FUNCDESC, lprgelemdescParam, 16),
    AT(FUNCDESC, funckind, 24),
    AT(FUNCDESC, invkind, 28),
    AT(FUNCDESC, callconv, 32),
    AT(FUNCDESC, cParams, 36),
    AT(FUNCDESC, cParamsOpt, 38),
    AT(FUNCDESC, oVft, 40),
    AT(FUNCDESC, cScodes, 42),
    AT(FUNCDESC, elemdescFunc, 48),
    AT(FUNCDESC, wFuncFlags, 80),
    SIZE(VARDESC, 64),
    AT(VARDESC, lpstrSchema, 8),
    AT(VARDESC, oInst, 16),
    AT(VARDESC, lpvarValue, 16),
    AT(VARDESC, elemdescVar, 24),
    AT(VARDESC, wVarFlags, 56),
    AT(VARDESC, varkind, 60),
    SIZE(TYPEATTR, 96),
    AT(TYPEATTR, lcid, 16),
    AT(TYPEATTR, memidConstructor, 24),
    AT(TYPEATTR, lpstrSchema, 32),
    AT(TYPEATTR, cbSizeInstance, 40),
    AT(TYPEATTR, typekind, 44),
    AT(TYPEATTR, cFuncs, 48),
    AT(TYPEATTR, cImplTypes, 52),
    AT(TYPEATTR, cbSizeVft, 54),
    AT(TYPEATTR, wTypeFlags, 58),
    AT(TYPEATTR, wMajorVerNum, 60),
    AT(TYPEATTR, tdescAlias, 64),
    AT(TYPEATTR, idldescType, 80),
    SIZE(TLIBATTR, 32),
    AT(TLIBATTR, lcid, 16),
    AT(TLIBATTR, syskind, 20),
    AT(TLIBATTR, wMajorVerNum, 24),
    AT(TLIBATTR, wLibFlags, 28),
    SIZE(TYPEKIND, 4),
    SIZE(BINDPTR, 8),
};

// EXPECT rather than ASSERT lets the loop go on, so one run names every row that differs.
TEST(AbiLayout, TypesHaveTheX64Layout) {
  for (const auto& l : kLayouts) {
    EXPECT_EQ(l.actual, l.expected) << l.what;
  }
}

TEST(AbiLayout, AnInterfacePointerIsOnePointerToItsVtable) {
  // What lets a C++ object be called through the C lpVtbl form and the other way round.
  EXPECT_EQ(sizeof(IUnknown), sizeof(void*));
  // Deriving from an interface adds slots to the vtable, not to the object, so the size stays at
  // one pointer however many methods are declared. A data member or a second base with virtual
  // methods would break this.
  EXPECT_EQ(sizeof(IDispatch), sizeof(void*));
  EXPECT_EQ(sizeof(ITypeInfo), sizeof(void*));
}

TEST(AbiLayout, ConstantsHaveTheirPublishedValues) {
  // long long holds signed and unsigned constants alike. HRESULT failures are negative, so the
  // expected literals go through int32_t first: 0x80004005u widened directly would be a positive
  // number and would not equal E_FAIL.
  struct Constant {
    const char* name;
    long long actual;
    long long expected;
  };
  // The last rows work the macros through. HRESULT_FROM_WIN32(2) puts 2 under 0x80070000, but 0
  // has to stay 0 so that success is not turned into a failure code. MAKE_HRESULT(1, FACILITY_ITF,
  // 0x200) is 1 << 31, 4 << 16 and 0x200 combined.
  const Constant constants[] = {
      {"VT_BSTR", VT_BSTR, 8},
      {"VT_VARIANT", VT_VARIANT, 12},
      {"VT_UI1", VT_UI1, 17},
      {"VT_SAFEARRAY", VT_SAFEARRAY, 27},
      {"VT_ARRAY", VT_ARRAY, 0x2000},
      {"VT_BYREF", VT_BYREF, 0x4000},
      {"VARIANT_TRUE", VARIANT_TRUE, -1},
      {"DISPID_PROPERTYPUT", DISPID_PROPERTYPUT, -3},
      {"DISPID_NEWENUM", DISPID_NEWENUM, -4},
      {"E_FAIL", E_FAIL, static_cast<int32_t>(0x80004005u)},
      {"E_INVALIDARG", E_INVALIDARG, static_cast<int32_t>(0x80070057u)},
      {"DISP_E_EXCEPTION", DISP_E_EXCEPTION, static_cast<int32_t>(0x80020009u)},
      {"REGDB_E_CLASSNOTREG", REGDB_E_CLASSNOTREG, static_cast<int32_t>(0x80040154u)},
      {"CO_E_CLASSSTRING", CO_E_CLASSSTRING, static_cast<int32_t>(0x800401F3u)},
      {"HRESULT_FROM_WIN32(2)", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
       static_cast<int32_t>(0x80070002u)},
      {"HRESULT_FROM_WIN32(0)", HRESULT_FROM_WIN32(0), 0},
      {"MAKE_HRESULT(1, FACILITY_ITF, 0x200)", MAKE_HRESULT(1, FACILITY_ITF, 0x200),
       static_cast<int32_t>(0x80040200u)},
  };
  for (const auto& c : constants) EXPECT_EQ(c.actual, c.expected) << c.name;
  EXPECT_TRUE(FAILED(E_FAIL));
  // S_FALSE is 1. The macros look only at the sign, so it counts as success although it differs
  // from S_OK.
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
}

}  // namespace
