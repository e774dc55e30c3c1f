// What the automation clients' tests share: a registry of their own with the built module
// registered in it, owning wrappers for interface pointers, BSTRs and VARIANTs, and late-bound
// calls by name with the failure they report. Only the public header is used.
#pragma once

#include <corvane/corvane.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#ifndef CORVANE_MODULE_PATH
#error "the build names the module under test (CORVANE_MODULE_PATH)"
#endif

namespace corvane_client {

// Holds one interface reference.
template <class I>
class Com {
 public:
  Com() = default;
  explicit Com(I* adopted) noexcept : p_(adopted) {}
  Com(Com&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Com& operator=(Com&& other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Com() { reset(); }
  void reset() noexcept {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  I** out() noexcept {
    reset();
    return &p_;
  }
  void** out_void() noexcept { return reinterpret_cast<void**>(out()); }
  I* get() const noexcept { return p_; }
  I* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  I* p_ = nullptr;
};

// The object's identity (its IUnknown), to tell whether two pointers lead to one object.
inline IUnknown* Identity(IUnknown* p) {
  IUnknown* unknown = nullptr;
  if (p) p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));
  if (unknown) unknown->Release();  // the object stays alive through `p`
  return unknown;
}

inline std::u16string TextOf(BSTR b) {
  return b ? std::u16string(b, SysStringLen(b)) : u"";
}

// A VARIANT that clears itself.
class Var {
 public:
  Var() noexcept { VariantInit(&v_); }
  explicit Var(LONG l) : Var() {
    V_VT(&v_) = VT_I4;
    V_I4(&v_) = l;
  }
  explicit Var(double d) : Var() {
    V_VT(&v_) = VT_R8;
    V_R8(&v_) = d;
  }
  explicit Var(const char16_t* text) : Var() {
    V_VT(&v_) = VT_BSTR;
    V_BSTR(&v_) = SysAllocString(text);
  }
  Var(const Var& other) : Var() { VariantCopy(&v_, &other.v_); }
  Var& operator=(const Var&) = delete;
  ~Var() { VariantClear(&v_); }
  static Var Missing() {
    Var v;
    V_VT(&v.v_) = VT_ERROR;
    V_ERROR(&v.v_) = DISP_E_PARAMNOTFOUND;
    return v;
  }
  // A reference to `target`, which must outlive it.
  static Var RefTo(VARTYPE vt, void* target) {
    Var v;
    V_VT(&v.v_) = static_cast<VARTYPE>(VT_BYREF | vt);
    V_BYREF(&v.v_) = target;
    return v;
  }
  VARIANT* get() noexcept { return &v_; }
  const VARIANT* get() const noexcept { return &v_; }
  VARTYPE vt() const noexcept { return V_VT(&v_); }
  LONG Long() const noexcept { return V_I4(&v_); }
  std::u16string Text() const { return TextOf(V_BSTR(&v_)); }
  IDispatch* Dispatch() const noexcept { return V_DISPATCH(&v_); }
  IUnknown* Unknown() const noexcept { return V_UNKNOWN(&v_); }

 private:
  VARIANT v_;
};

// What a late-bound call reported.
struct Outcome {
  HRESULT hr = E_UNEXPECTED;
  Var value;
  UINT arg_err = 0xFFFFFFFF;
  // From EXCEPINFO when hr is DISP_E_EXCEPTION.
  WORD wcode = 0;
  SCODE scode = 0;
  LONG number = 0;  // decoded with CorvaneExcepInfoNumber
  std::u16string source, description, help_file;
  DWORD help_context = 0;
};

// The DISPID of a name, or DISPID_UNKNOWN.
inline DISPID IdOf(IDispatch* object, const char16_t* name) {
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  object->GetIDsOfNames(IID_NULL, names, 1, 0x409, &id);
  return id;
}

// Invokes a DISPID with arguments in their natural order (rgvarg gets them last to first); a
// put passes its value as the named argument DISPID_PROPERTYPUT.
inline Outcome InvokeId(IDispatch* object, DISPID id, WORD flags, std::vector<Var> args = {}) {
  std::vector<VARIANT> reversed;
  for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(*it->get());
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    params.rgdispidNamedArgs = &put;
    params.cNamedArgs = 1;
  }
  Outcome out;
  EXCEPINFO excep{};
  out.hr =
      object->Invoke(id, IID_NULL, 0x409, flags, &params, out.value.get(), &excep, &out.arg_err);
  if (out.hr == DISP_E_EXCEPTION) {
    out.wcode = excep.wCode;
    out.scode = excep.scode;
    out.number = CorvaneExcepInfoNumber(&excep);
    out.source = TextOf(excep.bstrSource);
    out.description = TextOf(excep.bstrDescription);
    out.help_file = TextOf(excep.bstrHelpFile);
    out.help_context = excep.dwHelpContext;
  }
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrHelpFile);
  return out;
}

inline Outcome Invoke(IDispatch* object, const char16_t* name, WORD flags,
                      std::vector<Var> args = {}) {
  return InvokeId(object, IdOf(object, name), flags, std::move(args));
}

// A property read as scripts send it.
inline Outcome Get(IDispatch* object, const char16_t* name, std::vector<Var> args = {}) {
  return Invoke(object, name, DISPATCH_METHOD | DISPATCH_PROPERTYGET, std::move(args));
}

inline Outcome Put(IDispatch* object, const char16_t* name, Var value) {
  std::vector<Var> args;
  args.push_back(std::move(value));
  return Invoke(object, name, DISPATCH_PROPERTYPUT, std::move(args));
}

// The object a read hands back as VT_DISPATCH (null, with a test failure, otherwise).
inline Com<IDispatch> GetObject(IDispatch* object, const char16_t* name,
                                std::vector<Var> args = {}) {
  Outcome out = Get(object, name, std::move(args));
  EXPECT_EQ(out.hr, S_OK) << "reading "
                          << std::string(name, name + std::char_traits<char16_t>::length(name));
  EXPECT_EQ(out.value.vt(), VT_DISPATCH);
  if (out.hr != S_OK || out.value.vt() != VT_DISPATCH || !out.value.Dispatch()) return {};
  IDispatch* d = out.value.Dispatch();
  d->AddRef();
  return Com<IDispatch>(d);
}

// The module under test, registered into a registry file of the test's own for as long as
// this object lives.
class RegisteredModule {
 public:
  RegisteredModule() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "corvane-client-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
    dir_ = pattern;
    ::setenv("CORVANE_COM_REGISTRY", (dir_ / "registry").c_str(), 1);
    module_ = ::dlopen(CORVANE_MODULE_PATH, RTLD_NOW);
    if (!module_) {
      ADD_FAILURE() << "cannot load " << CORVANE_MODULE_PATH << ": " << ::dlerror();
      return;
    }
    register_ = Entry("DllRegisterServer");
    unregister_ = Entry("DllUnregisterServer");
    can_unload_ = Entry("DllCanUnloadNow");
    EXPECT_EQ(Register(), S_OK);
  }
  ~RegisteredModule() {
    if (unregister_) unregister_();
    ::unsetenv("CORVANE_COM_REGISTRY");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    // The module stays loaded: the runtime keeps the modules it loaded.
  }
  RegisteredModule(const RegisteredModule&) = delete;
  RegisteredModule& operator=(const RegisteredModule&) = delete;

  HRESULT Register() const { return register_ ? register_() : E_FAIL; }
  HRESULT Unregister() const { return unregister_ ? unregister_() : E_FAIL; }
  HRESULT CanUnloadNow() const { return can_unload_ ? can_unload_() : E_FAIL; }
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path registry_file() const { return dir_ / "registry"; }
  void* handle() const { return module_; }

 private:
  using EntryPoint = HRESULT (*)();
  EntryPoint Entry(const char* name) {
    auto entry = reinterpret_cast<EntryPoint>(::dlsym(module_, name));
    if (!entry) ADD_FAILURE() << "the module does not export " << name;
    return entry;
  }

  std::filesystem::path dir_;
  void* module_ = nullptr;
  EntryPoint register_ = nullptr;
  EntryPoint unregister_ = nullptr;
  EntryPoint can_unload_ = nullptr;
};

// A new Corvane.Tamrel, created by ProgID as a script host would.
inline Com<IDispatch> NewTamrel() {
  CLSID clsid{};
  Com<IDispatch> tamrel;
  EXPECT_EQ(CLSIDFromProgID(u"Corvane.Tamrel", &clsid), S_OK);
  EXPECT_EQ(
      CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, tamrel.out_void()),
      S_OK);
  return tamrel;
}

}  // namespace corvane_client
