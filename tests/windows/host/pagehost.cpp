// corvane-pagehost: runs one .vbs or .js page with the Windows Script engines, the way a web
// server's scripting host would, with a posted body read from a file. The page sees Request,
// Response, Server and PageHost; the object context (Item("Request"), Item("Server")) is handed
// to the test comsvcs.dll for the page's thread, where the component's GetObjectContext finds it.
//
//   corvane-pagehost [--chunk N] [--fail-after N] [--content-type TYPE] PAGE [BODY]
//
//   --chunk N        BinaryRead delivers at most N bytes at a time (a slow network)
//   --fail-after N   once N bytes have been delivered, BinaryRead fails with out of memory
//
// The page's output goes to stdout as UTF-8. An unhandled script error is reported on stderr
// with its line, number, source and description, and the exit code is 2; a failure of the host
// itself (arguments, files, engines) exits with 1.
// clang-format off
#include <windows.h>
#include <initguid.h>  // the script engine interface ids are not all in MinGW's libuuid
#include <activscp.h>
// clang-format on
#include <fcntl.h>
#include <io.h>
#include <oleauto.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// Converts with an explicit length, so embedded nulls are kept and no terminator is counted. Each
// conversion runs twice, first with no buffer to learn the size and then into a string of exactly
// that size. The early return matters because the API fails on a length of 0 and reads -1 as
// "null-terminated".
std::string to_utf8(const wchar_t* text, int length) {
  if (length <= 0) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  return out;
}

std::string to_utf8(const std::wstring& text) {
  return to_utf8(text.data(), static_cast<int>(text.size()));
}

// A null BSTR is a valid empty string, so it gives an empty result instead of reaching the
// converter.
std::string to_utf8(BSTR text) {
  return text ? to_utf8(text, static_cast<int>(SysStringLen(text))) : std::string();
}

// The inverse of to_utf8, with the same two passes: the two bytes C3 A9 yield a size of 1 and one
// wide character. No strict flag is passed, so malformed bytes in a page do not make the
// conversion fail.
std::wstring from_utf8(const std::string& text) {
  if (text.empty()) return {};
  int n = static_cast<int>(text.size());
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), n, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), n, out.data(), size);
  return out;
}

// Appends to `out` without clearing it, so callers pass an empty string. On a read error the bytes
// read so far stay in `out` and the result is false.
bool read_file(const wchar_t* path, std::string& out) {
  FILE* f = _wfopen(path, L"rb");
  if (!f) return false;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  // fread returns 0 both at the end of the file and on an error; only ferror tells them apart, and
  // it has to be asked before the file is closed.
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// Fills the exception record the way script engines read it and returns DISP_E_EXCEPTION.
HRESULT raise(EXCEPINFO* info, HRESULT code, const wchar_t* source, const std::wstring& text) {
  // A caller may pass no record; the return value still says that an exception was raised.
  // Clearing the record first leaves no stale deferred fill-in pointer for the reader to call. The
  // two strings become the property of whoever reads the record.
  if (info) {
    *info = EXCEPINFO{};
    info->scode = code;
    info->bstrSource = SysAllocString(source);
    info->bstrDescription = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  }
  return DISP_E_EXCEPTION;
}

// The i-th argument in call order (DISPPARAMS holds them last first), or null when absent.
VARIANT* argument(DISPPARAMS* params, UINT i) {
  // With three arguments, i = 0 gives rgvarg[2] and i = 2 gives rgvarg[0]. In a property
  // assignment with one value, that value is argument 0.
  if (!params || i >= params->cArgs) return nullptr;
  return &params->rgvarg[params->cArgs - 1 - i];
}

// The argument's value with any by-reference indirection taken away.
bool value_of(VARIANT* arg, VARTYPE type, VARIANT& out) {
  // Done before any return, so `out` can be cleared by the caller even when the result is false.
  // On success the caller owns what `out` holds and must clear it if the type needs that.
  VariantInit(&out);
  if (!arg) return false;
  VARIANT plain;
  VariantInit(&plain);
  if (FAILED(VariantCopyInd(&plain, arg))) return false;
  // The locale is fixed to US English so that numbers and dates turn into the same text on every
  // machine, and the flag makes a Boolean become "True" instead of "-1".
  HRESULT hr = VariantChangeTypeEx(&out, &plain, 0x409, VARIANT_ALPHABOOL, type);
  VariantClear(&plain);
  return SUCCEEDED(hr);
}

// False means that the argument is absent or cannot become text, and `out` is then unchanged. The
// length comes from the BSTR itself, so embedded nulls survive; a null BSTR gives an empty string.
bool text_argument(DISPPARAMS* params, UINT i, std::wstring& out) {
  VARIANT v;
  if (!value_of(argument(params, i), VT_BSTR, v)) return false;
  out.assign(v.bstrVal ? v.bstrVal : L"", v.bstrVal ? SysStringLen(v.bstrVal) : 0);
  VariantClear(&v);
  return true;
}

// Accepts whatever converts to a 32-bit integer, such as the text "12". The variant needs no
// clearing afterwards because VT_I4 owns no memory.
bool long_argument(DISPPARAMS* params, UINT i, LONG& out) {
  VARIANT v;
  if (!value_of(argument(params, i), VT_I4, v)) return false;
  out = v.lVal;
  return true;
}

// A late-bound object with a fixed table of member names; derived classes answer the calls.
class DispatchObject : public IDispatch {
 public:
  // The name is not copied, so it must live as long as the object; the derived classes pass string
  // literals.
  struct Member {
    const wchar_t* name;
    DISPID id;
  };

  explicit DispatchObject(std::vector<Member> members) : members_(std::move(members)) {}
  // Release deletes through this base class, so the destructor has to be virtual for the derived
  // members and references to be let go.
  virtual ~DispatchObject() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because refs_ is gone once the object deletes itself. It is a
    // plain long without locking, so an object must stay on one thread.
    long left = --refs_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  // Reports no type information, which leaves callers to look names up through GetIDsOfNames.
  // GetTypeInfo fails to match.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return DISP_E_BADINDEX;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override {
    if (!names || !ids || count == 0) return E_INVALIDARG;
    HRESULT hr = S_OK;
    ids[0] = DISPID_UNKNOWN;
    // Names compare without regard to case, as VBScript expects, so "binaryread" finds BinaryRead.
    for (const Member& m : members_) {
      if (_wcsicmp(m.name, names[0]) == 0) ids[0] = m.id;
    }
    if (ids[0] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    // Entries after the first are names of arguments, which these objects do not support. Asking
    // for one fails the whole lookup, even though ids[0] may hold a valid member id.
    for (UINT i = 1; i < count; ++i) {
      ids[i] = DISPID_UNKNOWN;
      hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* info, UINT*) override {
    // A caller that ignores the return value passes a null result. The scratch variant lets Call
    // write without checking, and clearing it releases an object or string that nobody will
    // collect. When the caller gave a result, the scratch is still empty and the clearing does
    // nothing.
    VARIANT scratch;
    VariantInit(&scratch);
    HRESULT hr = Call(id, flags, params, result ? result : &scratch, info);
    VariantClear(&scratch);
    return hr;
  }

 protected:
  // Contract for derived classes: `result` is never null here, while `params` and `info` may be.
  // Implementations set the type and value directly without clearing earlier contents, and a
  // returned object must carry its own reference.
  virtual HRESULT Call(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* info) = 0;
  static bool is_put(WORD flags) { return (flags & DISPATCH_PROPERTYPUT) != 0; }

 private:
  long refs_ = 1;
  std::vector<Member> members_;
};

// Serves the posted body as a stream: offset_ moves forward with each successful BinaryRead and
// never back, so the body can be read once per object. TotalBytes and CONTENT_LENGTH report the
// full size however much has been read.
class RequestObject : public DispatchObject {
 public:
  RequestObject(std::string body, LONG chunk, LONG fail_after, std::wstring content_type)
      : DispatchObject({{L"TotalBytes", 1}, {L"BinaryRead", 2}, {L"ServerVariables", 3}}),
        body_(std::move(body)),
        chunk_(chunk),
        fail_after_(fail_after),
        content_type_(std::move(content_type)) {}

 protected:
  HRESULT Call(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
               EXCEPINFO* info) override {
    // No member can be assigned. Other flags are not looked at, so a member answers the same
    // whether it is used as a method or as a property.
    if (is_put(flags)) return DISP_E_MEMBERNOTFOUND;
    switch (id) {
      case 1:
        result->vt = VT_I4;
        result->lVal = static_cast<LONG>(body_.size());
        return S_OK;
      case 2:
        return binary_read(params, result, info);
      case 3:
        return server_variable(params, result);
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  // BinaryRead(count): count comes by reference from callers that want to know how many bytes
  // were delivered (a VARIANT or a Long behind the reference); by value it is only read.
  HRESULT binary_read(DISPPARAMS* params, VARIANT* result, EXCEPINFO* info) {
    VARIANT* arg = argument(params, 0);
    LONG asked = 0;
    if (!arg) return DISP_E_BADPARAMCOUNT;
    if (!long_argument(params, 0, asked) || asked < 0) {
      return raise(info, E_INVALIDARG, L"Request.BinaryRead", L"Invalid count.");
    }
    // Checked before delivery, so the read that crosses the limit still succeeds in full. With
    // --chunk 4 --fail-after 6 and a long body, two reads bring the offset to 4 and 8, and the
    // third fails. A limit of 0 fails the first read.
    if (fail_after_ >= 0 && offset_ >= static_cast<std::size_t>(fail_after_)) {
      return raise(info, E_OUTOFMEMORY, L"Request.BinaryRead", L"Out of memory.");
    }
    // The count is the smallest of what was asked, what is left and the chunk size. Asking for 100
    // with 10 left and a chunk of 4 delivers 4. At the end of the body n is 0 and the call
    // succeeds with an empty array, which is how a reader sees the end.
    std::size_t left = body_.size() - offset_;
    std::size_t n = static_cast<std::size_t>(asked);
    if (n > left) n = left;
    if (chunk_ > 0 && n > static_cast<std::size_t>(chunk_)) n = static_cast<std::size_t>(chunk_);

    SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(n));
    if (!bytes) return E_OUTOFMEMORY;
    // An empty array has no bytes to copy, so its storage is not locked.
    if (n) {
      void* data = nullptr;
      SafeArrayAccessData(bytes, &data);
      std::memcpy(data, body_.data() + offset_, n);
      SafeArrayUnaccessData(bytes);
    }
    // Advanced only after the array exists and is filled, so a failed call leaves the position
    // where it was.
    offset_ += n;

    // Written back last: the same variable supplied the requested count, and a failed read must
    // leave it alone. A referenced VARIANT is cleared first because it could hold a string or
    // object that overwriting would leak.
    if (arg->vt == (VT_BYREF | VT_VARIANT) && arg->pvarVal) {
      VariantClear(arg->pvarVal);
      arg->pvarVal->vt = VT_I4;
      arg->pvarVal->lVal = static_cast<LONG>(n);
    } else if (arg->vt == (VT_BYREF | VT_I4) && arg->plVal) {
      *arg->plVal = static_cast<LONG>(n);
    }
    result->vt = VT_ARRAY | VT_UI1;
    result->parray = bytes;
    return S_OK;
  }

  // An unknown variable name gives an empty string and success, not an error. Names compare
  // without regard to case.
  HRESULT server_variable(DISPPARAMS* params, VARIANT* result) {
    std::wstring name;
    if (!text_argument(params, 0, name)) return DISP_E_BADPARAMCOUNT;
    std::wstring value;
    if (_wcsicmp(name.c_str(), L"CONTENT_TYPE") == 0) {
      value = content_type_;
    } else if (_wcsicmp(name.c_str(), L"CONTENT_LENGTH") == 0) {
      value = std::to_wstring(body_.size());
    } else if (_wcsicmp(name.c_str(), L"REQUEST_METHOD") == 0) {
      value = L"POST";
    }
    result->vt = VT_BSTR;
    result->bstrVal = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
    return S_OK;
  }

  std::string body_;
  LONG chunk_;
  LONG fail_after_;  // -1: never
  std::wstring content_type_;
  std::size_t offset_ = 0;
};

// Turns each written value into text and sends it to stdout as UTF-8 with nothing added, so a page
// must write its own line ends.
class ResponseObject : public DispatchObject {
 public:
  ResponseObject() : DispatchObject({{L"Write", 1}}) {}

 protected:
  HRESULT Call(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*) override {
    if (id != 1 || is_put(flags)) return DISP_E_MEMBERNOTFOUND;
    (void)result;
    VARIANT* arg = argument(params, 0);
    if (!arg) return DISP_E_BADPARAMCOUNT;
    VARIANT text;
    // Numbers and Booleans are converted, so Write 5 outputs "5". A value with no text form, such
    // as Null, is reported as a type mismatch.
    if (!value_of(arg, VT_BSTR, text)) return DISP_E_TYPEMISMATCH;
    std::string out = to_utf8(text.bstrVal);
    VariantClear(&text);
    std::fwrite(out.data(), 1, out.size(), stdout);
    // Flushed after each write, so that output written before a crash of the page or a component
    // is not lost in the buffer.
    std::fflush(stdout);
    return S_OK;
  }
};

class ServerObject : public DispatchObject {
 public:
  ServerObject() : DispatchObject({{L"CreateObject", 1}, {L"ScriptTimeout", 2}}) {}

 protected:
  HRESULT Call(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
               EXCEPINFO* info) override {
    if (id == 1 && !is_put(flags)) return create_object(params, result, info);
    // Assignment has to be tested before reading, since both use the same id. The value is only
    // stored and given back; no timer in the host acts on it.
    if (id == 2 && is_put(flags)) {
      LONG seconds = 0;
      if (!long_argument(params, 0, seconds)) return DISP_E_TYPEMISMATCH;
      if (seconds < 0) {
        return raise(info, E_INVALIDARG, L"Server.ScriptTimeout", L"Invalid time-out.");
      }
      timeout_ = seconds;
      return S_OK;
    }
    if (id == 2) {
      result->vt = VT_I4;
      result->lVal = timeout_;
      return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  // A ProgID, or a class id in braces.
  HRESULT create_object(DISPPARAMS* params, VARIANT* result, EXCEPINFO* info) {
    std::wstring name;
    if (!text_argument(params, 0, name)) return DISP_E_BADPARAMCOUNT;
    CLSID clsid;
    // The leading brace chooses the lookup: "{...}" is parsed as a class id, other text is looked
    // up as a ProgID. An empty name takes the ProgID path, with the size test guarding the first
    // character.
    HRESULT hr = name.size() && name[0] == L'{' ? CLSIDFromString(name.c_str(), &clsid)
                                                : CLSIDFromProgID(name.c_str(), &clsid);
    IDispatch* object = nullptr;
    if (SUCCEEDED(hr)) {
      hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                            reinterpret_cast<void**>(&object));
    }
    // One exit for a failed lookup and a failed creation. The original HRESULT goes into the
    // exception, so the page can tell an unregistered class from one that does not offer
    // IDispatch.
    if (FAILED(hr)) {
      return raise(info, hr, L"Server.CreateObject",
                   L"Server.CreateObject failed for " + name + L".");
    }
    // The reference from CoCreateInstance passes to the result, so there is no Release here.
    result->vt = VT_DISPATCH;
    result->pdispVal = object;
    return S_OK;
  }

  LONG timeout_ = 90;
};

using SetContextFunction = void(WINAPI*)(IUnknown*);

// The per-call context handed to comsvcs.dll: Item("Request") and Item("Server").
class ContextObject : public DispatchObject {
 public:
  // Holds its own references to both objects, so a component that keeps the context can still
  // reach them after run() has given up its own.
  ContextObject(IDispatch* request, IDispatch* server)
      : DispatchObject({{L"Item", DISPID_VALUE}}), request_(request), server_(server) {
    request_->AddRef();
    server_->AddRef();
  }
  ~ContextObject() override {
    request_->Release();
    server_->Release();
  }

 protected:
  HRESULT Call(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*) override {
    if (id != DISPID_VALUE || is_put(flags)) return DISP_E_MEMBERNOTFOUND;
    std::wstring name;
    if (!text_argument(params, 0, name)) return DISP_E_BADPARAMCOUNT;
    // A name other than these two leaves the result untouched and still succeeds, so the caller
    // sees whatever its variant held before the call.
    IDispatch* item = nullptr;
    if (_wcsicmp(name.c_str(), L"Request") == 0) item = request_;
    if (_wcsicmp(name.c_str(), L"Server") == 0) item = server_;
    if (item) {
      item->AddRef();
      result->vt = VT_DISPATCH;
      result->pdispVal = item;
    }
    return S_OK;
  }

 private:
  IDispatch* request_;
  IDispatch* server_;
};

// What a byte-array value holds, as text: "bytes L..U: 00 01 ..", "bytes: no storage" for an
// array reference that is null, or "not bytes (vt N)". Wine's script engines cannot index a byte
// array or take its bounds, so pages that check bytes ask the host.
std::wstring describe_bytes(VARIANT* arg) {
  VARIANT* v = arg;
  // A script variable arrives as a reference to a VARIANT; one level is removed to reach the
  // array. The value is looked at in place and not copied.
  if (v && v->vt == (VT_BYREF | VT_VARIANT)) v = v->pvarVal;
  if (!v) return L"not bytes (no value)";
  SAFEARRAY* array = nullptr;
  if (v->vt == (VT_ARRAY | VT_UI1)) {
    array = v->parray;
  } else if (v->vt == (VT_BYREF | VT_ARRAY | VT_UI1)) {
    array = v->pparray ? *v->pparray : nullptr;
  } else {
    return L"not bytes (vt " + std::to_wstring(v->vt) + L")";
  }
  if (!array) return L"bytes: no storage";
  if (SafeArrayGetDim(array) != 1)
    return L"bytes: " + std::to_wstring(SafeArrayGetDim(array)) + L" dimensions";
  // The starting bounds describe an empty array, so the loop below is skipped if they cannot be
  // read. An empty array that starts at 0 is described as "bytes 0..-1:".
  LONG lower = 0, upper = -1;
  SafeArrayGetLBound(array, 1, &lower);
  SafeArrayGetUBound(array, 1, &upper);
  std::wstring out = L"bytes " + std::to_wstring(lower) + L".." + std::to_wstring(upper) + L":";
  void* data = nullptr;
  if (upper >= lower && SUCCEEDED(SafeArrayAccessData(array, &data))) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    wchar_t hex[4];
    // The data pointer addresses the first element whatever the lower bound is, so the index
    // starts at 0: bounds 1..3 read bytes[0] to bytes[2]. The buffer of 4 holds a space, two hex
    // digits and the terminator.
    for (LONG i = 0; i <= upper - lower; ++i) {
      swprintf(hex, 4, L" %02X", bytes[i]);
      out += hex;
    }
    SafeArrayUnaccessData(array);
  }
  return out;
}

// What an enumerator value yields: "enumerator of N items", or "not an enumerator (vt N)". Wine's
// VBScript cannot hold a bare IUnknown (what NewEnum returns), so pages hand it to the host.
std::wstring describe_enumerator(VARIANT* arg) {
  VARIANT* v = arg;
  if (v && v->vt == (VT_BYREF | VT_VARIANT)) v = v->pvarVal;
  if (!v) return L"not an enumerator (no value)";
  // Both kinds of object pointer are borrowed from the variant. Only the interface that
  // QueryInterface returns has to be released here.
  IUnknown* unknown = v->vt == VT_UNKNOWN    ? v->punkVal
                      : v->vt == VT_DISPATCH ? v->pdispVal
                                             : nullptr;
  IEnumVARIANT* items = nullptr;
  if (!unknown ||
      FAILED(unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&items)))) {
    return L"not an enumerator (vt " + std::to_wstring(v->vt) + L")";
  }
  long count = 0;
  VARIANT item;
  VariantInit(&item);
  ULONG fetched = 0;
  // Counts from the enumerator's current position and leaves it at the end, as there is no Reset
  // before or after. Describing the same enumerator twice therefore normally gives 0 items the
  // second time. Each item is cleared before the next one is fetched into the same variant.
  while (items->Next(1, &item, &fetched) == S_OK && fetched == 1) {
    ++count;
    VariantClear(&item);
  }
  items->Release();
  return L"enumerator of " + std::to_wstring(count) + L" items";
}

// The code always has eight hex digits, so 0x8002000B takes 10 characters plus the terminator and
// fits the buffer.
std::wstring failure(const wchar_t* what, HRESULT hr) {
  wchar_t code[16];
  swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(hr));
  return std::wstring(what) + L" (" + code + L")";
}

// The registered type library of the given LIBID, version 1.0, as the registry leads to it
// (a process looks under the key of its own bitness). Null with `error` set when there is none.
ITypeLib* registered_library(const std::wstring& libid, std::wstring& error) {
  GUID id;
  HRESULT hr = CLSIDFromString(libid.c_str(), &id);
  ITypeLib* library = nullptr;
  if (SUCCEEDED(hr)) hr = LoadRegTypeLib(id, 1, 0, 0, &library);
  if (FAILED(hr)) error = failure(L"not registered", hr);
  return library;
}

// The library that an object's own type information belongs to (IDispatch::GetTypeInfo, then
// GetContainingTypeLib). Null with `error` set when there is none.
ITypeLib* containing_library(IDispatch* object, std::wstring& error) {
  ITypeInfo* info = nullptr;
  ITypeLib* library = nullptr;
  HRESULT hr = object->GetTypeInfo(0, 0x409, &info);
  if (SUCCEEDED(hr)) {
    UINT index = 0;
    hr = info->GetContainingTypeLib(&library, &index);
    info->Release();
  }
  if (FAILED(hr)) error = failure(L"no type information", hr);
  return library;
}

// "NAME: help text; N types: A B ...", or "not registered (0x...)".
std::wstring describe_type_library(const std::wstring& libid) {
  std::wstring error;
  ITypeLib* library = registered_library(libid, error);
  if (!library) return error;
  BSTR name = nullptr, help = nullptr;
  // Index -1 asks for the documentation of the library itself. The two strings start as null and
  // are tested below, because a library may have no help text.
  library->GetDocumentation(-1, &name, &help, nullptr, nullptr);
  std::wstring out = std::wstring(name ? name : L"") + L": " + (help ? help : L"");
  SysFreeString(name);
  SysFreeString(help);
  UINT count = library->GetTypeInfoCount();
  out += L"; " + std::to_wstring(count) + L" types:";
  for (UINT i = 0; i < count; ++i) {
    BSTR type_name = nullptr;
    // A type whose documentation cannot be read is left out of the names but still counted in N.
    if (SUCCEEDED(library->GetDocumentation(static_cast<INT>(i), &type_name, nullptr, nullptr,
                                            nullptr))) {
      out += L" ";
      out += type_name ? type_name : L"";
      SysFreeString(type_name);
    }
  }
  library->Release();
  return out;
}

// The target a type library states in its attributes ("SYS_WIN32", "SYS_WIN64"), for the
// registered library of a LIBID (a text) or the library of an object's type information.
std::wstring describe_library_target(VARIANT* arg) {
  VARIANT object, text;
  // `text` must be initialised here because it is cleared below even when the object branch was
  // taken and value_of never saw it. `object` is initialised by value_of in every case.
  VariantInit(&text);
  std::wstring error = L"neither a LIBID nor an object";
  ITypeLib* library = nullptr;
  // The object is tried first, and LIBID text falls through because a string does not convert to
  // an object. If neither conversion works, `error` keeps its starting message and is returned.
  if (value_of(arg, VT_DISPATCH, object) && object.pdispVal) {
    library = containing_library(object.pdispVal, error);
  } else if (value_of(arg, VT_BSTR, text)) {
    library = registered_library(std::wstring(text.bstrVal ? text.bstrVal : L""), error);
  }
  // The object can be let go at this point since the library holds its own reference. The
  // attributes must be given back through the library before that is released too.
  VariantClear(&object);
  VariantClear(&text);
  if (!library) return error;
  TLIBATTR* attr = nullptr;
  const HRESULT hr = library->GetLibAttr(&attr);
  std::wstring out;
  if (FAILED(hr)) {
    out = failure(L"no attributes", hr);
  } else {
    switch (attr->syskind) {
      case SYS_WIN16:
        out = L"SYS_WIN16";
        break;
      case SYS_WIN32:
        out = L"SYS_WIN32";
        break;
      case SYS_MAC:
        out = L"SYS_MAC";
        break;
      case SYS_WIN64:
        out = L"SYS_WIN64";
        break;
      default:
        out = L"syskind " + std::to_wstring(static_cast<int>(attr->syskind));
    }
    library->ReleaseTLibAttr(attr);
  }
  library->Release();
  return out;
}

// PageHost: what a test page needs beyond a web server's objects.
//   LeaveContext / EnterContext  run code outside the per-call context (as a component sees it
//                                when it is used outside a web page), then return into it
//   Bytes(value)                 describe_bytes above
//   Enumerate(value)             describe_enumerator above
//   TypeLibrary(libid)           describe_type_library above
//   LibraryTarget(libid|object)  describe_library_target above
//   Bits                         this process's bitness: 32 or 64
class PageHostObject : public DispatchObject {
 public:
  PageHostObject(SetContextFunction set_context, IUnknown* context)
      : DispatchObject({{L"LeaveContext", 1},
                        {L"EnterContext", 2},
                        {L"Bytes", 3},
                        {L"Enumerate", 4},
                        {L"TypeLibrary", 5},
                        {L"LibraryTarget", 6},
                        {L"Bits", 7}}),
        set_context_(set_context),
        context_(context) {}

 protected:
  // EnterContext always puts back the context this object was built with, so repeated calls to
  // either switch do no harm and need not be paired.
  HRESULT Call(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*) override {
    if (is_put(flags)) return DISP_E_MEMBERNOTFOUND;
    switch (id) {
      case 1:
        set_context_(nullptr);
        return S_OK;
      case 2:
        set_context_(context_);
        return S_OK;
      case 7:
        result->vt = VT_I4;
        // Eight bits per byte of a pointer: 4 bytes give 32 and 8 bytes give 64.
        result->lVal = static_cast<LONG>(8 * sizeof(void*));
        return S_OK;
      case 3:
      case 4:
      case 5:
      case 6: {
        VARIANT* arg = argument(params, 0);
        std::wstring libid;
        // Only TypeLibrary insists on its argument. The other three pass a null argument on, and
        // their helpers answer in words, for example "not bytes (no value)".
        if (id == 5 && !text_argument(params, 0, libid)) return DISP_E_BADPARAMCOUNT;
        std::wstring text = id == 3   ? describe_bytes(arg)
                            : id == 4 ? describe_enumerator(arg)
                            : id == 5 ? describe_type_library(libid)
                                      : describe_library_target(arg);
        result->vt = VT_BSTR;
        result->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        return S_OK;
      }
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  SetContextFunction set_context_;
  IUnknown* context_;  // owned by run(), which outlives the page
};

// Plain copies of what the engine reported, so the report stays readable after the engine is
// closed. Line and column are kept zero-based.
struct ScriptErrorReport {
  bool happened = false;
  ULONG line = 0;
  LONG column = 0;
  HRESULT number = S_OK;
  std::string source;
  std::string description;
};

// The engine's way back to the host: it asks GetItemInfo for the objects behind the names that
// run() added, and delivers an unhandled error to OnScriptError, which stores it for run() to
// print after the page has ended.
class ScriptSite : public IActiveScriptSite {
 public:
  // The object pointer is borrowed; run() keeps its references until the engine is closed.
  struct Item {
    const wchar_t* name;
    IDispatch* object;
  };

  explicit ScriptSite(std::vector<Item> items) : items_(std::move(items)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IActiveScriptSite)) {
      *out = static_cast<IActiveScriptSite*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Lives on main's stack for the whole run.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  // The same locale as in value_of, so text made by the engine and text made by the host follow
  // the same conventions.
  HRESULT STDMETHODCALLTYPE GetLCID(LCID* lcid) override {
    if (!lcid) return E_POINTER;
    *lcid = 0x409;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetItemInfo(LPCOLESTR name, DWORD mask, IUnknown** unknown,
                                        ITypeInfo** type_info) override {
    // Both outputs are set to null first, so a failed lookup never leaves the engine with a stray
    // pointer.
    if (type_info) *type_info = nullptr;
    if (unknown) *unknown = nullptr;
    for (const Item& item : items_) {
      if (_wcsicmp(item.name, name) != 0) continue;
      if ((mask & SCRIPTINFO_IUNKNOWN) && unknown) {
        // The engine receives a reference of its own and releases it when it is done with the
        // item.
        item.object->AddRef();
        *unknown = item.object;
      }
      if (mask & SCRIPTINFO_ITYPEINFO) return TYPE_E_ELEMENTNOTFOUND;
      return S_OK;
    }
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT STDMETHODCALLTYPE GetDocVersionString(BSTR* version) override {
    if (version) *version = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE OnScriptTerminate(const VARIANT*, const EXCEPINFO*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnStateChange(SCRIPTSTATE) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnScriptError(IActiveScriptError* error) override {
    // Only the first error is kept, so a later one cannot overwrite its position and text.
    // Returning S_OK tells the engine that the host has dealt with the error.
    if (!error || report_.happened) return S_OK;
    report_.happened = true;
    EXCEPINFO info{};
    if (SUCCEEDED(error->GetExceptionInfo(&info))) {
      // An engine may postpone filling in the strings; they have to be requested before they are
      // read.
      if (info.pfnDeferredFillIn) info.pfnDeferredFillIn(&info);
      // An error is carried either in scode or in the older wCode, so the second is used when the
      // first is zero.
      report_.number = info.scode ? info.scode : static_cast<HRESULT>(info.wCode);
      report_.source = to_utf8(info.bstrSource);
      report_.description = to_utf8(info.bstrDescription);
      // The strings belong to the receiver of the record. They are freed once the UTF-8 copies are
      // made.
      SysFreeString(info.bstrSource);
      SysFreeString(info.bstrDescription);
      SysFreeString(info.bstrHelpFile);
    }
    DWORD context = 0;
    error->GetSourcePosition(&context, &report_.line, &report_.column);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnEnterScript() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnLeaveScript() override { return S_OK; }

  const ScriptErrorReport& report() const { return report_; }

 private:
  std::vector<Item> items_;
  ScriptErrorReport report_;
};

int usage() {
  std::fputs(
      "usage: corvane-pagehost [--chunk N] [--fail-after N] [--content-type TYPE] PAGE [BODY]\n",
      stderr);
  return 1;
}

int host_failure(const char* what, HRESULT hr) {
  std::fprintf(stderr, "corvane-pagehost: %s (0x%08lX)\n", what, static_cast<unsigned long>(hr));
  return 1;
}

// Ignores case, so "PAGE.VBS" matches ".vbs". The length test keeps the start of the comparison
// inside the string.
bool ends_with(const std::wstring& s, const wchar_t* tail) {
  std::size_t n = std::wcslen(tail);
  return s.size() >= n && _wcsicmp(s.c_str() + s.size() - n, tail) == 0;
}

// multipart/form-data with the boundary of the body's first line, as a browser would send it.
std::wstring guess_content_type(const std::string& body) {
  // A body that starts with "--abc" and a line break has its break at 5; dropping the two leading
  // dashes takes 3 characters from position 2, which gives "abc". An empty body, or one with no
  // such first line, is treated as plain binary data.
  std::size_t end = body.find("\r\n");
  if (body.rfind("--", 0) != 0 || end == std::string::npos) return L"application/octet-stream";
  return L"multipart/form-data; boundary=" + from_utf8(body.substr(2, end - 2));
}

// Carries one page from the command line to the exit code. Arguments and files are checked before
// any object is made; then the objects, the site and the engine are set up, the page runs inside
// the context, and everything is taken down before the result is reported.
int run(int argc, wchar_t** argv) {
  // 0 means no chunk limit and -1 means no failure; neither can be given on the command line.
  LONG chunk = 0;
  LONG fail_after = -1;
  std::wstring content_type;
  std::vector<std::wstring> positional;
  for (int i = 1; i < argc; ++i) {
    std::wstring arg = argv[i];
    if (arg == L"--chunk" && i + 1 < argc) {
      chunk = std::wcstol(argv[++i], nullptr, 10);
      if (chunk <= 0) return usage();
    } else if (arg == L"--fail-after" && i + 1 < argc) {
      fail_after = std::wcstol(argv[++i], nullptr, 10);
      if (fail_after < 0) return usage();
    } else if (arg == L"--content-type" && i + 1 < argc) {
      content_type = argv[++i];
    } else if (arg.rfind(L"--", 0) == 0) {
      return usage();
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.empty() || positional.size() > 2) return usage();
  const std::wstring& page_path = positional[0];
  const wchar_t* language = ends_with(page_path, L".vbs")  ? L"VBScript"
                            : ends_with(page_path, L".js") ? L"JScript"
                                                           : nullptr;
  if (!language) return usage();

  std::string page_bytes, body;
  if (!read_file(page_path.c_str(), page_bytes)) {
    std::fprintf(stderr, "corvane-pagehost: cannot read %s\n", to_utf8(page_path).c_str());
    return 1;
  }
  if (positional.size() == 2 && !read_file(positional[1].c_str(), body)) {
    std::fprintf(stderr, "corvane-pagehost: cannot read %s\n", to_utf8(positional[1]).c_str());
    return 1;
  }
  // Must come before the body is moved into the request object below. A type given on the command
  // line wins over the guess.
  if (content_type.empty()) content_type = guess_content_type(body);

  // The library is not freed, so the function pointer stays valid for as long as the page host
  // object may call it.
  HMODULE comsvcs = LoadLibraryW(L"comsvcs.dll");
  auto set_context = comsvcs ? reinterpret_cast<SetContextFunction>(reinterpret_cast<void*>(
                                   GetProcAddress(comsvcs, "CorvaneTestSetObjectContext")))
                             : nullptr;
  if (!set_context) {
    return host_failure("the test comsvcs.dll is not loaded (WINEDLLOVERRIDES=comsvcs=n?)",
                        HRESULT_FROM_WIN32(GetLastError()));
  }

  // Each object starts with one reference, which belongs to this function and is given up after
  // the run.
  auto* request = new RequestObject(std::move(body), chunk, fail_after, content_type);
  auto* response = new ResponseObject();
  auto* server = new ServerObject();
  auto* context = new ContextObject(request, server);
  auto* page_host = new PageHostObject(set_context, context);
  ScriptSite site({{L"Request", request},
                   {L"Response", response},
                   {L"Server", server},
                   {L"PageHost", page_host}});

  CLSID engine_id;
  IActiveScript* engine = nullptr;
  IActiveScriptParse* parser = nullptr;
  HRESULT hr = CLSIDFromProgID(language, &engine_id);
  if (SUCCEEDED(hr)) {
    hr = CoCreateInstance(engine_id, nullptr, CLSCTX_INPROC_SERVER, IID_IActiveScript,
                          reinterpret_cast<void**>(&engine));
  }
  if (FAILED(hr)) return host_failure("cannot create the script engine", hr);
  // The order matters: the engine needs its site before named items are added, and the items
  // before the page's code is parsed. Each step runs only if the earlier ones succeeded, so `hr`
  // holds the first failure.
  hr = engine->QueryInterface(IID_IActiveScriptParse, reinterpret_cast<void**>(&parser));
  if (SUCCEEDED(hr)) hr = engine->SetScriptSite(&site);
  if (SUCCEEDED(hr)) hr = parser->InitNew();
  // These names must match those given to the site above, because the engine resolves each one
  // through GetItemInfo. The flag makes them visible to the page as global names.
  for (const wchar_t* name : {L"Request", L"Response", L"Server", L"PageHost"}) {
    if (SUCCEEDED(hr)) hr = engine->AddNamedItem(name, SCRIPTITEM_ISVISIBLE);
  }
  if (SUCCEEDED(hr)) hr = engine->SetScriptState(SCRIPTSTATE_STARTED);
  if (FAILED(hr)) return host_failure("cannot prepare the script engine", hr);

  std::wstring code = from_utf8(page_bytes);
  // The context is kept per thread, and the page runs on this thread inside ParseScriptText, since
  // the engine is already started. That call therefore returns only after the page's top-level
  // code has finished.
  set_context(context);
  EXCEPINFO parse_info{};
  hr = parser->ParseScriptText(code.c_str(), nullptr, nullptr, nullptr, 0, 0, SCRIPTTEXT_ISVISIBLE,
                               nullptr, &parse_info);
  // Clears the context even if the page failed or had already left it, which also drops the
  // reference that comsvcs.dll holds.
  set_context(nullptr);
  // Closing comes first so that the engine lets go of the site and the named items while they
  // still exist. The page host object is released before the context because it holds that pointer
  // without a reference.
  engine->Close();
  parser->Release();
  engine->Release();
  page_host->Release();
  context->Release();
  server->Release();
  response->Release();
  request->Release();

  const ScriptErrorReport& error = site.report();
  // The site's report is preferred because it has the position in the page. The check on `hr`
  // below covers a failure that the engine returned without reporting it to the site.
  if (error.happened) {
    // Positions become one-based, so an error at 0, 0 is printed as (1, 1). The number appears
    // both ways because scripts show it signed: out of memory is -2147024882 and 0x8007000E.
    std::fprintf(stderr, "%s(%lu, %ld): script error %ld (0x%08lX) source \"%s\": %s\n",
                 to_utf8(page_path).c_str(), error.line + 1, error.column + 1,
                 static_cast<long>(error.number), static_cast<unsigned long>(error.number),
                 error.source.c_str(), error.description.c_str());
    return 2;
  }
  if (FAILED(hr)) {
    std::fprintf(stderr, "%s: script failed (0x%08lX) source \"%s\": %s\n",
                 to_utf8(page_path).c_str(), static_cast<unsigned long>(hr),
                 to_utf8(parse_info.bstrSource).c_str(),
                 to_utf8(parse_info.bstrDescription).c_str());
    return 2;
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Keeps the C runtime from turning each \n into \r\n, so the page's output reaches stdout byte
  // for byte.
  _setmode(_fileno(stdout), _O_BINARY);
  // The script engines are used from a single-threaded apartment. Everything that uses COM happens
  // inside run(), whose objects and site are gone before CoUninitialize after a normal run.
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(hr)) return host_failure("CoInitializeEx failed", hr);
  int code = run(argc, argv);
  std::fflush(stdout);
  CoUninitialize();
  return code;
}
