// Type information as clients read it: every member of every interface with its name, DISPID,
// invoke kind, hidden flag, help text and parameters, in slot order, in both the dispatch and
// the vtable view; the library with its classes and the TamrelStatus enumeration.
#include <map>
#include <string>

#include "client_support.h"

namespace corvane_client {
namespace {

// One expected function. Its index in the interface's list is its slot, so reordering entries
// changes what is tested. A property that can be read and written takes two entries with the same
// DISPID and different kinds.
struct Member {
  const char16_t* name;
  INVOKEKIND kind;
  DISPID id;
  bool hidden;
  const char16_t* help;  // "" for none
  const char* params;    // the vtable view's parameter types, as corvane-idl spells them
};

constexpr INVOKEKIND kGet = INVOKE_PROPERTYGET;
constexpr INVOKEKIND kPut = INVOKE_PROPERTYPUT;
constexpr INVOKEKIND kFunc = INVOKE_FUNC;

// These texts serve both the get and the put entry: help is looked up by DISPID, which the two
// accessors share, so they can't differ.
const char16_t kTimeout[] = u"Upload execution timeout in seconds.";
const char16_t kBlock[] = u"Set or return block size of input stream.";
const char16_t kDelimiter[] = u"Set or return sequence of characters dividing lines in stream.";

// An interface's expected name and functions. The IID is how the test finds it in the library, and
// the name is then compared with what the library reports.
struct Interface {
  std::u16string name;
  const IID* iid;
  std::vector<Member> members;
};

// The published face, slot by slot.
const Interface kInterfaces[] = {
    {u"_Tamrel",
     &IID__Tamrel,
     {{u"Form", kGet, 0x68030007, false, u"Upload content.", "[out,retval] _Form**"},
      {u"Status", kGet, 0x68030006, false, u"Status code of upload execution.",
       "[out,retval] long*"},
      {u"Version", kGet, 0x68030005, false, u"Product version.", "[out,retval] BSTR*"},
      {u"Timeout", kGet, 0x68030004, false, kTimeout, "[out,retval] long*"},
      {u"Timeout", kPut, 0x68030004, false, kTimeout, "[in] long*"},
      {u"ReadBlockSize", kGet, 0x68030003, true, kBlock, "[out,retval] long*"},
      {u"ReadBlockSize", kPut, 0x68030003, true, kBlock, "[in] long*"},
      {u"DebugMode", kPut, 0x68030002, true, u"", "[in] long*"},
      {u"DebugInput", kGet, 0x68030001, true, u"", "[out,retval] BSTR*"},
      {u"DebugInput", kPut, 0x68030001, true, u"", "[in] BSTR*"}}},
    {u"_Form",
     &IID__Form,
     {{u"Size", kGet, 0x68030004, false, u"Total number of bytes in submitted form.",
       "[out,retval] long*"},
      {u"Fields", kGet, 0x68030003, false, u"Collection of all form elements except files.",
       "[out,retval] _Fields**"},
      {u"Files", kGet, 0x68030002, false, u"Collection of uploaded files.",
       "[out,retval] _Files**"}}},
    {u"_Files",
     &IID__Files,
     {{u"Item", kGet, 0, false, u"Return a specific element.",
       "[in] VARIANT, [out,retval] _File**"},
      {u"Count", kGet, 0x68030000, false, u"Number of elements in collection.",
       "[out,retval] long*"},
      {u"NewEnum", kGet, -4, true, u"", "[out,retval] IUnknown**"}}},
    {u"_Fields",
     &IID__Fields,
     {{u"Item", kGet, 0, false, u"Return a specific element.",
       "[in] VARIANT*, [out,retval] _Field**"},
      {u"Count", kGet, 0x68030000, false, u"Number of elements in collection.",
       "[out,retval] long*"},
      {u"NewEnum", kGet, -4, true, u"", "[out,retval] IUnknown**"}}},
    {u"_File",
     &IID__File,
     {{u"Content", kGet, 0x68030005, false, u"File content.", "[out,retval] _Content**"},
      {u"Content", kPut, 0x68030005, false, u"File content.", "[in] VARIANT"},
      {u"Name", kGet, 0x68030004, false, u"Name of file element on client form.",
       "[out,retval] BSTR*"},
      {u"FileName", kGet, 0x68030003, false, u"Original file name.", "[out,retval] BSTR*"},
      {u"MimeType", kGet, 0x68030002, false, u"File mime type.", "[out,retval] BSTR*"},
      {u"Size", kGet, 0x68030001, false, u"Size of file in bytes.", "[out,retval] long*"}}},
    {u"_Field",
     &IID__Field,
     {{u"Name", kGet, 0x68030001, false, u"Name of form element.", "[out,retval] BSTR*"},
      {u"Value", kGet, 0x68030000, false, u"Value of form element.", "[out,retval] BSTR*"}}},
    {u"_Content",
     &IID__Content,
     {{u"TextStream", kGet, 0x68030002, false, u"Returns content as Stream object.",
       "[out,retval] _Stream**"},
      {u"Text", kGet, 0x68030001, false, u"Return content as text string.", "[out,retval] BSTR*"},
      {u"Binary", kGet, 0x68030000, false, u"Return content as array of bytes.",
       "[out,retval] SAFEARRAY(unsigned char)*"}}},
    {u"_Stream",
     &IID__Stream,
     {{u"AtLineEnd", kGet, 0x68030006, false,
       u"Return true if current position is on line delimiter.", "[out,retval] VARIANT_BOOL*"},
      {u"AtEnd", kGet, 0x68030005, false, u"Return true if current position is at end of stream.",
       "[out,retval] VARIANT_BOOL*"},
      {u"Length", kGet, 0x68030001, false, u"Total bytes in stream.", "[out,retval] long*"},
      {u"ReadLine", kFunc, 0x60030007, false,
       u"Read and return portion of stream from current position to next line delimiter.",
       "[out,retval] BSTR*"},
      {u"Read", kFunc, 0x60030008, false,
       u"Read from stream a specific number of bytes and return them as a string.",
       "[in,optional] VARIANT, [out,retval] BSTR*"},
      {u"MoveFirst", kFunc, 0x60030009, false,
       u"Set beginning of stream as current position. Return false if position did not change.",
       "[out,retval] VARIANT_BOOL*"},
      {u"LineDelimiter", kPut, 0x68030000, false, kDelimiter, "[in] BSTR"},
      {u"LineDelimiter", kGet, 0x68030000, false, kDelimiter, "[out,retval] BSTR*"}}},
};

// Spells a type by recursion, from the outermost pointer or array inwards. A pointer to a pointer
// to the user-defined type _Form gives "_Form" and then two stars, "_Form**". The context must be
// the type information the description came from, because an hreftype has meaning only there.
std::string TypeText(const TYPEDESC& t, ITypeInfo* context) {
  switch (t.vt) {
    case VT_PTR:
      return TypeText(*t.lptdesc, context) + "*";
    case VT_SAFEARRAY:
      // A pointer to an array of VT_UI1 passes through both branches and gives "SAFEARRAY(unsigned
      // char)*".
      return "SAFEARRAY(" + TypeText(*t.lptdesc, context) + ")";
    case VT_USERDEFINED: {
      Com<ITypeInfo> ref;
      if (FAILED(context->GetRefTypeInfo(t.hreftype, ref.out()))) return "?";
      BSTR name = nullptr;
      ref->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
      std::u16string text = TextOf(name);
      SysFreeString(name);
      // Copies each UTF-16 unit into one char, which keeps ASCII type names intact.
      return std::string(text.begin(), text.end());
    }
    case VT_I4:
      return "long";
    case VT_BOOL:
      return "VARIANT_BOOL";
    case VT_BSTR:
      return "BSTR";
    case VT_VARIANT:
      return "VARIANT";
    // VT_UNKNOWN already stands for an interface pointer, so the star belongs to its name; one
    // VT_PTR around it gives "IUnknown**".
    case VT_UNKNOWN:
      return "IUnknown*";
    case VT_UI1:
      return "unsigned char";
    case VT_HRESULT:
      return "HRESULT";
    case VT_VOID:
      return "void";
    default:
      // An unlisted type shows its number, so the failed comparison tells which one turned up.
      return "vt" + std::to_string(t.vt);
  }
}

// Builds the text that Member::params is compared with, such as "[in] VARIANT, [out,retval]
// _File**". Attributes come out in the fixed order in, out, retval, optional, and the table's
// strings must follow it.
std::string ParamsText(const FUNCDESC& f, ITypeInfo* context) {
  std::string text;
  for (SHORT i = 0; i < f.cParams; ++i) {
    const ELEMDESC& p = f.lprgelemdescParam[i];
    const USHORT flags = p.paramdesc.wParamFlags;
    std::string attributes;
    if (flags & PARAMFLAG_FIN) attributes += "in,";
    if (flags & PARAMFLAG_FOUT) attributes += "out,";
    if (flags & PARAMFLAG_FRETVAL) attributes += "retval,";
    if (flags & PARAMFLAG_FOPT) attributes += "optional,";
    // Drops the trailing comma: "in,optional," becomes "in,optional". The check is needed because
    // pop_back on an empty string is undefined; a parameter without flags is shown as "[]".
    if (!attributes.empty()) attributes.pop_back();
    text += (i ? ", [" : "[") + attributes + "] " + TypeText(p.tdesc, context);
  }
  return text;
}

// Returns the name of a member, or of the type itself for MEMBERID_NIL, and its help text if the
// caller asks for it. Both are copied into std::u16string before the BSTRs are freed. A failed
// call is recorded with EXPECT because ASSERT can't be used in a function that returns a value.
std::u16string Doc(ITypeInfo* info, MEMBERID id, std::u16string* help = nullptr) {
  BSTR name = nullptr, doc = nullptr;
  EXPECT_EQ(info->GetDocumentation(id, &name, &doc, nullptr, nullptr), S_OK);
  std::u16string text = TextOf(name);
  if (help) *help = TextOf(doc);
  SysFreeString(name);
  SysFreeString(doc);
  return text;
}

// Trace messages need narrow text. Each unit is cut to one char, which is enough for the ASCII
// names in the tables.
std::string Narrow(const std::u16string& s) {
  return std::string(s.begin(), s.end());
}

class TypeInformation : public ::testing::Test {
 protected:
  // Reaches the library from a live object: the object gives its type information, which gives the
  // library that contains it. Each test then starts from lib_, and a failed ASSERT here keeps the
  // test body from running.
  void SetUp() override {
    Com<IDispatch> tamrel = NewTamrel();
    ASSERT_TRUE(tamrel);
    UINT count = 0;
    ASSERT_EQ(tamrel->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    Com<ITypeInfo> info;
    ASSERT_EQ(tamrel->GetTypeInfo(0, 0x409, info.out()), S_OK);
    EXPECT_EQ(Doc(info.get(), MEMBERID_NIL), u"_Tamrel");
    // Starts at a value that would fail the check below, so the call has to write the index. The
    // expected 0 also fixes _Tamrel as the library's first type.
    UINT index = 99;
    ASSERT_EQ(info->GetContainingTypeLib(lib_.out(), &index), S_OK);
    EXPECT_EQ(index, 0u);
  }

  // Members are destroyed in reverse order, so lib_ goes before the module. Keep this order.
  RegisteredModule module_;
  Com<ITypeLib> lib_;
};

TEST_F(TypeInformation, TheLibraryHasItsNameHelpVersionLocaleAndGuid) {
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(lib_->GetLibAttr(&attr), S_OK);
  EXPECT_TRUE(IsEqualGUID(attr->guid, LIBID_Corvane));
  EXPECT_EQ(attr->lcid, 0x409u);
  EXPECT_EQ(attr->wMajorVerNum, 1);
  EXPECT_EQ(attr->wMinorVerNum, 0);
  // The attributes belong to the library and go back through its own release call; attr must not
  // be read after this.
  lib_->ReleaseTLibAttr(attr);
  BSTR name = nullptr, help = nullptr;
  // Index -1 asks for the documentation of the library itself, not of one of its types.
  ASSERT_EQ(lib_->GetDocumentation(-1, &name, &help, nullptr, nullptr), S_OK);
  EXPECT_EQ(TextOf(name), u"Corvane");
  EXPECT_EQ(TextOf(help), u"Corvane (server-side ActiveX)");
  SysFreeString(name);
  SysFreeString(help);
  // Eight interfaces, eight classes, one enumeration.
  EXPECT_EQ(lib_->GetTypeInfoCount(), 17u);
}

// Holds both views of each interface against the same table row. Names, DISPIDs, kinds, hidden
// flags and help must agree in the two; layout and parameter types are checked in the vtable view.
TEST_F(TypeInformation, EveryMemberIsDescribedInSlotOrderInBothViews) {
  for (const Interface& iface : kInterfaces) {
    SCOPED_TRACE(Narrow(iface.name));
    const std::vector<Member>& members = iface.members;
    Com<ITypeInfo> dispatch;
    ASSERT_EQ(lib_->GetTypeInfoOfGuid(*iface.iid, dispatch.out()), S_OK);
    EXPECT_EQ(Doc(dispatch.get(), MEMBERID_NIL), iface.name);
    HREFTYPE vtable_ref = 0;
    // For a dual interface, index -1 leads from the dispatch view to its vtable counterpart.
    ASSERT_EQ(dispatch->GetRefTypeOfImplType(static_cast<UINT>(-1), &vtable_ref), S_OK);
    Com<ITypeInfo> vtable;
    ASSERT_EQ(dispatch->GetRefTypeInfo(vtable_ref, vtable.out()), S_OK);

    for (ITypeInfo* view : {dispatch.get(), vtable.get()}) {
      TYPEATTR* attr = nullptr;
      ASSERT_EQ(view->GetTypeAttr(&attr), S_OK);
      const bool is_vtable = view == vtable.get();
      EXPECT_EQ(attr->typekind, is_vtable ? TKIND_INTERFACE : TKIND_DISPATCH);
      const WORD flags =
          TYPEFLAG_FHIDDEN | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION;
      // Masked, so the four flags must be set while further ones are tolerated.
      EXPECT_EQ(attr->wTypeFlags & flags, flags);
      // Has to stop the test on a mismatch, since the loop below asks for a description at each
      // expected slot.
      ASSERT_EQ(attr->cFuncs, members.size());
      if (is_vtable) {
        // IUnknown's three methods and IDispatch's four come first, hence 7. _Form has three
        // members: 10 pointers, or 80 bytes where a pointer takes 8.
        EXPECT_EQ(attr->cbSizeVft, (7 + members.size()) * sizeof(void*));
      }
      view->ReleaseTypeAttr(attr);
      // Its base is IDispatch.
      HREFTYPE base_ref = 0;
      ASSERT_EQ(view->GetRefTypeOfImplType(0, &base_ref), S_OK);
      Com<ITypeInfo> base;
      ASSERT_EQ(view->GetRefTypeInfo(base_ref, base.out()), S_OK);
      EXPECT_EQ(Doc(base.get(), MEMBERID_NIL), u"IDispatch");

      for (UINT slot = 0; slot < members.size(); ++slot) {
        const Member& expected = members[slot];
        SCOPED_TRACE(Narrow(expected.name));
        FUNCDESC* f = nullptr;
        ASSERT_EQ(view->GetFuncDesc(slot, &f), S_OK);
        EXPECT_EQ(f->memid, expected.id);
        EXPECT_EQ(f->invkind, expected.kind);
        EXPECT_EQ((f->wFuncFlags & FUNCFLAG_FHIDDEN) != 0, expected.hidden);
        std::u16string help;
        EXPECT_EQ(Doc(view, f->memid, &help), expected.name);
        EXPECT_EQ(help, expected.help);
        if (is_vtable) {
          EXPECT_EQ(f->funckind, FUNC_PUREVIRTUAL);
          // In _Tamrel the put of Timeout is at index 4, so its offset is (7 + 4) * 8 = 88 with
          // 8-byte pointers.
          EXPECT_EQ(f->oVft, static_cast<SHORT>((7 + slot) * sizeof(void*)));
          // The vtable method returns an HRESULT, and the property's value travels through the
          // [out,retval] parameter.
          EXPECT_EQ(f->elemdescFunc.tdesc.vt, VT_HRESULT);
          EXPECT_EQ(ParamsText(*f, view), expected.params);
        } else {
          EXPECT_EQ(f->funckind, FUNC_DISPATCH);
        }
        view->ReleaseFuncDesc(f);
        // Names resolve to the same DISPID through the type information as through IDispatch.
        MEMBERID id = DISPID_UNKNOWN;
        // The method takes non-const name pointers, though the names are input.
        LPOLESTR names[] = {const_cast<LPOLESTR>(expected.name)};
        EXPECT_EQ(view->GetIDsOfNames(names, 1, &id), S_OK);
        // DISPID_UNKNOWN is -1, which no table entry uses, so a call that left id untouched would
        // fail here.
        EXPECT_EQ(id, expected.id);
      }
    }
  }
}

// Compares what the library declares about each class with what happens when it is created through
// its type information.
TEST_F(TypeInformation, OnlyTamrelIsCreatableAndEachClassHasItsDefaultInterface) {
  const std::map<std::u16string, std::u16string> help = {
      {u"Tamrel", u"Top-level object."},
      {u"Form", u"Form object."},
      {u"Files", u"Collection of File objects."},
      {u"File", u"File object."},
      {u"Stream", u"Text stream object."},
      {u"Fields", u"Collection of Field objects."},
      {u"Field", u"Field object."},
      {u"Content", u"Content object."}};
  int classes = 0;
  for (UINT i = 0; i < lib_->GetTypeInfoCount(); ++i) {
    TYPEKIND kind;
    ASSERT_EQ(lib_->GetTypeInfoType(i, &kind), S_OK);
    // Interfaces and the enumeration share the same index range and are passed over.
    if (kind != TKIND_COCLASS) continue;
    ++classes;
    Com<ITypeInfo> info;
    ASSERT_EQ(lib_->GetTypeInfo(i, info.out()), S_OK);
    std::u16string doc;
    const std::u16string name = Doc(info.get(), MEMBERID_NIL, &doc);
    SCOPED_TRACE(Narrow(name));
    // at() throws for a class that is not in the map, so an unexpected class fails the test too.
    EXPECT_EQ(doc, help.at(name));
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    const bool creatable = (attr->wTypeFlags & TYPEFLAG_FCANCREATE) != 0;
    EXPECT_EQ(creatable, name == u"Tamrel");
    EXPECT_EQ(attr->cImplTypes, 1);
    info->ReleaseTypeAttr(attr);
    INT flags = 0;
    ASSERT_EQ(info->GetImplTypeFlags(0, &flags), S_OK);
    EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT);
    HREFTYPE ref = 0;
    ASSERT_EQ(info->GetRefTypeOfImplType(0, &ref), S_OK);
    Com<ITypeInfo> iface;
    ASSERT_EQ(info->GetRefTypeInfo(ref, iface.out()), S_OK);
    // Each class is paired with the interface of the same name plus an underscore: Form with
    // _Form.
    EXPECT_EQ(Doc(iface.get(), MEMBERID_NIL), u"_" + name);

    Com<IUnknown> object;
    const HRESULT hr = info->CreateInstance(nullptr, IID_IUnknown, object.out_void());
    EXPECT_EQ(hr, creatable ? S_OK : CLASS_E_CLASSNOTAVAILABLE);
  }
  // Catches a missing class, which the loop alone would not notice.
  EXPECT_EQ(classes, 8);
}

TEST_F(TypeInformation, TamrelStatusHasItsThreeConstantsEachDocumentedByItsName) {
  Com<ITypeInfo> status;
  for (UINT i = 0; i < lib_->GetTypeInfoCount(); ++i) {
    TYPEKIND kind;
    if (lib_->GetTypeInfoType(i, &kind) == S_OK && kind == TKIND_ENUM) {
      ASSERT_EQ(lib_->GetTypeInfo(i, status.out()), S_OK);
    }
  }
  // The search leaves status empty if the library has no enumeration, and the calls below would
  // then have no object.
  ASSERT_TRUE(status);
  std::u16string help;
  EXPECT_EQ(Doc(status.get(), MEMBERID_NIL, &help), u"TamrelStatus");
  // The enumeration carries the same help text as the Tamrel class.
  EXPECT_EQ(help, u"Top-level object.");
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(status->GetTypeAttr(&attr), S_OK);
  // The loop below reads exactly three descriptions, so another count has to end the test here.
  ASSERT_EQ(attr->cVars, 3);
  status->ReleaseTypeAttr(attr);
  const std::pair<std::u16string, LONG> expected[] = {
      {u"tmUnknown", 0}, {u"tmInitialized", -2}, {u"tmDone", -4}};
  for (UINT i = 0; i < 3; ++i) {
    VARDESC* var = nullptr;
    ASSERT_EQ(status->GetVarDesc(i, &var), S_OK);
    EXPECT_EQ(var->varkind, VAR_CONST);
    // The variant's type is settled before V_I4 reads the union member that goes with it.
    ASSERT_EQ(V_VT(var->lpvarValue), VT_I4);
    EXPECT_EQ(V_I4(var->lpvarValue), expected[i].second);
    EXPECT_EQ(Doc(status.get(), var->memid, &help), expected[i].first);
    EXPECT_EQ(help, expected[i].first);
    status->ReleaseVarDesc(var);
  }
  // The library knows the names, spelled its way.
  char16_t name[] = u"TMDONE";
  BOOL found = FALSE;
  // IsName matches without regard to case and writes the library's spelling back into the buffer,
  // so name is a writable array: "TMDONE" goes in and "tmDone" comes out.
  ASSERT_EQ(lib_->IsName(name, 0, &found), S_OK);
  EXPECT_TRUE(found);
  EXPECT_EQ(std::u16string(name), u"tmDone");
}

// Calls a property by DISPID through the type information, with the object passed as the instance,
// instead of through the object's own IDispatch.
TEST_F(TypeInformation, InvokeThroughTheTypeInformationReachesTheObject) {
  Com<IDispatch> tamrel = NewTamrel();
  Com<ITypeInfo> info;
  ASSERT_EQ(tamrel->GetTypeInfo(0, 0, info.out()), S_OK);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  Var result;
  // 0x68030005 is the DISPID of Version in the _Tamrel table. A property read without arguments
  // needs an empty DISPPARAMS, not a null one.
  ASSERT_EQ(info->Invoke(tamrel.get(), 0x68030005, DISPATCH_PROPERTYGET, &none, result.get(),
                         nullptr, nullptr),
            S_OK);
  EXPECT_EQ(result.Text(), u"1.0");
}

}  // namespace
}  // namespace corvane_client
