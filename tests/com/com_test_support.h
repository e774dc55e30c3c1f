// Small fixtures shared by the runtime's tests.
#pragma once

#include <corvane/comrt.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

namespace comtest {

// An object that only counts its references, to see who AddRefs and who Releases.
class CountingUnknown final : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = this;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  std::atomic<ULONG> references{1};  // the test's own
};

// A BSTR owned by the test.
class Bstr {
 public:
  explicit Bstr(const char16_t* text) : value_(SysAllocString(text)) {}
  explicit Bstr(BSTR adopted) : value_(adopted) {}
  ~Bstr() { SysFreeString(value_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return value_; }
  BSTR* out() {
    SysFreeString(value_);
    value_ = nullptr;
    return &value_;
  }
  std::u16string text() const { return std::u16string(value_, SysStringLen(value_)); }

 private:
  BSTR value_;
};

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "comrt-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Points the registry at a file in a fresh directory for the length of a test.
class ScopedRegistry {
 public:
  ScopedRegistry() : file_(dir_.path() / "registry") {
    ::setenv("CORVANE_COM_REGISTRY", file_.c_str(), 1);
  }
  ~ScopedRegistry() { ::unsetenv("CORVANE_COM_REGISTRY"); }
  const std::filesystem::path& file() const { return file_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::filesystem::path file_;
};

// The description of the thread's error info (and clears it), "" when there is none.
inline std::u16string take_error_description() {
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK) return u"";
  Bstr description(static_cast<BSTR>(nullptr));
  info->GetDescription(description.out());
  info->Release();
  return description.text();
}

inline std::string narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

}  // namespace comtest
