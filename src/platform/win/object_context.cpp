// The per-call object context on Windows: GetObjectContext of comsvcs.dll, and the web server's
// Request and Server reached late-bound, by name, through IDispatch, so that no header of the
// web server is needed. Takes the place of platform/host/object_context.cpp in the Windows build.
//
// A ContextScope set by an in-process C++ host still comes first, as on other platforms.
#include "platform/host/object_context.h"

#include <windows.h>
// after windows.h, which it needs
#include <oleauto.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/runtime/errors.h"

namespace corvane {

namespace {

const wchar_t* wide(const Text& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

Text text_of(BSTR s) {
  return s ? Text(reinterpret_cast<const char16_t*>(s), SysStringLen(s)) : Text();
}

// An interface pointer held with its own reference.
class DispatchRef {
 public:
  explicit DispatchRef(IDispatch* p) : p_(p) {}  // takes over the reference
  DispatchRef(const DispatchRef&) = delete;
  DispatchRef& operator=(const DispatchRef&) = delete;
  ~DispatchRef() {
    if (p_) p_->Release();
  }
  IDispatch* get() const { return p_; }

 private:
  IDispatch* p_;
};

// Owns a VARIANT for the length of a call.
struct ScopedVariant {
  VARIANT v;
  ScopedVariant() { VariantInit(&v); }
  ScopedVariant(const ScopedVariant&) = delete;
  ScopedVariant& operator=(const ScopedVariant&) = delete;
  ~ScopedVariant() { VariantClear(&v); }
};

// The language runtime's number for a failure code that a called object returned, as the
// runtime itself reads it: a control-facility code carries the number in its low word, a few
// standard codes stand for the runtime's own errors, and any other code is its own number.
std::int32_t runtime_number(HRESULT hr) {
  if (HRESULT_FACILITY(hr) == FACILITY_CONTROL && (hr & 0xFFFF) != 0) return hr & 0xFFFF;
  switch (hr) {
    case E_OUTOFMEMORY:
      return kOutOfMemory;
    case DISP_E_OVERFLOW:
      return kOverflow;
    case DISP_E_TYPEMISMATCH:
      return kTypeMismatch;
    case DISP_E_BADINDEX:
      return kSubscriptOutOfRange;
    case E_INVALIDARG:
      return kInvalidProcedureCall;
    default:
      return hr;
  }
}

// A failed host call as the component's failure: the host's own number, source and description
// when it raised an exception, otherwise the call's result code with the system's message.
[[noreturn]] void raise_host_failure(HRESULT hr, EXCEPINFO& info, const char16_t* member) {
  if (hr == DISP_E_EXCEPTION) {
    if (info.pfnDeferredFillIn) info.pfnDeferredFillIn(&info);
    std::int32_t number = info.scode ? runtime_number(info.scode) : info.wCode;
    Failure failure(number, text_of(info.bstrSource), text_of(info.bstrDescription));
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
    throw failure;
  }
  wchar_t* message = nullptr;
  FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  Text description = message ? Text(reinterpret_cast<const char16_t*>(message)) : Text();
  if (message) LocalFree(message);
  while (!description.empty() && (description.back() == u'\n' || description.back() == u'\r')) {
    description.pop_back();
  }
  throw Failure(runtime_number(hr), member, description);
}

// Calls a member by name; `args` in call order. A property put passes its value as the last
// argument.
void invoke(IDispatch* object, const char16_t* member, WORD flags, std::vector<VARIANT>& args,
            VARIANT* result) {
  DISPID id = DISPID_UNKNOWN;
  auto* name = const_cast<LPOLESTR>(reinterpret_cast<const wchar_t*>(member));
  HRESULT hr = object->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
  EXCEPINFO info{};
  if (SUCCEEDED(hr)) {
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPID put_id = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    if (flags & DISPATCH_PROPERTYPUT) {
      params.rgdispidNamedArgs = &put_id;
      params.cNamedArgs = 1;
    }
    UINT bad_argument = 0;
    hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &info,
                        &bad_argument);
  }
  if (FAILED(hr)) raise_host_failure(hr, info, member);
}

std::int32_t long_of(VARIANT& value, const char16_t* member) {
  ScopedVariant converted;
  HRESULT hr = VariantChangeType(&converted.v, &value, 0, VT_I4);
  EXCEPINFO none{};
  if (FAILED(hr)) raise_host_failure(hr, none, member);
  return converted.v.lVal;
}

ByteArray bytes_of(VARIANT& value, const char16_t* member) {
  VARIANT* v = &value;
  if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
  SAFEARRAY* array = nullptr;
  if (v->vt == (VT_ARRAY | VT_UI1)) {
    array = v->parray;
  } else if (v->vt == (VT_BYREF | VT_ARRAY | VT_UI1) && v->pparray) {
    array = *v->pparray;
  } else if (v->vt == VT_EMPTY) {
    return ByteArray();
  } else {
    EXCEPINFO none{};
    raise_host_failure(DISP_E_TYPEMISMATCH, none, member);
  }
  if (!array) return ByteArray();
  LONG lower = 0, upper = -1;
  EXCEPINFO none{};
  if (SafeArrayGetDim(array) != 1) raise_host_failure(DISP_E_TYPEMISMATCH, none, member);
  SafeArrayGetLBound(array, 1, &lower);
  SafeArrayGetUBound(array, 1, &upper);
  std::vector<std::uint8_t> bytes(upper >= lower ? static_cast<std::size_t>(upper - lower + 1) : 0);
  if (!bytes.empty()) {
    void* data = nullptr;
    HRESULT hr = SafeArrayAccessData(array, &data);
    if (FAILED(hr)) raise_host_failure(hr, none, member);
    std::memcpy(bytes.data(), data, bytes.size());
    SafeArrayUnaccessData(array);
  }
  return ByteArray(std::move(bytes), lower);
}

class WinRequest : public Request {
 public:
  explicit WinRequest(IDispatch* request) : request_(request) {}

  std::int32_t TotalBytes() override {
    std::vector<VARIANT> none;
    ScopedVariant result;
    invoke(request_.get(), u"TotalBytes", DISPATCH_PROPERTYGET, none, &result.v);
    return long_of(result.v, u"Request.TotalBytes");
  }

  // The count goes by reference, as a variant, so that the host can say how many bytes it
  // delivered.
  ByteArray BinaryRead(std::int32_t& count) override {
    ScopedVariant asked;
    asked.v.vt = VT_I4;
    asked.v.lVal = count;
    std::vector<VARIANT> args(1);
    args[0].vt = VT_BYREF | VT_VARIANT;
    args[0].pvarVal = &asked.v;
    ScopedVariant result;
    invoke(request_.get(), u"BinaryRead", DISPATCH_METHOD, args, &result.v);
    ByteArray bytes = bytes_of(result.v, u"Request.BinaryRead");
    count = long_of(asked.v, u"Request.BinaryRead");
    return bytes;
  }

 private:
  DispatchRef request_;
};

class WinServer : public Server {
 public:
  explicit WinServer(IDispatch* server) : server_(server) {}

  void SetScriptTimeout(std::int32_t seconds) override {
    std::vector<VARIANT> args(1);
    args[0].vt = VT_I4;
    args[0].lVal = seconds;
    invoke(server_.get(), u"ScriptTimeout", DISPATCH_PROPERTYPUT, args, nullptr);
  }

 private:
  DispatchRef server_;
};

class WinObjectContext : public ObjectContext {
 public:
  explicit WinObjectContext(IDispatch* context) : context_(context) {}

  Variant Item(const Text& name) override {
    ScopedVariant arg_holder;
    arg_holder.v.vt = VT_BSTR;
    arg_holder.v.bstrVal = SysAllocStringLen(wide(name), static_cast<UINT>(name.size()));
    if (!arg_holder.v.bstrVal) RaiseRuntimeError(kOutOfMemory);
    std::vector<VARIANT> args{arg_holder.v};
    ScopedVariant result;
    invoke(context_.get(), u"Item", DISPATCH_PROPERTYGET | DISPATCH_METHOD, args, &result.v);
    IDispatch* object = dispatch_of(result.v);
    if (!object) return Variant();
    if (name == u"Request") return Variant(MakeRef<WinRequest>(object));
    if (name == u"Server") return Variant(MakeRef<WinServer>(object));
    object->Release();
    return Variant();
  }

 private:
  // The object in the variant with a reference of its own, or null when it holds none.
  static IDispatch* dispatch_of(VARIANT& value) {
    VARIANT* v = &value;
    if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
    IUnknown* unknown = nullptr;
    if (v->vt == VT_DISPATCH) unknown = v->pdispVal;
    if (v->vt == VT_UNKNOWN) unknown = v->punkVal;
    IDispatch* object = nullptr;
    if (!unknown ||
        FAILED(unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&object)))) {
      return nullptr;
    }
    return object;
  }

  DispatchRef context_;
};

using GetObjectContextFunction = HRESULT(WINAPI*)(IUnknown**);

// comsvcs.dll is loaded on first need and stays loaded: the context it hands out may outlive
// any one object of ours.
GetObjectContextFunction comsvcs_get_object_context() {
  static GetObjectContextFunction function = [] {
    HMODULE comsvcs = LoadLibraryW(L"comsvcs.dll");
    if (!comsvcs) return GetObjectContextFunction{};
    return reinterpret_cast<GetObjectContextFunction>(
        reinterpret_cast<void*>(GetProcAddress(comsvcs, "GetObjectContext")));
  }();
  return function;
}

}  // namespace

Ref<ObjectContext> GetObjectContext() {
  if (Ref<ObjectContext> scoped = ScopedObjectContext()) return scoped;
  GetObjectContextFunction get = comsvcs_get_object_context();
  if (!get) return nullptr;
  IUnknown* context = nullptr;
  if (FAILED(get(&context)) || !context) return nullptr;
  IDispatch* dispatch = nullptr;
  HRESULT hr = context->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
  context->Release();
  if (FAILED(hr) || !dispatch) return nullptr;
  return MakeRef<WinObjectContext>(dispatch);
}

}  // namespace corvane
