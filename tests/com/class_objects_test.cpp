// Class look-up end to end: a ProgID and a CLSID registered in a temporary registry file, the
// test server module (fake_server.c) loaded from it, and its object called through IDispatch.
#include <dlfcn.h>

#include "com_test_support.h"
#include "fake_server.h"

namespace {

// The server module compares against the same macro, so the registered class and the one it offers
// cannot drift apart.
const CLSID kAnswer = FAKE_ANSWER_CLSID;
const CLSID kUnregistered = {0x0BADF00D, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr const char* kInproc =
    "HKEY_CLASSES_ROOT\\CLSID\\" FAKE_ANSWER_CLSID_TEXT "\\InprocServer32";

// The registry member is built before SetUp and destroyed after TearDown, so all keys written by a
// test land in its own temporary file.
class ClassObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    // Look-up takes two steps: this key leads from the ProgID to the CLSID, and the InprocServer32
    // key leads from the CLSID to the module's path.
    ASSERT_EQ(CorRegSetValue("HKEY_CLASSES_ROOT\\Comrt.FakeAnswer\\CLSID", nullptr,
                             FAKE_ANSWER_CLSID_TEXT),
              S_OK);
    register_module(COMRT_TEST_SERVER_PATH);
    // Drops any error left on this thread, so that a description read later belongs to the test.
    SetErrorInfo(0, nullptr);
  }
  // Lets the runtime unload a server that has no objects left, so the next test does not start
  // with it loaded.
  void TearDown() override { CoFreeUnusedLibraries(); }

  // Writing again replaces the path, which is how later tests point the same CLSID at another
  // file. A failed ASSERT returns from this function only, not from the test that called it.
  static void register_module(const char* path) {
    ASSERT_EQ(CorRegSetValue(kInproc, nullptr, path), S_OK);
    ASSERT_EQ(CorRegSetValue(kInproc, "ThreadingModel", "Apartment"), S_OK);
  }

  static bool server_loaded() {
    // RTLD_NOLOAD yields a handle only if the module is already loaded, so asking does not load
    // it. A handle that is returned still counts as a reference and must be closed, or the module
    // could no longer be unloaded.
    void* handle = ::dlopen(COMRT_TEST_SERVER_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    ::dlclose(handle);
    return true;
  }

  comtest::ScopedRegistry registry;
};

TEST_F(ClassObjects, CreatesAnObjectByProgIdAndCallsIt) {
  CLSID clsid;
  ASSERT_EQ(CLSIDFromProgID(u"Comrt.FakeAnswer", &clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, kAnswer));
  EXPECT_EQ(CLSIDFromProgID(u"comrt.fakeanswer", &clsid), S_OK);  // keys ignore case

  IDispatch* answer = nullptr;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                             reinterpret_cast<void**>(&answer)),
            S_OK);
  ASSERT_NE(answer, nullptr);
  // The server compares names without regard to case, so the capital A still matches its "answer".
  LPOLESTR name = const_cast<LPOLESTR>(u"Answer");
  DISPID id = 0;
  ASSERT_EQ(answer->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), S_OK);
  EXPECT_EQ(id, FAKE_ANSWER_DISPID);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(answer->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result,
                           nullptr, nullptr),
            S_OK);
  EXPECT_EQ(V_VT(&result), VT_I4);
  EXPECT_EQ(V_I4(&result), 42);

  // The object's default value feeds VariantChangeType like any other object's.
  VARIANT object;
  VariantInit(&object);
  V_VT(&object) = VT_DISPATCH;
  V_DISPATCH(&object) = answer;
  // Converting an object reads its DISPID_VALUE property. The server answers that with the string
  // "forty-two", not with the number 42 it gives for its named property.
  ASSERT_EQ(VariantChangeType(&result, &object, 0, VT_BSTR), S_OK);
  EXPECT_EQ(std::u16string(V_BSTR(&result)), u"forty-two");
  VariantClear(&result);
  // The VARIANT called object only borrowed the pointer: no AddRef was made for it and it is not
  // cleared, so this one Release balances CoCreateInstance.
  answer->Release();
}

TEST_F(ClassObjects, KeepsTheServerLoadedWhileItsObjectsLiveAndFreesItAfter) {
  IUnknown* object = nullptr;
  ASSERT_EQ(CoCreateInstance(kAnswer, nullptr, CLSCTX_ALL, IID_IUnknown,
                             reinterpret_cast<void**>(&object)),
            S_OK);
  IUnknown* second = nullptr;
  ASSERT_EQ(CoCreateInstance(kAnswer, nullptr, CLSCTX_ALL, IID_IUnknown,
                             reinterpret_cast<void**>(&second)),
            S_OK);
  EXPECT_NE(object, second);
  ASSERT_TRUE(server_loaded());
  // This handle is a reference of its own and has to be closed before the unload checks, otherwise
  // the last one would still find the module loaded.
  void* server = ::dlopen(COMRT_TEST_SERVER_PATH, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(server, nullptr);
  auto live = reinterpret_cast<FakeServerLiveCountFn>(::dlsym(server, FAKE_SERVER_LIVE_COUNT));
  ASSERT_NE(live, nullptr);
  // The server counts objects and locks. Two objects and no lock give 2; its class object is not
  // counted.
  EXPECT_EQ(live(), 2);
  ::dlclose(server);

  CoFreeUnusedLibraries();
  EXPECT_TRUE(server_loaded());  // objects alive: it stays
  object->Release();
  second->Release();
  // Both releases brought the server's count to 0, so DllCanUnloadNow now answers S_OK and the
  // module can go.
  CoFreeUnusedLibraries();
  EXPECT_FALSE(server_loaded());
}

TEST_F(ClassObjects, GivesTheClassObjectItself) {
  IClassFactory* factory = nullptr;
  ASSERT_EQ(CoGetClassObject(kAnswer, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  IUnknown* object = nullptr;
  comtest::CountingUnknown outer;
  // The factory clears the result before it refuses an outer object, so the caller is left with
  // null.
  EXPECT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&object)),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(object, nullptr);
  factory->Release();
}

TEST_F(ClassObjects, ServerFailuresPassThrough) {
  // Starts as a non-null marker, so the null check below proves that the failing call wrote to it.
  IUnknown* object = reinterpret_cast<IUnknown*>(1);
  comtest::CountingUnknown outer;
  EXPECT_EQ(CoCreateInstance(kAnswer, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&object)),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(object, nullptr);
  // The server does create an object here. Its QueryInterface refuses ITypeLib, and the factory's
  // own release then frees it.
  EXPECT_EQ(CoCreateInstance(kAnswer, nullptr, CLSCTX_INPROC_SERVER, IID_ITypeLib,
                             reinterpret_cast<void**>(&object)),
            E_NOINTERFACE);
  EXPECT_EQ(CoCreateInstance(kAnswer, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr),
            E_POINTER);
}

TEST_F(ClassObjects, UnknownClassIsNotRegistered) {
  IUnknown* object = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(CoCreateInstance(kUnregistered, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&object)),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
  const std::string why = comtest::narrow(comtest::take_error_description());
  // The first two bytes of Data4 form the fourth group, 0102, and the other six form the last one.
  EXPECT_NE(why.find("{0BADF00D-1234-5678-0102-030405060708}"), std::string::npos) << why;
  EXPECT_NE(why.find(registry.file().string()), std::string::npos) << why;
}

TEST_F(ClassObjects, OnlyInProcessServersAreKnown) {
  IUnknown* object = nullptr;
  // The class is registered, but only under InprocServer32, so asking for a local server alone
  // finds nothing.
  EXPECT_EQ(CoCreateInstance(kAnswer, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&object)),
            REGDB_E_CLASSNOTREG);
}

TEST_F(ClassObjects, UnknownProgIdIsAClassStringError) {
  // Starts as a valid CLSID, so the comparison with CLSID_NULL shows that failure overwrites it.
  CLSID clsid = kAnswer;
  EXPECT_EQ(CLSIDFromProgID(u"Nobody.Home", &clsid), CO_E_CLASSSTRING);
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_NULL));
  const std::string why = comtest::narrow(comtest::take_error_description());
  EXPECT_NE(why.find("Nobody.Home"), std::string::npos) << why;
  EXPECT_EQ(CLSIDFromProgID(u"", &clsid), CO_E_CLASSSTRING);
}

TEST_F(ClassObjects, AProgIdCannotReachAnotherKey) {
  // "A\B" must not read HKEY_CLASSES_ROOT\A\B\CLSID.
  ASSERT_EQ(CorRegSetValue("HKEY_CLASSES_ROOT\\A\\B\\CLSID", nullptr, FAKE_ANSWER_CLSID_TEXT),
            S_OK);
  CLSID clsid;
  EXPECT_EQ(CLSIDFromProgID(u"A\\B", &clsid), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromProgID(u"Comrt.FakeAnswer\\..", &clsid), CO_E_CLASSSTRING);
}

TEST_F(ClassObjects, MalformedRegisteredClsidIsAClassStringError) {
  // The key is found but its text does not parse as a GUID, which gives the same code as a missing
  // ProgID.
  ASSERT_EQ(CorRegSetValue("HKEY_CLASSES_ROOT\\Bad.Entry\\CLSID", nullptr, "not a guid"), S_OK);
  CLSID clsid;
  EXPECT_EQ(CLSIDFromProgID(u"Bad.Entry", &clsid), CO_E_CLASSSTRING);
}

TEST_F(ClassObjects, MissingModuleSaysWhichAndWhy) {
  // The directory is fresh for this test, so the file cannot exist. Both the path and the CLSID
  // must appear in the description.
  const std::string missing = (registry.dir() / "no-such-server.so").string();
  register_module(missing.c_str());
  IUnknown* object = nullptr;
  EXPECT_EQ(CoCreateInstance(kAnswer, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&object)),
            CO_E_DLLNOTFOUND);
  const std::string why = comtest::narrow(comtest::take_error_description());
  EXPECT_NE(why.find(missing), std::string::npos) << why;
  EXPECT_NE(why.find(FAKE_ANSWER_CLSID_TEXT), std::string::npos) << why;
}

TEST_F(ClassObjects, ModuleWithoutEntryPointIsAnErrorInTheModule) {
  register_module(COMRT_LIBRARY_PATH);  // loads fine, exports no DllGetClassObject
  IUnknown* object = nullptr;
  EXPECT_EQ(CoCreateInstance(kAnswer, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&object)),
            CO_E_ERRORINDLL);
  // A module that loads but lacks the entry point has its own code, distinct from
  // CO_E_DLLNOTFOUND, and the description names the missing function.
  const std::string why = comtest::narrow(comtest::take_error_description());
  EXPECT_NE(why.find("DllGetClassObject"), std::string::npos) << why;
}

}  // namespace
