/*
 * Exercises the error object and the per-thread slot that SetErrorInfo fills and GetErrorInfo
 * empties, along with the apartment calls that affect it. Setting makes the slot hold a reference
 * of its own; getting passes that reference to the caller. Error objects from the runtime are used
 * to check fields and identity, while a counting stub on the stack shows when the slot lets go: on
 * replacement, on clearing, at thread end and when the apartment is left. Tests that depend on
 * thread state run in a new thread.
 */
#include <thread>

#include "com_test_support.h"

namespace {

using comtest::Bstr;

const GUID kSomeInterface = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};

// An error object that only counts references.
class CountingErrorInfo final : public IErrorInfo {
 public:
  // Refuses every interface, since the tests that use this class look only at its reference count.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  // Reaching 0 deletes nothing, so instances can live on the stack and be read after the runtime
  // has released them.
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE GetGUID(GUID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSource(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD*) override { return E_NOTIMPL; }
  // Starts at 1 for the test itself, so 2 means the slot holds a reference. Atomic because another
  // thread may change it.
  std::atomic<ULONG> references{1};
};

// Returns an object whose one reference belongs to the caller: creation makes 1, QueryInterface 2,
// and releasing create leaves 1. It uses EXPECT because ASSERT needs a function returning void.
IErrorInfo* make_error(const char16_t* description) {
  ICreateErrorInfo* create = nullptr;
  EXPECT_EQ(CreateErrorInfo(&create), S_OK);
  create->SetDescription(const_cast<LPOLESTR>(description));
  IErrorInfo* info = nullptr;
  EXPECT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
  create->Release();
  return info;
}

TEST(ErrorInfo, RoundTripsEveryField) {
  ICreateErrorInfo* create = nullptr;
  ASSERT_EQ(CreateErrorInfo(&create), S_OK);
  create->SetGUID(kSomeInterface);
  create->SetSource(const_cast<LPOLESTR>(u"Some.Source"));
  create->SetDescription(const_cast<LPOLESTR>(u"It went wrong."));
  create->SetHelpFile(const_cast<LPOLESTR>(u"help.chm"));
  create->SetHelpContext(77);
  IErrorInfo* info = nullptr;
  ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
  ASSERT_EQ(SetErrorInfo(0, info), S_OK);
  // The slot took its own reference, so it alone keeps the object alive after these two releases.
  // Until GetErrorInfo hands it back, info serves only for comparing addresses.
  info->Release();
  create->Release();

  IErrorInfo* got = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
  ASSERT_EQ(got, info);  // the same object, handed over
  GUID guid{};
  DWORD context = 0;
  Bstr source(static_cast<BSTR>(nullptr)), description(static_cast<BSTR>(nullptr)),
      help_file(static_cast<BSTR>(nullptr));
  ASSERT_EQ(got->GetGUID(&guid), S_OK);
  ASSERT_EQ(got->GetSource(source.out()), S_OK);
  ASSERT_EQ(got->GetDescription(description.out()), S_OK);
  ASSERT_EQ(got->GetHelpFile(help_file.out()), S_OK);
  ASSERT_EQ(got->GetHelpContext(&context), S_OK);
  EXPECT_TRUE(IsEqualGUID(guid, kSomeInterface));
  EXPECT_EQ(source.text(), u"Some.Source");
  EXPECT_EQ(description.text(), u"It went wrong.");
  EXPECT_EQ(help_file.text(), u"help.chm");
  EXPECT_EQ(context, 77u);
  got->Release();

  // Handed out means gone.
  ASSERT_EQ(GetErrorInfo(0, &got), S_FALSE);
  EXPECT_EQ(got, nullptr);
}

TEST(ErrorInfo, UnsetFieldsComeBackAsNull) {
  IErrorInfo* info = make_error(nullptr);
  Bstr source(u"placeholder");
  // The source was not set at all. Reading it still succeeds; a missing value is not an error.
  ASSERT_EQ(info->GetSource(source.out()), S_OK);
  EXPECT_EQ(source.get(), nullptr);
  info->Release();
}

TEST(ErrorInfo, ObjectAnswersOnlyItsInterfaces) {
  ICreateErrorInfo* create = nullptr;
  ASSERT_EQ(CreateErrorInfo(&create), S_OK);
  void* face = reinterpret_cast<void*>(1);
  EXPECT_EQ(create->QueryInterface(IID_IDispatch, &face), E_NOINTERFACE);
  EXPECT_EQ(face, nullptr);
  IUnknown* a = nullptr;
  IUnknown* b = nullptr;
  ASSERT_EQ(create->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a)), S_OK);
  IErrorInfo* info = nullptr;
  ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
  ASSERT_EQ(info->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b)), S_OK);
  EXPECT_EQ(a, b);  // one identity whichever face is asked
  a->Release();
  b->Release();
  info->Release();
  // Creation and three successful QueryInterface calls make 4, and three releases leave 1. A
  // result of 0 here shows that the refused IDispatch request added no reference.
  EXPECT_EQ(create->Release(), 0u);
}

TEST(ErrorInfo, EachThreadHasItsOwn) {
  IErrorInfo* mine = make_error(u"main thread");
  SetErrorInfo(0, mine);
  mine->Release();

  std::thread other([] {
    // The main thread has already set its error, so a slot shared between threads would be found
    // here.
    IErrorInfo* none = nullptr;
    EXPECT_EQ(GetErrorInfo(0, &none), S_FALSE);
    IErrorInfo* theirs = make_error(u"other thread");
    SetErrorInfo(0, theirs);
    theirs->Release();
    EXPECT_EQ(comtest::take_error_description(), u"other thread");
  });
  other.join();
  EXPECT_EQ(comtest::take_error_description(), u"main thread");
}

TEST(ErrorInfo, SettingAnotherOrNoneReleasesTheOld) {
  CountingErrorInfo first;
  ASSERT_EQ(SetErrorInfo(0, &first), S_OK);
  // One reference is the test's and one is the slot's.
  EXPECT_EQ(first.references, 2u);
  CountingErrorInfo second;
  ASSERT_EQ(SetErrorInfo(0, &second), S_OK);
  EXPECT_EQ(first.references, 1u);
  ASSERT_EQ(SetErrorInfo(0, nullptr), S_OK);
  EXPECT_EQ(second.references, 1u);
  // The first argument is reserved and has to be 0.
  EXPECT_EQ(SetErrorInfo(1, nullptr), E_INVALIDARG);
}

TEST(ErrorInfo, AThreadThatEndsReleasesWhatItLeftBehind) {
  CountingErrorInfo left_behind;
  std::thread([&] { SetErrorInfo(0, &left_behind); }).join();
  // The release happens as the thread ends, so the count is read only after join.
  EXPECT_EQ(left_behind.references, 1u);
}

TEST(ErrorInfo, LeavingTheApartmentReleasesIt) {
  CountingErrorInfo held;
  std::thread([&] {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    SetErrorInfo(0, &held);
    CoUninitialize();
    // Checked inside the thread, so the release must come from CoUninitialize and not from the
    // thread's end.
    EXPECT_EQ(held.references, 1u);
  }).join();
}

TEST(Apartment, InitialisationIsCountedPerThread) {
  std::thread([] {
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    // Asking for the other mode fails and does not count, so two CoUninitialize calls balance the
    // two successes above. Only then is the multithreaded mode accepted.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    std::thread([] { EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); }).join();
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);  // a fresh start
    CoUninitialize();
  }).join();
}

}  // namespace
