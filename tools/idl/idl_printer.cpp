/*
 * Walks a type library through ITypeLib and ITypeInfo and writes it to a stream as IDL.
 * Printer::Library prints the header, then forward declarations, then passes each type to Type,
 * which picks Enum, Interface or CoClass by kind; Interface calls Function for each method. Text
 * goes out as it is produced, so a failure leaves a partial listing in the stream. Check throws a
 * failing HRESULT as Failed, and the small owner classes give back what they hold while the
 * exception unwinds to PrintLibrary.
 */
#include "idl_printer.h"

#include <cstdio>
#include <string>
#include <vector>

namespace corvane::idl {

namespace {

// Failures inside the printer leave through this, and PrintLibrary turns them back into the code.
struct Failed {
  HRESULT hr;
};

// Success codes other than S_OK, such as S_FALSE, pass without a throw.
void Check(HRESULT hr) {
  if (FAILED(hr)) throw Failed{hr};
}

// Owns a BSTR the type information handed out.
class Bstr {
 public:
  // Starts null: SysStringLen gives 0 for a null BSTR and SysFreeString ignores it, so a help text
  // that the type information leaves out reads as an empty string.
  Bstr() = default;
  ~Bstr() { SysFreeString(b_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR* out() noexcept { return &b_; }
  // The text as UTF-8 (the library's names and help texts are ASCII, but nothing relies on it).
  std::string str() const {
    std::string s;
    // The length comes from the BSTR's own prefix, not from a terminator, so embedded null
    // characters are kept.
    const UINT n = SysStringLen(b_);
    for (UINT i = 0; i < n; ++i) {
      char32_t c = b_[i];
      // Joins a surrogate pair into one code point and steps over its second half: D83D DE00 gives
      // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A surrogate without its partner stays as it is
      // and is written as three bytes below.
      if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && b_[i + 1] >= 0xDC00 && b_[i + 1] < 0xE000)
        c = 0x10000 + ((c - 0xD800) << 10) + (b_[++i] - 0xDC00);
      if (c < 0x80) {
        s += static_cast<char>(c);
      } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | c >> 6);
        s += static_cast<char>(0x80 | (c & 0x3F));
      } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | c >> 12);
        s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        s += static_cast<char>(0xF0 | c >> 18);
        s += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return s;
  }

 private:
  BSTR b_ = nullptr;
};

// Holds one interface reference.
template <class I>
class Com {
 public:
  Com() = default;
  ~Com() {
    if (p_) p_->Release();
  }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  // For an empty holder: a reference already held would be overwritten without a Release. The same
  // holds for Bstr::out and its string.
  I** out() noexcept { return &p_; }
  I* operator->() const noexcept { return p_; }
  I* get() const noexcept { return p_; }

 private:
  I* p_ = nullptr;
};

std::string GuidText(const GUID& g) {
  // 32 hex digits, four hyphens and the terminating null make 37.
  char text[37];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

// A backslash goes before each quote and backslash, so that neither ends or alters the IDL string:
// a"b becomes "a\"b". Other characters pass unchanged.
std::string Quoted(const std::string& text) {
  std::string q = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + '"';
}

// Prints the unsigned bit pattern, so negative standard ids keep their usual hexadecimal form: -4
// becomes 0xfffffffc. Zero, the default member, is written plainly.
std::string DispidText(MEMBERID id) {
  if (id == 0) return "0";
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(id));
  return text;
}

struct Documentation {
  std::string name;
  std::string help;
};

Documentation DocumentationOf(ITypeInfo* info, MEMBERID memid) {
  Bstr name, help;
  Check(info->GetDocumentation(memid, name.out(), help.out(), nullptr, nullptr));
  return {name.str(), help.str()};
}

// Attributes in brackets, one per line, indented.
void PrintAttributes(std::ostream& out, const std::vector<std::string>& attributes,
                     const char* indent) {
  out << indent << "[\n";
  for (std::size_t i = 0; i < attributes.size(); ++i)
    out << indent << "  " << attributes[i] << (i + 1 < attributes.size() ? "," : "") << "\n";
  out << indent << "]\n";
}

// Follows the description inwards: a VT_PTR to a VT_SAFEARRAY of VT_VARIANT becomes
// SAFEARRAY(VARIANT)*. The context must be the type information the description came from, because
// an hreftype has meaning only there. A variant type without a case ends the printing with
// E_NOTIMPL instead of a guessed name.
std::string TypeName(const TYPEDESC& t, ITypeInfo* context) {
  switch (t.vt) {
    case VT_PTR:
      return TypeName(*t.lptdesc, context) + "*";
    case VT_SAFEARRAY:
      return "SAFEARRAY(" + TypeName(*t.lptdesc, context) + ")";
    case VT_USERDEFINED: {
      Com<ITypeInfo> ref;
      Check(context->GetRefTypeInfo(t.hreftype, ref.out()));
      return DocumentationOf(ref.get(), MEMBERID_NIL).name;
    }
    case VT_I2:
      return "short";
    case VT_I4:
      return "long";
    case VT_R8:
      return "double";
    case VT_BOOL:
      return "VARIANT_BOOL";
    case VT_BSTR:
      return "BSTR";
    case VT_VARIANT:
      return "VARIANT";
    case VT_UI1:
      return "unsigned char";
    // These two variant types are pointers already, so the star belongs to the name and a VT_PTR
    // around one gives IUnknown**.
    case VT_UNKNOWN:
      return "IUnknown*";
    case VT_DISPATCH:
      return "IDispatch*";
    case VT_HRESULT:
      return "HRESULT";
    case VT_VOID:
      return "void";
    default:
      throw Failed{E_NOTIMPL};
  }
}

class Printer {
 public:
  Printer(ITypeLib* lib, std::ostream& out) : lib_(lib), out_(out) {}

  void Library() {
    TLIBATTR* attr = nullptr;
    Check(lib_->GetLibAttr(&attr));
    // Copied because the block belongs to the library and has to be given back; the fields used
    // later are plain values, so the copy stays valid.
    const TLIBATTR a = *attr;
    lib_->ReleaseTLibAttr(attr);
    Bstr name, help;
    // Index -1 asks for the documentation of the library itself, not of one of its types.
    Check(lib_->GetDocumentation(-1, name.out(), help.out(), nullptr, nullptr));

    char version[32], lcid[16];
    std::snprintf(version, sizeof version, "version(%u.%u)", a.wMajorVerNum, a.wMinorVerNum);
    std::snprintf(lcid, sizeof lcid, "lcid(0x%04x)", static_cast<unsigned>(a.lcid));
    out_ << "// " << name.str() << " type library, as its own type information describes it.\n"
         << "// Printed by corvane-idl; compile with MIDL or widl to get the binary library.\n\n"
         << "import \"oaidl.idl\";\n\n";
    std::vector<std::string> attributes = {"uuid(" + GuidText(a.guid) + ")", version, lcid};
    if (!help.str().empty()) attributes.push_back("helpstring(" + Quoted(help.str()) + ")");
    PrintAttributes(out_, attributes, "");
    out_ << "library " << name.str() << "\n{\n"
         << "    importlib(\"stdole2.tlb\");\n";

    const UINT count = lib_->GetTypeInfoCount();
    // Interfaces refer to each other before they are defined.
    out_ << "\n";
    // This pass writes names only, so that a method may mention an interface that the second pass
    // defines further down. Enumerations and coclasses are skipped here.
    for (UINT i = 0; i < count; ++i) {
      TYPEKIND kind;
      Check(lib_->GetTypeInfoType(i, &kind));
      if (kind == TKIND_DISPATCH || kind == TKIND_INTERFACE) {
        Com<ITypeInfo> info;
        Check(lib_->GetTypeInfo(i, info.out()));
        out_ << "    interface " << DocumentationOf(info.get(), MEMBERID_NIL).name << ";\n";
      }
    }
    for (UINT i = 0; i < count; ++i) {
      Com<ITypeInfo> info;
      Check(lib_->GetTypeInfo(i, info.out()));
      out_ << "\n";
      Type(info.get());
    }
    out_ << "};\n";
  }

 private:
  // Holds a TYPEATTR block for one scope. It keeps a bare pointer to the type information, which
  // must therefore live longer; declaring vtable before vtable_attr in Type gives that order. If
  // GetTypeAttr fails, the constructor throws and the destructor does not run, so nothing is
  // released.
  struct Attr {
    explicit Attr(ITypeInfo* info) : info_(info) { Check(info->GetTypeAttr(&attr_)); }
    ~Attr() { info_->ReleaseTypeAttr(attr_); }
    Attr(const Attr&) = delete;
    Attr& operator=(const Attr&) = delete;
    const TYPEATTR* operator->() const { return attr_; }

   private:
    ITypeInfo* info_;
    TYPEATTR* attr_ = nullptr;
  };

  void Type(ITypeInfo* info) {
    const Attr attr(info);
    switch (attr->typekind) {
      case TKIND_ENUM:
        Enum(info, attr);
        break;
      case TKIND_COCLASS:
        CoClass(info, attr);
        break;
      case TKIND_DISPATCH:
        if (attr->wTypeFlags & TYPEFLAG_FDUAL) {
          // A dual interface is printed from its vtable view.
          HREFTYPE ref;
          // Index -1 leads from the dispatch view of a dual interface to its vtable view, where
          // methods show their HRESULT and retval parameter; the dispatch view hides both.
          Check(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref));
          Com<ITypeInfo> vtable;
          Check(info->GetRefTypeInfo(ref, vtable.out()));
          const Attr vtable_attr(vtable.get());
          Interface(vtable.get(), vtable_attr);
          break;
        }
        throw Failed{E_NOTIMPL};  // the library has no pure dispinterfaces
      case TKIND_INTERFACE:
        Interface(info, attr);
        break;
      default:
        throw Failed{E_NOTIMPL};
    }
  }

  void Enum(ITypeInfo* info, const Attr& attr) {
    const Documentation doc = DocumentationOf(info, MEMBERID_NIL);
    out_ << "    typedef";
    if (!doc.help.empty()) out_ << " [helpstring(" << Quoted(doc.help) << ")]";
    out_ << " enum " << doc.name << " {\n";
    for (WORD i = 0; i < attr->cVars; ++i) {
      VARDESC* var = nullptr;
      Check(info->GetVarDesc(i, &var));
      // The id and value are copied out before the VARDESC goes back. Nothing between the two
      // calls throws, so no guard object is needed.
      const MEMBERID memid = var->memid;
      const LONG value = V_I4(var->lpvarValue);
      info->ReleaseVarDesc(var);
      // A constant's help text cannot be written as an attribute: widl takes none on
      // enumeration members (MIDL would). It stays in the component's own type information.
      const Documentation constant = DocumentationOf(info, memid);
      out_ << "        " << constant.name << " = " << value << (i + 1 < attr->cVars ? "," : "")
           << "\n";
    }
    out_ << "    } " << doc.name << ";\n";
  }

  void Interface(ITypeInfo* info, const Attr& attr) {
    const Documentation doc = DocumentationOf(info, MEMBERID_NIL);
    std::vector<std::string> attributes = {"uuid(" + GuidText(attr->guid) + ")"};
    if (!doc.help.empty()) attributes.push_back("helpstring(" + Quoted(doc.help) + ")");
    if (attr->wTypeFlags & TYPEFLAG_FHIDDEN) attributes.push_back("hidden");
    if (attr->wTypeFlags & TYPEFLAG_FDUAL) attributes.push_back("dual");
    if (attr->wTypeFlags & TYPEFLAG_FNONEXTENSIBLE) attributes.push_back("nonextensible");
    if (attr->wTypeFlags & TYPEFLAG_FOLEAUTOMATION) attributes.push_back("oleautomation");
    PrintAttributes(out_, attributes, "    ");

    std::string base;
    // Implemented type 0 of an interface is its base. One without a base, such as IUnknown, has a
    // count of 0 and gets no colon.
    if (attr->cImplTypes > 0) {
      HREFTYPE ref;
      Check(info->GetRefTypeOfImplType(0, &ref));
      Com<ITypeInfo> base_info;
      Check(info->GetRefTypeInfo(ref, base_info.out()));
      base = " : " + DocumentationOf(base_info.get(), MEMBERID_NIL).name;
    }
    out_ << "    interface " << doc.name << base << " {\n";
    for (WORD i = 0; i < attr->cFuncs; ++i) Function(info, i);
    out_ << "    };\n";
  }

  void Function(ITypeInfo* info, UINT index) {
    FUNCDESC* desc = nullptr;
    Check(info->GetFuncDesc(index, &desc));
    // Frees the FUNCDESC on every way out, including a throw from Check or TypeName below. It is
    // set up after the Check on GetFuncDesc, so desc is filled by then.
    struct Release {
      ITypeInfo* info;
      FUNCDESC* desc;
      ~Release() { info->ReleaseFuncDesc(desc); }
    } release{info, desc};

    BSTR names[8] = {};
    UINT named = 0;
    // The first name is the member's own and the rest belong to its parameters in order. With room
    // for 8, parameters after the seventh have no name here.
    Check(info->GetNames(desc->memid, names, 8, &named));
    std::vector<std::string> name_texts;
    for (UINT i = 0; i < named; ++i) {
      Bstr owned;
      *owned.out() = names[i];
      name_texts.push_back(owned.str());
    }
    const Documentation doc = DocumentationOf(info, desc->memid);

    std::vector<std::string> attributes = {"id(" + DispidText(desc->memid) + ")"};
    if (desc->invkind == INVOKE_PROPERTYGET) attributes.push_back("propget");
    if (desc->invkind == INVOKE_PROPERTYPUT) attributes.push_back("propput");
    if (desc->invkind == INVOKE_PROPERTYPUTREF) attributes.push_back("propputref");
    if (desc->wFuncFlags & FUNCFLAG_FHIDDEN) attributes.push_back("hidden");
    if (!doc.help.empty()) attributes.push_back("helpstring(" + Quoted(doc.help) + ")");
    out_ << "        [";
    for (std::size_t i = 0; i < attributes.size(); ++i) out_ << (i ? ", " : "") << attributes[i];
    out_ << "]\n        " << TypeName(desc->elemdescFunc.tdesc, info) << " "
         << (name_texts.empty() ? std::string("Member") : name_texts[0]) << "(";

    for (SHORT p = 0; p < desc->cParams; ++p) {
      const ELEMDESC& param = desc->lprgelemdescParam[p];
      const USHORT flags = param.paramdesc.wParamFlags;
      std::vector<std::string> param_attributes;
      if (flags & PARAMFLAG_FIN) param_attributes.push_back("in");
      if (flags & PARAMFLAG_FOUT) param_attributes.push_back("out");
      if (flags & PARAMFLAG_FRETVAL) param_attributes.push_back("retval");
      if (flags & PARAMFLAG_FOPT) param_attributes.push_back("optional");
      // Type information names neither a put's value nor a result: they take the usual names.
      std::string name;
      // The result and a put's value are tested before the name list is used. For a method with
      // the names Add, a and b, parameter 0 takes entry 1, which is a, parameter 1 takes b, and an
      // unnamed parameter 2 becomes arg3.
      if (flags & PARAMFLAG_FRETVAL)
        name = "pVal";
      else if (desc->invkind & (INVOKE_PROPERTYPUT | INVOKE_PROPERTYPUTREF))
        name = "rhs";
      else if (static_cast<UINT>(p) + 1 < name_texts.size())
        name = name_texts[p + 1];
      else
        name = "arg" + std::to_string(p + 1);
      out_ << (p ? ", " : "") << "[";
      for (std::size_t i = 0; i < param_attributes.size(); ++i)
        out_ << (i ? ", " : "") << param_attributes[i];
      out_ << "] " << TypeName(param.tdesc, info) << " " << name;
    }
    out_ << ");\n";
  }

  void CoClass(ITypeInfo* info, const Attr& attr) {
    const Documentation doc = DocumentationOf(info, MEMBERID_NIL);
    std::vector<std::string> attributes = {"uuid(" + GuidText(attr->guid) + ")"};
    if (!doc.help.empty()) attributes.push_back("helpstring(" + Quoted(doc.help) + ")");
    // The type information marks what can be created, while the IDL attribute marks what cannot,
    // so it is written when the bit is clear.
    if (!(attr->wTypeFlags & TYPEFLAG_FCANCREATE)) attributes.push_back("noncreatable");
    PrintAttributes(out_, attributes, "    ");
    out_ << "    coclass " << doc.name << " {\n";
    for (WORD i = 0; i < attr->cImplTypes; ++i) {
      INT flags = 0;
      Check(info->GetImplTypeFlags(i, &flags));
      HREFTYPE ref;
      Check(info->GetRefTypeOfImplType(i, &ref));
      Com<ITypeInfo> iface;
      Check(info->GetRefTypeInfo(ref, iface.out()));
      out_ << "        " << ((flags & IMPLTYPEFLAG_FDEFAULT) ? "[default] " : "") << "interface "
           << DocumentationOf(iface.get(), MEMBERID_NIL).name << ";\n";
    }
    out_ << "    };\n";
  }

  ITypeLib* lib_;
  std::ostream& out_;
};

}  // namespace

// The exception boundary for the printer's own failures and for lack of memory. S_OK says that the
// library was read, not that the stream took the text; a caller who needs to know that checks the
// stream.
HRESULT PrintLibrary(ITypeLib* lib, std::ostream& out) {
  try {
    Printer(lib, out).Library();
    return S_OK;
  } catch (const Failed& f) {
    return f.hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace corvane::idl
