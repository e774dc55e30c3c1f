// Self-registration round trip: what DllRegisterServer records, creation by ProgID through it,
// and DllUnregisterServer removing exactly those entries, after which creation fails.
#include <string>

#include "client_support.h"

namespace corvane_client {
namespace {

// Any failed read becomes a marker text, so a missing value appears as a readable mismatch in
// EXPECT_EQ and needs no separate check.
std::string Value(const std::string& key, const char* name = "") {
  char buf[4096];
  if (FAILED(CorRegGetValue(key.c_str(), name, buf, sizeof buf))) return "<absent>";
  return buf;
}

bool KeyExists(const std::string& key) {
  // Compared with S_OK because S_FALSE is a success code too, and SUCCEEDED would count it as
  // present.
  return CorRegKeyExists(key.c_str()) == S_OK;
}

const std::string kClsid = "{F8FE1614-9350-4F45-8B12-FF31CD84D8BB}";
const std::string kLibid = "{7A631061-39D9-4973-A6CA-2CCCF6C8E63C}";
const std::string kRoot = "HKEY_CLASSES_ROOT\\";

TEST(Registration, RegisterCreateUnregisterAndCreationFails) {
  RegisteredModule module;  // registers
  // Someone else's entry, which unregistering must leave alone.
  ASSERT_EQ(CorRegSetValue("HKEY_CLASSES_ROOT\\Other.Thing\\CLSID", "", "{0}"), S_OK);

  const std::string server = kRoot + "CLSID\\" + kClsid + "\\InprocServer32";
  EXPECT_EQ(Value(kRoot + "Corvane.Tamrel\\CLSID"), kClsid);
  // The recorded path has to be absolute with symbolic links resolved, whatever form
  // CORVANE_MODULE_PATH has.
  EXPECT_EQ(Value(server), std::filesystem::canonical(CORVANE_MODULE_PATH).string());
  EXPECT_EQ(Value(server, "ThreadingModel"), "Apartment");
  EXPECT_EQ(Value(kRoot + "CLSID\\" + kClsid + "\\ProgID"), "Corvane.Tamrel");
  EXPECT_EQ(Value(kRoot + "CLSID\\" + kClsid + "\\TypeLib"), kLibid);
  EXPECT_EQ(Value(kRoot + "TypeLib\\" + kLibid + "\\1.0"), "Corvane (server-side ActiveX)");
  EXPECT_EQ(Value(kRoot + "TypeLib\\" + kLibid + "\\1.0\\0\\linux64"),
            std::filesystem::canonical(CORVANE_MODULE_PATH).string());
  // Registering again changes nothing.
  EXPECT_EQ(module.Register(), S_OK);

  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"Corvane.Tamrel", &clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_Tamrel));
  {
    // The inner scope ends the object's life before the module is unregistered below.
    Com<IDispatch> tamrel;
    ASSERT_EQ(
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, tamrel.out_void()),
        S_OK);
    EXPECT_EQ(Get(tamrel.get(), u"Version").value.Text(), u"1.0");
  }

  ASSERT_EQ(module.Unregister(), S_OK);
  EXPECT_FALSE(KeyExists(kRoot + "Corvane.Tamrel"));
  EXPECT_FALSE(KeyExists(kRoot + "CLSID\\" + kClsid));
  EXPECT_FALSE(KeyExists(kRoot + "TypeLib\\" + kLibid));
  EXPECT_EQ(Value("HKEY_CLASSES_ROOT\\Other.Thing\\CLSID"), "{0}");

  Com<IUnknown> none;
  // Creation by CLSID and lookup by ProgID depend on different keys, so each is tried and each has
  // its own error code.
  EXPECT_EQ(
      CoCreateInstance(CLSID_Tamrel, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, none.out_void()),
      REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CLSIDFromProgID(u"Corvane.Tamrel", &clsid), CO_E_CLASSSTRING);
  // Unregistering what is not registered is no failure.
  EXPECT_EQ(module.Unregister(), S_OK);
}

// Tries two routes to each class. The module's own export answers CLASS_E_CLASSNOTAVAILABLE for a
// CLSID without a factory, while CoCreateInstance finds no registration and answers
// REGDB_E_CLASSNOTREG.
TEST(Registration, OnlyTamrelHasAClassFactory) {
  // Declared first and so destroyed last: the function pointer and the factories below need the
  // module to stay loaded.
  RegisteredModule module;
  using GetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
  auto get_class_object =
      reinterpret_cast<GetClassObject>(dlsym(module.handle(), "DllGetClassObject"));
  ASSERT_NE(get_class_object, nullptr);
  for (const CLSID* other : {&CLSID_Form, &CLSID_Files, &CLSID_File, &CLSID_Stream, &CLSID_Fields,
                             &CLSID_Field, &CLSID_Content}) {
    Com<IClassFactory> factory;
    EXPECT_EQ(get_class_object(*other, IID_IClassFactory, factory.out_void()),
              CLASS_E_CLASSNOTAVAILABLE);
    // A refused request has to leave the out pointer null, since a caller may test it instead of
    // the result.
    EXPECT_FALSE(factory);
    Com<IUnknown> object;
    EXPECT_EQ(
        CoCreateInstance(*other, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.out_void()),
        REGDB_E_CLASSNOTREG);
  }
  Com<IClassFactory> factory;
  ASSERT_EQ(get_class_object(CLSID_Tamrel, IID_IClassFactory, factory.out_void()), S_OK);
  Com<IUnknown> object;
  // Any non-null outer object asks for aggregation, and the factory is simply one at hand. The
  // request is for IID_IUnknown, the one interface COM allows when aggregating, so the refusal
  // can't be blamed on the interface.
  IUnknown* outer = reinterpret_cast<IUnknown*>(factory.get());
  EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, object.out_void()), CLASS_E_NOAGGREGATION);
  // Without an outer object creation gets as far as the interface query, which fails because the
  // object is not itself a factory.
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, object.out_void()), E_NOINTERFACE);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID__Tamrel, object.out_void()), S_OK);
}

}  // namespace
}  // namespace corvane_client
