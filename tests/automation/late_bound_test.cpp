// A late-bound client: everything through IDispatch by name, as a script host drives the
// component. Covers the published face's edge cases: default members and For Each, hidden
// members, the missing DebugMode get, argument conversion, the dispatch conventions, failures
// with their number, source and description, lifetime and DllCanUnloadNow.
#include <string>

#include "client_support.h"
#include "refusing_allocator.h"

namespace corvane_client {
namespace {

std::u16string Body(std::initializer_list<std::u16string> parts) {
  std::u16string body;
  for (const auto& part : parts) body += u"--b0undary\r\n" + part + u"\r\n";
  return body + u"--b0undary--\r\n";
}
std::u16string FieldPart(const std::u16string& name, const std::u16string& value) {
  return u"Content-Disposition: form-data; name=\"" + name + u"\"\r\n\r\n" + value;
}
std::u16string FilePart(const std::u16string& name, const std::u16string& file,
                        const std::u16string& content) {
  return u"Content-Disposition: form-data; name=\"" + name + u"\"; filename=\"" + file +
         u"\"\r\nContent-Type: text/plain\r\n\r\n" + content;
}

// Two fields (one name twice) and two files, for look-ups and enumeration.
const std::u16string kUpload =
    Body({FieldPart(u"title", u"Holiday"), FilePart(u"pic", u"a.txt", u"first"),
          FieldPart(u"title", u"again"), FilePart(u"doc", u"b.txt", u"line one\r\nline two")});

class LateBound : public ::testing::Test {
 protected:
  // A new Tamrel that replays `body`.
  static Com<IDispatch> Replaying(const std::u16string& body, LONG debug_mode = 1) {
    Com<IDispatch> tamrel = NewTamrel();
    if (!tamrel) return tamrel;
    EXPECT_EQ(Put(tamrel.get(), u"DebugMode", Var(debug_mode)).hr, S_OK);
    EXPECT_EQ(Put(tamrel.get(), u"DebugInput", Var(body.c_str())).hr, S_OK);
    return tamrel;
  }
  static Com<IDispatch> FormOf(const std::u16string& body) {
    Com<IDispatch> tamrel = Replaying(body);
    return tamrel ? GetObject(tamrel.get(), u"Form") : Com<IDispatch>();
  }

  RegisteredModule module_;
};

TEST_F(LateBound, FilesByPositionByKeyAndThroughItemReachTheSameObject) {
  Com<IDispatch> form = FormOf(kUpload);
  ASSERT_TRUE(form);
  Com<IDispatch> files = GetObject(form.get(), u"Files");
  Com<IDispatch> fields = GetObject(form.get(), u"Fields");
  ASSERT_TRUE(files && fields);

  // Files(1) and Files("pic"): the default member, as VBScript calls it.
  Outcome first =
      InvokeId(files.get(), DISPID_VALUE, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {Var(LONG{1})});
  ASSERT_EQ(first.hr, S_OK);
  ASSERT_EQ(first.value.vt(), VT_DISPATCH);
  Com<IDispatch> by_item = GetObject(files.get(), u"Item", {Var(LONG{1})});
  Com<IDispatch> by_key = GetObject(files.get(), u"Item", {Var(u"PIC")});
  // A call with METHOD alone, as JScript sends Files(1).
  Outcome method_only = InvokeId(files.get(), DISPID_VALUE, DISPATCH_METHOD, {Var(u"pic")});
  ASSERT_EQ(method_only.hr, S_OK);
  EXPECT_EQ(Identity(first.value.Dispatch()), Identity(by_item.get()));
  EXPECT_EQ(Identity(first.value.Dispatch()), Identity(by_key.get()));
  EXPECT_EQ(Identity(first.value.Dispatch()), Identity(method_only.value.Dispatch()));
  EXPECT_EQ(Get(by_key.get(), u"FileName").value.Text(), u"a.txt");

  // Fields("title") is the first field of that name; position 2 the second.
  Com<IDispatch> title = GetObject(fields.get(), u"Item", {Var(u"title")});
  Outcome title_by_default =
      InvokeId(fields.get(), DISPID_VALUE, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {Var(u"title")});
  ASSERT_EQ(title_by_default.hr, S_OK);
  EXPECT_EQ(Identity(title.get()), Identity(title_by_default.value.Dispatch()));
  EXPECT_EQ(Get(title.get(), u"Value").value.Text(), u"Holiday");
  Com<IDispatch> second = GetObject(fields.get(), u"Item", {Var(LONG{2})});
  EXPECT_EQ(Get(second.get(), u"Value").value.Text(), u"again");

  // Two reads of Form, Fields and Files yield the same objects.
  EXPECT_EQ(Identity(GetObject(form.get(), u"Files").get()), Identity(files.get()));

  // form.Files(1) and form.Fields("title") in one expression: Files and Fields take no
  // argument, so it goes to the default member of what they return.
  Outcome chained =
      Invoke(form.get(), u"Files", DISPATCH_METHOD | DISPATCH_PROPERTYGET, {Var(LONG{1})});
  ASSERT_EQ(chained.hr, S_OK);
  EXPECT_EQ(Identity(chained.value.Dispatch()), Identity(first.value.Dispatch()));
  Outcome chained_field = Invoke(form.get(), u"Fields", DISPATCH_PROPERTYGET, {Var(u"title")});
  ASSERT_EQ(chained_field.hr, S_OK);
  EXPECT_EQ(Identity(chained_field.value.Dispatch()), Identity(title.get()));
  // The default member's own failures come through: no file at position 9.
  EXPECT_EQ(Invoke(form.get(), u"Files", DISPATCH_PROPERTYGET, {Var(LONG{9})}).hr,
            DISP_E_EXCEPTION);
  // A property whose result has no default member still refuses arguments.
  EXPECT_EQ(Invoke(form.get(), u"Size", DISPATCH_PROPERTYGET, {Var(LONG{1})}).hr,
            DISP_E_BADPARAMCOUNT);
}

// The names an enumerator yields, in order.
std::vector<std::u16string> Enumerate(IDispatch* collection) {
  std::vector<std::u16string> names;
  Outcome out = InvokeId(collection, DISPID_NEWENUM, DISPATCH_METHOD | DISPATCH_PROPERTYGET);
  EXPECT_EQ(out.hr, S_OK);
  EXPECT_EQ(out.value.vt(), VT_UNKNOWN);
  if (out.hr != S_OK || out.value.vt() != VT_UNKNOWN) return names;
  Com<IEnumVARIANT> items;
  EXPECT_EQ(out.value.Unknown()->QueryInterface(IID_IEnumVARIANT, items.out_void()), S_OK);
  if (!items) return names;
  for (;;) {
    Var item;
    ULONG fetched = 0;
    if (items->Next(1, item.get(), &fetched) != S_OK) break;
    EXPECT_EQ(item.vt(), VT_DISPATCH);
    Outcome name = Get(item.Dispatch(), u"Name");
    Outcome value = Get(item.Dispatch(), u"Value");  // fields only
    names.push_back(name.value.Text() + (value.hr == S_OK ? u"=" + value.value.Text() : u""));
  }
  return names;
}

TEST_F(LateBound, ForEachWalksTheItemsInTheOrderTheyArrived) {
  Com<IDispatch> form = FormOf(kUpload);
  ASSERT_TRUE(form);
  EXPECT_EQ(Enumerate(GetObject(form.get(), u"Fields").get()),
            (std::vector<std::u16string>{u"title=Holiday", u"title=again"}));
  EXPECT_EQ(Enumerate(GetObject(form.get(), u"Files").get()),
            (std::vector<std::u16string>{u"pic", u"doc"}));
  // A form without files: nothing to enumerate.
  Com<IDispatch> empty = FormOf(Body({FieldPart(u"x", u"1")}));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(Enumerate(GetObject(empty.get(), u"Files").get()).empty());
}

TEST_F(LateBound, HiddenMembersAreCallableByNameInAnyCase) {
  Com<IDispatch> tamrel = NewTamrel();
  ASSERT_TRUE(tamrel);
  struct Case {
    const char16_t* name;
    DISPID id;
  };
  for (const Case& c : {Case{u"readblocksize", 0x68030003}, Case{u"DEBUGMODE", 0x68030002},
                        Case{u"DebugInput", 0x68030001}, Case{u"status", 0x68030006}})
    EXPECT_EQ(IdOf(tamrel.get(), c.name), c.id) << std::string(c.name, c.name + 5);
  EXPECT_EQ(IdOf(tamrel.get(), u"NoSuchMember"), DISPID_UNKNOWN);

  EXPECT_EQ(Put(tamrel.get(), u"readblocksize", Var(LONG{4096})).hr, S_OK);
  EXPECT_EQ(Get(tamrel.get(), u"ReadBlockSize").value.Long(), 4096);
  EXPECT_EQ(Put(tamrel.get(), u"debuginput", Var(u"captured")).hr, S_OK);
  EXPECT_EQ(Get(tamrel.get(), u"DebugInput").value.Text(), u"captured");

  Com<IDispatch> files = GetObject(FormOf(kUpload).get(), u"Files");
  ASSERT_TRUE(files);
  EXPECT_EQ(IdOf(files.get(), u"newenum"), DISPID_NEWENUM);
  EXPECT_EQ(Get(files.get(), u"NewEnum").value.vt(), VT_UNKNOWN);
}

TEST_F(LateBound, DebugModeCanBeSetButNotRead) {
  Com<IDispatch> tamrel = NewTamrel();
  ASSERT_TRUE(tamrel);
  EXPECT_EQ(Put(tamrel.get(), u"DebugMode", Var(LONG{1})).hr, S_OK);
  EXPECT_EQ(Invoke(tamrel.get(), u"DebugMode", DISPATCH_PROPERTYGET).hr, DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(Get(tamrel.get(), u"DebugMode").hr, DISP_E_MEMBERNOTFOUND);
}

TEST_F(LateBound, ArgumentsAreConvertedToTheDeclaredTypeOrRefused) {
  Com<IDispatch> tamrel = NewTamrel();
  ASSERT_TRUE(tamrel);
  LONG by_reference = 77;
  struct Case {
    const char* what;
    Var value;
    HRESULT hr;
    LONG block_size_after;
  };
  const Case cases[] = {
      {"text that reads as a number", Var(u"64"), S_OK, 64},
      {"text with spaces and a sign", Var(u" +128 "), S_OK, 128},
      {"a double, rounded half to even", Var(2.5), S_OK, 2},
      {"a Long by reference", Var::RefTo(VT_I4, &by_reference), S_OK, 77},
      {"text that is no number", Var(u"abc"), DISP_E_TYPEMISMATCH, 77},
      {"a number beyond 32 bits", Var(3e10), DISP_E_OVERFLOW, 77},
  };
  for (const Case& c : cases) {
    Outcome out = Put(tamrel.get(), u"ReadBlockSize", c.value);
    EXPECT_EQ(out.hr, c.hr) << c.what;
    if (FAILED(c.hr)) {
      EXPECT_EQ(out.arg_err, 0u) << c.what;
    }
    EXPECT_EQ(Get(tamrel.get(), u"ReadBlockSize").value.Long(), c.block_size_after) << c.what;
  }
  // A number where text is declared becomes its text.
  EXPECT_EQ(Put(tamrel.get(), u"DebugInput", Var(LONG{123})).hr, S_OK);
  EXPECT_EQ(Get(tamrel.get(), u"DebugInput").value.Text(), u"123");
  // Results come back in their declared types.
  EXPECT_EQ(Get(tamrel.get(), u"Status").value.vt(), VT_I4);
  EXPECT_EQ(Get(tamrel.get(), u"Version").value.vt(), VT_BSTR);
  EXPECT_EQ(Get(tamrel.get(), u"Form").value.vt(), VT_DISPATCH);
}

TEST_F(LateBound, CallsThatBreakTheDispatchConventionsAreRefused) {
  Com<IDispatch> tamrel = NewTamrel();
  ASSERT_TRUE(tamrel);
  const DISPID timeout = IdOf(tamrel.get(), u"Timeout");
  Var value(LONG{5});

  // A put without DISPID_PROPERTYPUT as its named argument.
  DISPPARAMS unnamed{value.get(), nullptr, 1, 0};
  EXPECT_EQ(tamrel->Invoke(timeout, IID_NULL, 0, DISPATCH_PROPERTYPUT, &unnamed, nullptr, nullptr,
                           nullptr),
            DISP_E_PARAMNOTFOUND);
  // A get with an argument it does not take.
  EXPECT_EQ(InvokeId(tamrel.get(), timeout, DISPATCH_PROPERTYGET, {Var(LONG{1})}).hr,
            DISP_E_BADPARAMCOUNT);
  // A DISPID the interface does not have, and a method call of a property that has no get.
  EXPECT_EQ(InvokeId(tamrel.get(), 0x12345, DISPATCH_METHOD).hr, DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(InvokeId(tamrel.get(), DISPID_VALUE, DISPATCH_PROPERTYGET).hr, DISP_E_MEMBERNOTFOUND);
  // Invoke and GetIDsOfNames take IID_NULL only.
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  Var result;
  EXPECT_EQ(tamrel->Invoke(timeout, IID_IDispatch, 0, DISPATCH_PROPERTYGET, &none, result.get(),
                           nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
  // A read of Item needs its key; Read's count may be left out.
  Com<IDispatch> files = GetObject(FormOf(kUpload).get(), u"Files");
  ASSERT_TRUE(files);
  EXPECT_EQ(InvokeId(files.get(), DISPID_VALUE, DISPATCH_PROPERTYGET).hr, DISP_E_BADPARAMCOUNT);
  // A method is not reached by a plain property read.
  Com<IDispatch> stream =
      GetObject(GetObject(GetObject(files.get(), u"Item", {Var(u"doc")}).get(), u"Content").get(),
                u"TextStream");
  ASSERT_TRUE(stream);
  EXPECT_EQ(Invoke(stream.get(), u"ReadLine", DISPATCH_PROPERTYGET).hr, DISP_E_MEMBERNOTFOUND);
}

TEST_F(LateBound, AnOptionalArgumentMayBeLeftOutOrPassedAsMissing) {
  Com<IDispatch> files = GetObject(FormOf(kUpload).get(), u"Files");
  Com<IDispatch> content =
      GetObject(GetObject(files.get(), u"Item", {Var(u"doc")}).get(), u"Content");
  Com<IDispatch> stream = GetObject(content.get(), u"TextStream");
  ASSERT_TRUE(stream);
  EXPECT_EQ(Invoke(stream.get(), u"Read", DISPATCH_METHOD, {Var(LONG{4})}).value.Text(), u"line");
  EXPECT_EQ(Invoke(stream.get(), u"Read", DISPATCH_METHOD).value.Text(), u" one\r\nline two");
  EXPECT_EQ(Invoke(stream.get(), u"MoveFirst", DISPATCH_METHOD).value.vt(), VT_BOOL);
  EXPECT_EQ(Invoke(stream.get(), u"Read", DISPATCH_METHOD, {Var::Missing()}).value.Text(),
            u"line one\r\nline two");
  // The count passed by name.
  DISPID count = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"Read"), const_cast<LPOLESTR>(u"count")};
  DISPID ids[2];
  ASSERT_EQ(stream->GetIDsOfNames(IID_NULL, names, 2, 0, ids), S_OK);
  count = ids[1];
  ASSERT_EQ(Invoke(stream.get(), u"MoveFirst", DISPATCH_METHOD).hr, S_OK);
  Var two(LONG{2});
  DISPPARAMS named{two.get(), &count, 1, 1};
  Var result;
  ASSERT_EQ(
      stream->Invoke(ids[0], IID_NULL, 0, DISPATCH_METHOD, &named, result.get(), nullptr, nullptr),
      S_OK);
  EXPECT_EQ(result.Text(), u"li");
}

TEST_F(LateBound, TextStreamIsTheContentsOwnStreamAndSharesItsPosition) {
  Com<IDispatch> file =
      GetObject(GetObject(FormOf(kUpload).get(), u"Files").get(), u"Item", {Var(u"doc")});
  Com<IDispatch> content = GetObject(file.get(), u"Content");
  ASSERT_TRUE(content);
  Com<IDispatch> a = GetObject(content.get(), u"TextStream");
  Com<IDispatch> b = GetObject(content.get(), u"TextStream");
  EXPECT_EQ(Identity(a.get()), Identity(b.get()));
  EXPECT_EQ(Invoke(a.get(), u"ReadLine", DISPATCH_METHOD).value.Text(), u"line one");
  EXPECT_EQ(Invoke(b.get(), u"ReadLine", DISPATCH_METHOD).value.Text(), u"line two");
  // Binary: VT_ARRAY | VT_UI1 with the bytes, lower bound 0.
  Outcome binary = Get(content.get(), u"Binary");
  ASSERT_EQ(binary.value.vt(), VT_ARRAY | VT_UI1);
  LONG lower = -1, upper = -1;
  SafeArrayGetLBound(V_ARRAY(binary.value.get()), 1, &lower);
  SafeArrayGetUBound(V_ARRAY(binary.value.get()), 1, &upper);
  EXPECT_EQ(lower, 0);
  EXPECT_EQ(upper, 17);
  // An empty content's Binary is an array variant with no array at all; assigning it back
  // fails as the content's own failure and leaves the content empty.
  ASSERT_EQ(Put(file.get(), u"Content", Var(u"")).hr, S_OK);
  Outcome empty = Get(content.get(), u"Binary");
  EXPECT_EQ(empty.value.vt(), VT_ARRAY | VT_UI1);
  EXPECT_EQ(V_ARRAY(empty.value.get()), nullptr);
  Outcome refused = Put(file.get(), u"Content", empty.value);
  EXPECT_EQ(refused.hr, DISP_E_EXCEPTION);
  EXPECT_EQ(refused.number, 9999);  // "Stream::Append()", then "Content::Value/Let"
  EXPECT_EQ(refused.description, u"Unknown error.");
  // A byte array assigned through Content comes back as the same bytes.
  ASSERT_EQ(Put(file.get(), u"Content", binary.value).hr, S_OK);
  EXPECT_EQ(Get(content.get(), u"Text").value.Text(), u"line one\r\nline two");
}

// The failure a call reported, as a script would read it.
struct FailureCase {
  const char* what;
  LONG number;
  SCODE scode;
  std::u16string description;
  std::u16string source;  // empty: not checked
};

void ExpectFailure(const Outcome& out, const FailureCase& expected) {
  SCOPED_TRACE(expected.what);
  ASSERT_EQ(out.hr, DISP_E_EXCEPTION);
  EXPECT_EQ(out.wcode, 0);
  EXPECT_EQ(out.scode, expected.scode);
  EXPECT_EQ(out.number, expected.number);
  EXPECT_EQ(out.description, expected.description);
  if (!expected.source.empty()) {
    EXPECT_EQ(out.source, expected.source);
  }
  EXPECT_EQ(out.help_file, u"");
  EXPECT_EQ(out.help_context, 0u);
}

TEST_F(LateBound, AnEmptyLineDelimiterFailsWithItsNumberSourceAndDescription) {
  Com<IDispatch> tamrel = Replaying(kUpload);
  Com<IDispatch> form = GetObject(tamrel.get(), u"Form");
  ASSERT_EQ(Put(tamrel.get(), u"DebugMode", Var(LONG{0})).hr, S_OK);
  Com<IDispatch> stream = GetObject(
      GetObject(GetObject(GetObject(form.get(), u"Files").get(), u"Item", {Var(LONG{1})}).get(),
                u"Content")
          .get(),
      u"TextStream");
  ASSERT_TRUE(stream);
  ExpectFailure(Put(stream.get(), u"LineDelimiter", Var(u"")),
                {"empty delimiter", -2147222584, static_cast<SCODE>(0x8003FBC8),
                 u"Line delimiter cannot be empty.", u"Corvane::Tamrel"});
  EXPECT_EQ(Get(stream.get(), u"LineDelimiter").value.Text(), u"\r\n");
}

TEST_F(LateBound, AReplayThatRunsOutOfMemoryBeforeTheParserFailsWith1090) {
  // A capture large enough that adding the first characters read to it needs the one large
  // allocation the allocator then refuses: "InputStream::ReadInput()" reports 1090, and three
  // more reports bring it back to 1090.
  std::u16string capture = kUpload + std::u16string(1 << 20, u'x');
  Com<IDispatch> tamrel = Replaying(capture);
  ASSERT_TRUE(tamrel);
  const Outcome out = [&] {
    // In bytes: more than a copy of the capture, less than the capture grown.
    RefuseAllocationsAbove refuse(3 * capture.size());
    return Get(tamrel.get(), u"Form");
  }();
  ExpectFailure(out, {"out of memory in the first read", 1090, static_cast<SCODE>(0x800A0442),
                      u"Upload data is missing.",
                      u"Corvane@InputStream::ReadInput()@InputStream::Init()@Form::Init()"
                      u"@Tamrel::Form/Get"});
  EXPECT_EQ(Get(tamrel.get(), u"Status").value.Long(), tmUnknown);
}

TEST_F(LateBound, ABlockSizeThatOverflowsTheParseLoopFailsWithTheOverflowDescription) {
  Com<IDispatch> tamrel = Replaying(kUpload, 1);
  ASSERT_EQ(Put(tamrel.get(), u"ReadBlockSize", Var(LONG{2147483647})).hr, S_OK);
  ExpectFailure(Get(tamrel.get(), u"Form"),
                {"block size 2147483647", -2147221510, static_cast<SCODE>(0x8003FFFA), u"Overflow",
                 u"Corvane@Parser::Parse()@Form::Init()@Tamrel::Form/Get"});
}

TEST_F(LateBound, TheCollectionsOwnLookUpFailuresReachTheClientUnchanged) {
  Com<IDispatch> form = FormOf(kUpload);
  Com<IDispatch> files = GetObject(form.get(), u"Files");
  ASSERT_TRUE(files);
  ExpectFailure(Get(files.get(), u"Item", {Var(LONG{3})}),
                {"position beyond the count", 9, static_cast<SCODE>(0x800A0009),
                 u"Subscript out of range", u""});
  ExpectFailure(Get(files.get(), u"Item", {Var(u"nothing")}),
                {"a key no file has", 5, static_cast<SCODE>(0x800A0005),
                 u"Invalid procedure call or argument", u""});
}

TEST_F(LateBound, AFileStaysReadableAfterItsTamrelAndFormAreReleased) {
  Com<IDispatch> file;
  {
    Com<IDispatch> tamrel = Replaying(kUpload);
    Com<IDispatch> form = GetObject(tamrel.get(), u"Form");
    file = GetObject(GetObject(form.get(), u"Files").get(), u"Item", {Var(u"doc")});
  }
  ASSERT_TRUE(file);
  EXPECT_EQ(Get(file.get(), u"FileName").value.Text(), u"b.txt");
  EXPECT_EQ(Get(file.get(), u"Size").value.Long(), 18);
  EXPECT_EQ(Get(GetObject(file.get(), u"Content").get(), u"Text").value.Text(),
            u"line one\r\nline two");
}

TEST_F(LateBound, TheModuleCanUnloadOnlyWhenNothingIsAliveAndNoLockIsHeld) {
  EXPECT_EQ(module_.CanUnloadNow(), S_OK);
  Com<IDispatch> field;
  {
    Com<IDispatch> form = FormOf(kUpload);
    EXPECT_EQ(module_.CanUnloadNow(), S_FALSE);
    field = GetObject(GetObject(form.get(), u"Fields").get(), u"Item", {Var(LONG{1})});
  }
  EXPECT_EQ(module_.CanUnloadNow(), S_FALSE);  // the field alone keeps it
  field.reset();
  EXPECT_EQ(module_.CanUnloadNow(), S_OK);

  // A class factory held does not count; a server lock does.
  Com<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_Tamrel, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             factory.out_void()),
            S_OK);
  EXPECT_EQ(module_.CanUnloadNow(), S_OK);
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(module_.CanUnloadNow(), S_FALSE);
  ASSERT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(module_.CanUnloadNow(), S_OK);
  // An enumerator and type information are objects of the module as well.
  Com<ITypeInfo> info;
  {
    Com<IDispatch> tamrel = NewTamrel();
    ASSERT_EQ(tamrel->GetTypeInfo(0, 0, info.out()), S_OK);
  }
  EXPECT_EQ(module_.CanUnloadNow(), S_FALSE);
  info.reset();
  EXPECT_EQ(module_.CanUnloadNow(), S_OK);
}

}  // namespace
}  // namespace corvane_client
