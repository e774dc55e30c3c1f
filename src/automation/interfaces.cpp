// The eight published interfaces: each one's table (description.h) and, right after it, its
// dual face, whose vtable methods find their table entries by name at compile time.
#include <memory>
#include <type_traits>

#include "automation/boundary.h"
#include "automation/description.h"
#include "automation/dispatch.h"
#include "automation/enumerator.h"
#include "automation/face.h"
#include "automation/type_info.h"
#include "automation/values.h"
#include "core/tamrel.h"

namespace corvane::automation {

namespace {

using enum MemberKind;

// The downcast is unchecked, so the class named in a table entry's lambda must be the class of the
// objects that the table's face is made for. MakeDualFace keeps that pairing with a dynamic_cast
// before it builds a face. An entry copied from another table with the wrong class still compiles,
// but it would run on an object of another type.
template <class C>
C& As(Object& o) noexcept {
  return static_cast<C&>(o);  // a face only ever calls the members of its own class
}

// ------------------------------------------------------------------------------------------
// Vtable arguments and results, and the table types they stand for.
// ------------------------------------------------------------------------------------------

// The dual interfaces that members hand out (no member hands out a _Tamrel).
template <class D>
inline constexpr bool kIsDual = false;
// The Tamrel value is a filler, not an answer. kInterfaceOf is read only where kIsDual already
// holds, that is in the constrained Store and in the Object branches of Call, so the filler never
// takes part in a comparison.
template <class D>
inline constexpr InterfaceId kInterfaceOf = InterfaceId::Tamrel;
// Sets both traits in one step so that they cannot disagree. An interface that a member hands out
// needs a line here: without it ResultType gives Void for its pointer, and the static_assert in
// Call stops the build.
#define CORVANE_DUAL(Iface, Id)                \
  template <>                                  \
  inline constexpr bool kIsDual<Iface> = true; \
  template <>                                  \
  inline constexpr InterfaceId kInterfaceOf<Iface> = Id;
CORVANE_DUAL(_Form, InterfaceId::Form)
CORVANE_DUAL(_Files, InterfaceId::Files)
CORVANE_DUAL(_File, InterfaceId::File)
CORVANE_DUAL(_Stream, InterfaceId::Stream)
CORVANE_DUAL(_Fields, InterfaceId::Fields)
CORVANE_DUAL(_Field, InterfaceId::Field)
CORVANE_DUAL(_Content, InterfaceId::Content)
#undef CORVANE_DUAL

// The table type of a result passed through `Out*`.
template <class Out>
consteval ValueType ResultType() {
  // Types are matched exactly, without conversions. For get_Form(_Form** pVal) Out is _Form*,
  // whose pointee is marked dual, so the answer is Object. An unlisted type falls through to Void,
  // which no get or method entry declares as its result, so the mismatch shows up as a compile
  // error in Call.
  if constexpr (std::is_same_v<Out, LONG>)
    return ValueType::Long;
  else if constexpr (std::is_same_v<Out, VARIANT_BOOL>)
    return ValueType::Boolean;
  else if constexpr (std::is_same_v<Out, BSTR>)
    return ValueType::Text;
  else if constexpr (std::is_same_v<Out, SAFEARRAY*>)
    return ValueType::Bytes;
  else if constexpr (std::is_same_v<Out, IUnknown*>)
    return ValueType::Unknown;
  else if constexpr (std::is_pointer_v<Out> && kIsDual<std::remove_pointer_t<Out>>)
    return ValueType::Object;
  else
    return ValueType::Void;
}

// The Store overloads are picked by the type of the vtable's out pointer, after Call has checked
// that type against the table. They may throw: Call has cleared *out beforehand, and its guard
// turns the exception into an HRESULT.
void Store(const Variant& v, LONG* out) {
  *out = v.AsLong();
}
// VARIANT_TRUE is -1, with all bits set, not 1. Assigning the bool directly would store 1, which
// fails a client's comparison with VARIANT_TRUE and stays true under a script's bitwise Not.
void Store(const Variant& v, VARIANT_BOOL* out) {
  *out = v.AsBoolean() ? VARIANT_TRUE : VARIANT_FALSE;
}
// By the COM rule for out strings, the BSTR belongs to the client from here on, and the client
// frees it with SysFreeString.
void Store(const Variant& v, BSTR* out) {
  *out = ToBstr(v.AsText());
}
// As with strings, the client owns the array it receives and destroys it when done.
void Store(const Variant& v, SAFEARRAY** out) {
  *out = ToByteArray(v.AsBytes());
}
// Serves the enumerators, which are published as a plain IUnknown that the client then queries for
// the interface it wants.
void Store(const Variant& v, IUnknown** out) {
  // QueryObject takes the client's reference while `v` still holds the object. That matters for a
  // new enumerator, which may have no other owner: the Variant that carried it dies at the end of
  // the statement in Call. A null object is a success and leaves a null pointer.
  ThrowIfFailed(QueryObject(v.AsObject(), IID_IUnknown, reinterpret_cast<void**>(out)));
}
// The constraint limits this overload to the interfaces registered with CORVANE_DUAL. The cast to
// void** is sound because DualFace::Find returns its Iface subobject for the interface's own IID,
// and D is that same Iface.
template <class D>
requires kIsDual<D>
void Store(const Variant& v, D** out) {
  // The IID comes from the interface table, so a _Fields** asks for the IID in the Fields row. If
  // the object's face does not answer to it, E_NOINTERFACE becomes an exception here and the guard
  // in Call reports it.
  ThrowIfFailed(
      QueryObject(v.AsObject(), *Describe(kInterfaceOf<D>).iid, reinterpret_cast<void**>(out)));
}

// An argument as the vtable passes it: its table type, whether it comes by reference, and its
// value for the member (E_POINTER for a null reference).
template <class In>
struct Arg;
// The primary template is declared but not defined, so a vtable argument of a type without a
// specialization fails to compile. Each specialization's `type` and `by_ref` are compared with the
// member's ParamInfo in Assign and Call.
template <>
struct Arg<LONG*> {
  static constexpr ValueType type = ValueType::Long;
  static constexpr bool by_ref = true;
  static HRESULT Read(LONG* in, Variant& out) {
    // A null reference is returned as a code, not thrown, so the guard passes E_POINTER on without
    // writing error info.
    if (!in) return E_POINTER;
    // LONG is `long` on Windows, a type distinct from int even at the same width. The cast selects
    // the Variant constructor for 32-bit integers and leaves the value as it is.
    out = Variant(static_cast<std::int32_t>(*in));
    return S_OK;
  }
};
template <>
struct Arg<BSTR*> {
  static constexpr ValueType type = ValueType::Text;
  static constexpr bool by_ref = true;
  static HRESULT Read(BSTR* in, Variant& out) {
    // The test is on the reference, not on the string. A BSTR that is itself null stands for an
    // empty string in automation, so it is no error here and goes on to FromBstr.
    if (!in) return E_POINTER;
    out = Variant(FromBstr(*in));
    return S_OK;
  }
};
template <>
struct Arg<BSTR> {
  static constexpr ValueType type = ValueType::Text;
  static constexpr bool by_ref = false;
  // With the string passed by value there is no reference to test, so a null BSTR is handed to
  // FromBstr like any other.
  static HRESULT Read(BSTR in, Variant& out) {
    out = Variant(FromBstr(in));
    return S_OK;
  }
};
template <>
struct Arg<VARIANT> {
  static constexpr ValueType type = ValueType::Variant;
  static constexpr bool by_ref = false;
  // Nothing here clears the VARIANT: an argument passed in stays the caller's to free under the
  // COM rules. The value is not converted to a particular type either, since the table declares it
  // as Variant and the member decides what it accepts.
  static HRESULT Read(const VARIANT& in, Variant& out) {
    out = FromVariant(in);
    return S_OK;
  }
};
template <>
struct Arg<VARIANT*> {
  static constexpr ValueType type = ValueType::Variant;
  static constexpr bool by_ref = true;
  // The by-reference form of the key, as Fields.Item takes it. Past the null test it yields the
  // same kind of value as the by-value form, so the member cannot tell the two apart.
  static HRESULT Read(VARIANT* in, Variant& out) {
    if (!in) return E_POINTER;
    out = FromVariant(*in);
    return S_OK;
  }
};

// ------------------------------------------------------------------------------------------
// The dual face: IUnknown on the object's count, IDispatch over the table, ISupportErrorInfo,
// and the thunks that the vtable methods of each interface are written with.
// ------------------------------------------------------------------------------------------

template <class Iface, InterfaceId Id, const auto& Members>
class DualFace : public FaceBase, public Iface, public ISupportErrorInfo, public ICorvaneObject {
 public:
  // Takes no reference on the object. The object owns its face, so a count held here would form a
  // cycle and the object could not reach zero.
  explicit DualFace(Object& self) noexcept : FaceBase(self) {}

  // The face inherits IUnknown along several paths, so a direct cast to it would be ambiguous.
  // Going through Iface for IUnknown, IDispatch and the interface's own IID always gives the same
  // address, which COM requires for IUnknown because clients compare those pointers to tell
  // whether two interfaces belong to one object. No reference is added: QueryFace and QueryObject
  // do that once they have a pointer.
  void* Find(const IID& iid) noexcept override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, Iid()))
      return static_cast<Iface*>(this);
    // This base is a separate subobject with its own vtable. The cast moves the pointer there
    // before it turns into void*; returning the Iface address would make the client call through
    // the wrong vtable.
    if (IsEqualIID(iid, IID_ISupportErrorInfo)) return static_cast<ISupportErrorInfo*>(this);
    // ObjectBehind asks for this IID to recognize one of our own objects in a pointer that a
    // client passes back.
    if (IsEqualIID(iid, IID_ICorvaneObject)) return static_cast<ICorvaneObject*>(this);
    return nullptr;
  }

  // One override fills the QueryInterface slot of all the COM bases, so it makes no difference
  // which of the face's interfaces a client starts from. The same holds for AddRef and Release.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) noexcept override {
    return QueryFace(riid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return AddRefFace(); }
  // The last Release destroys the object and, with it, this face. Nothing may touch a member after
  // this call, so its result is returned directly.
  ULONG STDMETHODCALLTYPE Release() noexcept override { return self_.Release(); }
  // Returned without a reference. ObjectBehind puts it in a Ref before it releases the interface
  // pointer; in the opposite order the object could be gone before it was held.
  Object* STDMETHODCALLTYPE Self() noexcept override { return &self_; }

  // A count of 1 tells clients that type information is available, and matches GetTypeInfo, which
  // accepts index 0 and nothing else.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) noexcept override {
    if (!pctinfo) return E_POINTER;
    *pctinfo = 1;
    return S_OK;
  }
  // The out pointer is cleared before the index is checked, so a bad index leaves null rather than
  // an old value. The locale is ignored: there is one description for all languages.
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) noexcept override {
    if (!ppTInfo) return E_POINTER;
    *ppTInfo = nullptr;
    if (iTInfo != 0) return DISP_E_BADINDEX;
    // Guarded rather than GuardedMember, because this is IDispatch plumbing and not a published
    // member: a failure gives its code and leaves the thread's error info alone.
    return Guarded([&] { return GetInterfaceTypeInfo(Id, ppTInfo); });
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID,
                                          DISPID* rgDispId) noexcept override {
    // IDispatch reserves this parameter, and callers must pass IID_NULL.
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    return DispatchGetIDsOfNames(Describe(Id), rgszNames, cNames, rgDispId);
  }
  // Late-bound calls do not pass through the get_ and put_ methods. DispatchInvoke looks the
  // member up in the table and runs the entry's `call` itself, so both routes share one behaviour
  // and a change to an entry's lambda reaches scripts and vtable clients alike.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags,
                                   DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                   EXCEPINFO* pExcepInfo, UINT* puArgErr) noexcept override {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    return DispatchInvoke(Describe(Id), self_, dispIdMember, wFlags, pDispParams, pVarResult,
                          pExcepInfo, puArgErr);
  }

  // Clients ask this before they rely on GetErrorInfo. The answer has to match what the guard
  // does, which is to record failures under Iid(). S_FALSE is a success code, so a caller must
  // compare with S_OK instead of testing for failure.
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) noexcept override {
    return IsEqualIID(riid, Iid()) || IsEqualIID(riid, IID_IDispatch) ? S_OK : S_FALSE;
  }

 protected:
  // Looked up at run time because the faces are compiled before kInterfaces is defined further
  // down; Describe bridges the two.
  static const IID& Iid() noexcept { return *Describe(Id).iid; }

  // A get accessor or method without arguments.
  template <std::size_t I, class Out>
  HRESULT Call(Out* out) noexcept {
    constexpr const MemberInfo& m = Members[I];
    // Keeps a member that takes an argument from being bound to this overload, which would hand it
    // a Missing value in place of what the client passed.
    static_assert(m.kind != Put && m.param.type == ValueType::Void);
    static_assert(ResultType<Out>() == m.result, "the vtable's result type is not the table's");
    // Object alone does not say which interface is meant, so the interface is compared too. A
    // get_Item that wrote to a _Field** while the table says File would stop here.
    if constexpr (ResultType<Out>() == ValueType::Object)
      static_assert(kInterfaceOf<std::remove_pointer_t<Out>> == m.result_interface);
    // Tested outside the guard, so a null out pointer gives a bare E_POINTER. The out value is
    // then cleared before the member runs: if the member throws, the client finds zero or null and
    // not a stray pointer that it might try to free.
    if (!out) return E_POINTER;
    *out = Out{};
    return GuardedMember(Iid(), [&] {
      // Entries without a parameter ignore `args`, but they share the MemberCall signature, so one
      // Missing value stands in and the pointer stays valid.
      const Variant none = Variant::Missing();
      Store(m.call(self_, &none), out);
      return S_OK;
    });
  }

  // A put accessor.
  template <std::size_t I, class In>
  HRESULT Assign(In in) noexcept {
    constexpr const MemberInfo& m = Members[I];
    static_assert(m.kind == Put && m.result == ValueType::Void);
    // Catches a wrong by_ref flag as well as a wrong type. Timeout is declared by reference and so
    // needs LONG*, while LineDelimiter is declared by value and needs a plain BSTR.
    static_assert(Arg<In>::type == m.param.type && Arg<In>::by_ref == m.param.by_ref,
                  "the vtable's argument type is not the table's");
    return GuardedMember(Iid(), [&] {
      Variant arg;
      // A failed read ends the call before the member runs, so the property keeps its old value.
      if (HRESULT hr = Arg<In>::Read(in, arg); FAILED(hr)) return hr;
      // The returned Variant is dropped: a put has a Void result, as asserted above.
      m.call(self_, &arg);
      return S_OK;
    });
  }

  // A get accessor or method with one argument.
  template <std::size_t I, class In, class Out>
  HRESULT Call(In in, Out* out) noexcept {
    // Overload resolution picks this form by the number of arguments. For Files.get_Item(VARIANT,
    // _File**) In is VARIANT and Out is _File*, which must agree with an entry that takes a
    // by-value Variant and returns the File interface.
    constexpr const MemberInfo& m = Members[I];
    static_assert(m.kind != Put);
    static_assert(Arg<In>::type == m.param.type && Arg<In>::by_ref == m.param.by_ref,
                  "the vtable's argument type is not the table's");
    static_assert(ResultType<Out>() == m.result, "the vtable's result type is not the table's");
    if constexpr (ResultType<Out>() == ValueType::Object)
      static_assert(kInterfaceOf<std::remove_pointer_t<Out>> == m.result_interface);
    // The out pointer is dealt with before the argument is read, so when a null reference makes
    // the read fail, *out has already been set to zero or null.
    if (!out) return E_POINTER;
    *out = Out{};
    return GuardedMember(Iid(), [&] {
      Variant arg;
      if (HRESULT hr = Arg<In>::Read(in, arg); FAILED(hr)) return hr;
      Store(m.call(self_, &arg), out);
      return S_OK;
    });
  }
};

// The slot of a member in `Members`, checked when the face is compiled.
#define CORVANE_SLOT(members, name, kind) SlotOf(members, u##name, kind)

// ------------------------------------------------------------------------------------------
// _Tamrel: top-level object.
// ------------------------------------------------------------------------------------------

constexpr MemberInfo kTamrelMembers[] = {
    {.name = u"Form",
     .kind = Get,
     .dispid = 0x68030007,
     .help = u"Upload content.",
     .result = ValueType::Object,
     .result_interface = InterfaceId::Form,
     .call = [](Object& o, const Variant*) -> Variant { return As<Tamrel>(o).Form(); }},
    {.name = u"Status",
     .kind = Get,
     .dispid = 0x68030006,
     .help = u"Status code of upload execution.",
     .result = ValueType::Long,
     .call = [](Object& o, const Variant*) -> Variant { return As<Tamrel>(o).Status(); }},
    {.name = u"Version",
     .kind = Get,
     .dispid = 0x68030005,
     .help = u"Product version.",
     .result = ValueType::Text,
     .call = [](Object& o, const Variant*) -> Variant { return As<Tamrel>(o).Version(); }},
    {.name = u"Timeout",
     .kind = Get,
     .dispid = 0x68030004,
     .help = u"Upload execution timeout in seconds.",
     .result = ValueType::Long,
     .call = [](Object& o, const Variant*) -> Variant { return As<Tamrel>(o).Timeout(); }},
    {.name = u"Timeout",
     .kind = Put,
     .dispid = 0x68030004,
     .help = u"Upload execution timeout in seconds.",
     .param = {u"rhs", ValueType::Long, true},
     .call = [](Object& o, const Variant* a) -> Variant {
       // The value is already a Long on both routes: Arg<LONG*> made it one for the vtable, and
       // the argument coercion in dispatch did so for scripts. What SetTimeout throws leaves
       // through the caller's guard.
       As<Tamrel>(o).SetTimeout(a[0].AsLong());
       // A put has no result, yet MemberCall must return a Variant, so an empty one is returned.
       return {};
     }},
    {.name = u"ReadBlockSize",
     .kind = Get,
     .dispid = 0x68030003,
     .hidden = true,
     .help = u"Set or return block size of input stream.",
     .result = ValueType::Long,
     .call = [](Object& o, const Variant*) -> Variant { return As<Tamrel>(o).ReadBlockSize(); }},
    {.name = u"ReadBlockSize",
     .kind = Put,
     .dispid = 0x68030003,
     .hidden = true,
     .help = u"Set or return block size of input stream.",
     .param = {u"rhs", ValueType::Long, true},
     .call = [](Object& o, const Variant* a) -> Variant {
       As<Tamrel>(o).SetReadBlockSize(a[0].AsLong());
       return {};
     }},
    {.name = u"DebugMode",
     .kind = Put,
     .dispid = 0x68030002,
     .hidden = true,
     .param = {u"rhs", ValueType::Long, true},
     .call = [](Object& o, const Variant* a) -> Variant {
       // DebugMode can be set but not read: there is no Get entry, and asking SlotOf for one would
       // not compile.
       As<Tamrel>(o).SetDebugMode(a[0].AsLong());
       return {};
     }},
    {.name = u"DebugInput",
     .kind = Get,
     .dispid = 0x68030001,
     .hidden = true,
     .result = ValueType::Text,
     .call = [](Object& o, const Variant*) -> Variant { return As<Tamrel>(o).DebugInput(); }},
    {.name = u"DebugInput",
     .kind = Put,
     .dispid = 0x68030001,
     .hidden = true,
     .param = {u"rhs", ValueType::Text, true},
     .call = [](Object& o, const Variant* a) -> Variant {
       As<Tamrel>(o).SetDebugInput(a[0].AsText());
       return {};
     }},
};

// Shows the pattern of all the faces. A method names its entry, the macro turns name and kind into
// an index, and the pointer's type supplies Out or In. get_Timeout finds entry 3 and put_Timeout
// entry 4, since the kind separates two entries of the same name. Renaming an entry without its
// method stops the build. Entries must stay in vtable order, because their positions are also
// taken as the slots of the interface.
class TamrelFace final : public DualFace<_Tamrel, InterfaceId::Tamrel, kTamrelMembers> {
  // Must be the same array as the one given to DualFace above. The slot is searched in M but
  // applied to Members, so with two different tables the index could select an unrelated entry.
  static constexpr auto& M = kTamrelMembers;

 public:
  using DualFace::DualFace;
  // Reading Form is not passive: the first read starts the upload run, so failures of the whole
  // run can come out of this getter as error info.
  HRESULT STDMETHODCALLTYPE get_Form(_Form** pVal) noexcept override {
    return Call<CORVANE_SLOT(M, "Form", Get)>(pVal);
  }
  // Unlike get_Form, this does not start a run; before one has started the status is tmUnknown.
  HRESULT STDMETHODCALLTYPE get_Status(LONG* pVal) noexcept override {
    return Call<CORVANE_SLOT(M, "Status", Get)>(pVal);
  }
  HRESULT STDMETHODCALLTYPE get_Version(BSTR* pVal) noexcept override {
    return Call<CORVANE_SLOT(M, "Version", Get)>(pVal);
  }
  HRESULT STDMETHODCALLTYPE get_Timeout(LONG* pVal) noexcept override {
    return Call<CORVANE_SLOT(M, "Timeout", Get)>(pVal);
  }
  HRESULT STDMETHODCALLTYPE put_Timeout(LONG* rhs) noexcept override {
    return Assign<CORVANE_SLOT(M, "Timeout", Put)>(rhs);
  }
  HRESULT STDMETHODCALLTYPE get_ReadBlockSize(LONG* pVal) noexcept override {
    return Call<CORVANE_SLOT(M, "ReadBlockSize", Get)>(pVal);
  }
  HRESULT STDMETHODCALLTYPE put_ReadBlockSize(LONG* rhs) noexcept override {
    return Assign<CORVANE_SLOT(M, "ReadBlockSize", Put)>(rhs);
  }
  HRESULT STDMETHODCALLTYPE put_DebugMode(LONG* rhs) noexcept override {
    return Assign<CORVANE_SLOT(M, "DebugMode", Put)>(rhs);
  }
  HRESULT STDMETHODCALLTYPE get_DebugInput(BSTR* pVal) noexcept override {
    return Call<CORVANE_SLOT(M, "DebugInput", Get)>(pVal);
  }
  // The text comes by reference here, so a null pointer is refused with E_POINTER, unlike in
  // Stream's put_LineDelimiter.
  HRESULT STDMETHODCALLTYPE put_DebugInput(BSTR* rhs) noexcept override {
    return Assign<CORVANE_SLOT(M, "DebugInput", Put)>(rhs);
  }
};

// ------------------------------------------------------------------------------------------
// _Form: form object.
// ------------------------------------------------------------------------------------------

constexpr MemberInfo kFormMembers[] = {
    {.name = u"Size",
     .kind = Get,
     .dispid = 0x68030004,
     .help = u"Total number of bytes in submitted form.",
     .result = ValueType::Long,
     .call = [](Object& o, const Variant*) -> Variant { return As<Form>(o).Size(); }},
    {.name = u"Fields",
     .kind = Get,
     .dispid = 0x68030003,
     .help = u"Collection of all form elements except files.",
     .result = ValueType::Object,
     .result_interface = InterfaceId::Fields,
     .call = [](Object& o, const Variant*) -> Variant { return As<Form>(o).Fields(); }},
    {.name = u"Files",
     .kind = Get,
     .dispid = 0x68030002,
     .help = u"Collection of uploaded files.",
     .result = ValueType::Object,
     .result_interface = InterfaceId::Files,
     .call = [](Object& o, const Variant*) -> Variant { return As<Form>(o).Files(); }},
};

class FormFace final : public DualFace<_Form, InterfaceId::Form, kFormMembers> {
  static constexpr auto& M = kFormMembers;

 public:
  using DualFace::DualFace;
  // The published type is a 32-bit LONG, taken from Form::Size(). The C++ API reads its 64-bit
  // size from BodySize() instead.
  HRESULT STDMETHODCALLTYPE get_Size(LONG* pVal) noexcept override {
    return Call<CORVANE_SLOT(M, "Size", Get)>(pVal);
  }
  // The collection's face is made on first need and kept by the collection, so repeated reads that
  // yield the same collection give the client the same pointer.
  HRESULT STDMETHODCALLTYPE get_Fields(_Fields** pVal) noexcept override {
    return Call<CORVANE_SLOT(M, "Fields", Get)>(pVal);
  }
  HRESULT STDMETHODCALLTYPE get_Files(_Files** pVal) noexcept override {
    return Call<CORVANE_SLOT(M, "Files", Get)>(pVal);
  }
};

// ------------------------------------------------------------------------------------------
// _Files and _Fields: the two collections. They differ only in how Item takes its key (by value
// for Files, by reference for Fields) and in the items.
// ------------------------------------------------------------------------------------------

template <class Items>
Variant NewEnum(Object& o) {
  // Enumerator stores a reference to the vector, not a copy. Items() must therefore return the
  // collection's own member, and the Ref to the collection is what keeps that vector alive after
  // the client has released everything else.
  Items& items = As<Items>(o);
  // Each read makes a new enumerator that starts at position 0, so nested loops over one
  // collection do not disturb each other.
  return Ref<Object>(MakeRef<Enumerator>(Ref<Object>(&items), items.Items()));
}

// The two standard DISPIDs carry script syntax. DISPID_VALUE makes Item the default member, so
// Files(key) works without naming it, and DISPID_NEWENUM is the one that For Each asks for.
// Changing either breaks scripts although the vtable still works.
constexpr MemberInfo kFilesMembers[] = {
    {.name = u"Item",
     .kind = Get,
     .dispid = DISPID_VALUE,
     .help = u"Return a specific element.",
     .param = {u"vntIndexKey", ValueType::Variant, false},
     .result = ValueType::Object,
     .result_interface = InterfaceId::File,
     .call = [](Object& o, const Variant* a) -> Variant { return As<Files>(o).Item(a[0]); }},
    {.name = u"Count",
     .kind = Get,
     .dispid = 0x68030000,
     .help = u"Number of elements in collection.",
     .result = ValueType::Long,
     .call = [](Object& o, const Variant*) -> Variant { return As<Files>(o).Count(); }},
    {.name = u"NewEnum",
     .kind = Get,
     .dispid = DISPID_NEWENUM,
     .hidden = true,
     .result = ValueType::Unknown,
     .call = [](Object& o, const Variant*) -> Variant { return NewEnum<Files>(o); }},
};

class FilesFace final : public DualFace<_Files, InterfaceId::Files, kFilesMembers> {
  static constexpr auto& M = kFilesMembers;

 public:
  using DualFace::DualFace;
  // The key goes on as it came, whether a number or a name, and Files::Item decides how to look it
  // up. If that throws, *pVal stays null.
  HRESULT STDMETHODCALLTYPE get_Item(VARIANT vntIndexKey, _File** pVal) noexcept override {
    return Call<CORVANE_SLOT(M, "Item", Get)>(vntIndexKey, pVal);
  }
  HRESULT STDMETHODCALLTYPE get_Count(LONG* pVal) noexcept override {
    return Call<CORVANE_SLOT(M, "Count", Get)>(pVal);
  }
  HRESULT STDMETHODCALLTYPE get_NewEnum(IUnknown** pVal) noexcept override {
    return Call<CORVANE_SLOT(M, "NewEnum", Get)>(pVal);
  }
};

// The by_ref flag on Item has to remain true while the vtable takes a VARIANT*; the assertion in
// Call ties the two together. The DISPIDs are the same as those of Files, which is no conflict
// because each interface is searched in its own table.
constexpr MemberInfo kFieldsMembers[] = {
    {.name = u"Item",
     .kind = Get,
     .dispid = DISPID_VALUE,
     .help = u"Return a specific element.",
     .param = {u"vntIndexKey", ValueType::Variant, true},
     .result = ValueType::Object,
     .result_interface = InterfaceId::Field,
     .call = [](Object& o, const Variant* a) -> Variant { return As<Fields>(o).Item(a[0]); }},
    {.name = u"Count",
     .kind = Get,
     .dispid = 0x68030000,
     .help = u"Number of elements in collection.",
     .result = ValueType::Long,
     .call = [](Object& o, const Variant*) -> Variant { return As<Fields>(o).Count(); }},
    {.name = u"NewEnum",
     .kind = Get,
     .dispid = DISPID_NEWENUM,
     .hidden = true,
     .result = ValueType::Unknown,
     .call = [](Object& o, const Variant*) -> Variant { return NewEnum<Fields>(o); }},
};

class FieldsFace final : public DualFace<_Fields, InterfaceId::Fields, kFieldsMembers> {
  static constexpr auto& M = kFieldsMembers;

 public:
  using DualFace::DualFace;
  // In is VARIANT* here, so a null key pointer yields E_POINTER before Fields::Item is reached.
  HRESULT STDMETHODCALLTYPE get_Item(VARIANT* vntIndexKey, _Field** pVal) noexcept override {
    return Call<CORVANE_SLOT(M, "Item", Get)>(vntIndexKey, pVal);
  }
  HRESULT STDMETHODCALLTYPE get_Count(LONG* pVal) noexcept override {
    return Call<CORVANE_SLOT(M, "Count", Get)>(pVal);
  }
  HRESULT STDMETHODCALLTYPE get_NewEnum(IUnknown** pVal) noexcept override {
    return Call<CORVANE_SLOT(M, "NewEnum", Get)>(pVal);
  }
};

// ------------------------------------------------------------------------------------------
// _File: file object.
// ------------------------------------------------------------------------------------------

constexpr MemberInfo kFileMembers[] = {
    {.name = u"Content",
     .kind = Get,
     .dispid = 0x68030005,
     .help = u"File content.",
     .result = ValueType::Object,
     .result_interface = InterfaceId::Content,
     .call = [](Object& o, const Variant*) -> Variant { return As<File>(o).GetContent(); }},
    {.name = u"Content",
     .kind = Put,
     .dispid = 0x68030005,
     .help = u"File content.",
     .param = {u"rhs", ValueType::Variant, false},
     .call = [](Object& o, const Variant* a) -> Variant {
       // The value arrives unconverted, so which kinds of content are acceptable is for SetContent
       // to decide.
       As<File>(o).SetContent(a[0]);
       return {};
     }},
    {.name = u"Name",
     .kind = Get,
     .dispid = 0x68030004,
     .help = u"Name of file element on client form.",
     .result = ValueType::Text,
     .call = [](Object& o, const Variant*) -> Variant { return As<File>(o).Name(); }},
    {.name = u"FileName",
     .kind = Get,
     .dispid = 0x68030003,
     .help = u"Original file name.",
     .result = ValueType::Text,
     .call = [](Object& o, const Variant*) -> Variant { return As<File>(o).FileName(); }},
    {.name = u"MimeType",
     .kind = Get,
     .dispid = 0x68030002,
     .help = u"File mime type.",
     .result = ValueType::Text,
     .call = [](Object& o, const Variant*) -> Variant { return As<File>(o).MimeType(); }},
    {.name = u"Size",
     .kind = Get,
     .dispid = 0x68030001,
     .help = u"Size of file in bytes.",
     .result = ValueType::Long,
     .call = [](Object& o, const Variant*) -> Variant { return As<File>(o).SizeLong(); }},
};

// Content has two entries under one DISPID, Get at index 0 and Put at index 1. The kind passed to
// CORVANE_SLOT tells them apart here, as the invocation flags do for late binding.
class FileFace final : public DualFace<_File, InterfaceId::File, kFileMembers> {
  static constexpr auto& M = kFileMembers;

 public:
  using DualFace::DualFace;
  HRESULT STDMETHODCALLTYPE get_Content(_Content** pVal) noexcept override {
    return Call<CORVANE_SLOT(M, "Content", Get)>(pVal);
  }
  HRESULT STDMETHODCALLTYPE put_Content(VARIANT rhs) noexcept override {
    return Assign<CORVANE_SLOT(M, "Content", Put)>(rhs);
  }
  HRESULT STDMETHODCALLTYPE get_Name(BSTR* pVal) noexcept override {
    return Call<CORVANE_SLOT(M, "Name", Get)>(pVal);
  }
  HRESULT STDMETHODCALLTYPE get_FileName(BSTR* pVal) noexcept override {
    return Call<CORVANE_SLOT(M, "FileName", Get)>(pVal);
  }
  HRESULT STDMETHODCALLTYPE get_MimeType(BSTR* pVal) noexcept override {
    return Call<CORVANE_SLOT(M, "MimeType", Get)>(pVal);
  }
  // The entry calls SizeLong() because the published type is a 32-bit LONG, whereas File::Size()
  // feeds the 64-bit size of the C++ API.
  HRESULT STDMETHODCALLTYPE get_Size(LONG* pVal) noexcept override {
    return Call<CORVANE_SLOT(M, "Size", Get)>(pVal);
  }
};

// ------------------------------------------------------------------------------------------
// _Stream: text stream object. LineDelimiter's put comes before its get.
// ------------------------------------------------------------------------------------------

constexpr MemberInfo kStreamMembers[] = {
    {.name = u"AtLineEnd",
     .kind = Get,
     .dispid = 0x68030006,
     .help = u"Return true if current position is on line delimiter.",
     .result = ValueType::Boolean,
     .call = [](Object& o, const Variant*) -> Variant { return As<Stream>(o).AtLineEnd(); }},
    {.name = u"AtEnd",
     .kind = Get,
     .dispid = 0x68030005,
     .help = u"Return true if current position is at end of stream.",
     .result = ValueType::Boolean,
     .call = [](Object& o, const Variant*) -> Variant { return As<Stream>(o).AtEnd(); }},
    {.name = u"Length",
     .kind = Get,
     .dispid = 0x68030001,
     .help = u"Total bytes in stream.",
     .result = ValueType::Long,
     .call = [](Object& o, const Variant*) -> Variant { return As<Stream>(o).Length(); }},
    {.name = u"ReadLine",
     .kind = Method,
     .dispid = 0x60030007,
     .help = u"Read and return portion of stream from current position to next line delimiter.",
     .result = ValueType::Text,
     .call = [](Object& o, const Variant*) -> Variant { return As<Stream>(o).ReadLine(); }},
    {.name = u"Read",
     .kind = Method,
     .dispid = 0x60030008,
     .help = u"Read from stream a specific number of bytes and return them as a string.",
     .param = {u"Count", ValueType::Variant, false, true},
     .result = ValueType::Text,
     .call = [](Object& o, const Variant* a) -> Variant { return As<Stream>(o).Read(a[0]); }},
    {.name = u"MoveFirst",
     .kind = Method,
     .dispid = 0x60030009,
     .help = u"Set beginning of stream as current position. Return false if position did not "
             u"change.",
     .result = ValueType::Boolean,
     .call = [](Object& o, const Variant*) -> Variant { return As<Stream>(o).MoveFirst(); }},
    {.name = u"LineDelimiter",
     .kind = Put,
     .dispid = 0x68030000,
     .help = u"Set or return sequence of characters dividing lines in stream.",
     .param = {u"rhs", ValueType::Text, false},
     .call = [](Object& o, const Variant* a) -> Variant {
       As<Stream>(o).SetLineDelimiter(a[0].AsText());
       return {};
     }},
    {.name = u"LineDelimiter",
     .kind = Get,
     .dispid = 0x68030000,
     .help = u"Set or return sequence of characters dividing lines in stream.",
     .result = ValueType::Text,
     .call = [](Object& o, const Variant*) -> Variant { return As<Stream>(o).LineDelimiter(); }},
};

// The table position is the vtable slot, so the unusual order matters: the put of LineDelimiter is
// entry 6 and its get entry 7. Swapping them to match the other tables would describe the wrong
// slots to clients that build on the type information.
class StreamFace final : public DualFace<_Stream, InterfaceId::Stream, kStreamMembers> {
  static constexpr auto& M = kStreamMembers;

 public:
  using DualFace::DualFace;
  HRESULT STDMETHODCALLTYPE get_AtLineEnd(VARIANT_BOOL* pVal) noexcept override {
    return Call<CORVANE_SLOT(M, "AtLineEnd", Get)>(pVal);
  }
  HRESULT STDMETHODCALLTYPE get_AtEnd(VARIANT_BOOL* pVal) noexcept override {
    return Call<CORVANE_SLOT(M, "AtEnd", Get)>(pVal);
  }
  HRESULT STDMETHODCALLTYPE get_Length(LONG* pVal) noexcept override {
    return Call<CORVANE_SLOT(M, "Length", Get)>(pVal);
  }
  // ReadLine, Read and MoveFirst are entries of kind Method, not Get, and looking one up with the
  // wrong kind does not compile. They also act on the stream's current position, so the order of a
  // client's calls affects what they return.
  HRESULT STDMETHODCALLTYPE ReadLine(BSTR* pVal) noexcept override {
    return Call<CORVANE_SLOT(M, "ReadLine", Method)>(pVal);
  }
  // Count is optional in the table, but a vtable caller has to pass some VARIANT all the same. By
  // automation convention an omitted one is an error value holding DISP_E_PARAMNOTFOUND.
  HRESULT STDMETHODCALLTYPE Read(VARIANT Count, BSTR* pVal) noexcept override {
    return Call<CORVANE_SLOT(M, "Read", Method)>(Count, pVal);
  }
  HRESULT STDMETHODCALLTYPE MoveFirst(VARIANT_BOOL* pVal) noexcept override {
    return Call<CORVANE_SLOT(M, "MoveFirst", Method)>(pVal);
  }
  HRESULT STDMETHODCALLTYPE put_LineDelimiter(BSTR rhs) noexcept override {
    return Assign<CORVANE_SLOT(M, "LineDelimiter", Put)>(rhs);
  }
  HRESULT STDMETHODCALLTYPE get_LineDelimiter(BSTR* pVal) noexcept override {
    return Call<CORVANE_SLOT(M, "LineDelimiter", Get)>(pVal);
  }
};

// ------------------------------------------------------------------------------------------
// _Field: field object. No default member.
// ------------------------------------------------------------------------------------------

constexpr MemberInfo kFieldMembers[] = {
    {.name = u"Name",
     .kind = Get,
     .dispid = 0x68030001,
     .help = u"Name of form element.",
     .result = ValueType::Text,
     .call = [](Object& o, const Variant*) -> Variant { return Text(As<Field>(o).Name()); }},
    {.name = u"Value",
     .kind = Get,
     .dispid = 0x68030000,
     .help = u"Value of form element.",
     .result = ValueType::Text,
     .call = [](Object& o, const Variant*) -> Variant { return Text(As<Field>(o).Value()); }},
};

// With no entry on DISPID_VALUE, a script has to write .Value explicitly to get the text of a
// field.
class FieldFace final : public DualFace<_Field, InterfaceId::Field, kFieldMembers> {
  static constexpr auto& M = kFieldMembers;

 public:
  using DualFace::DualFace;
  HRESULT STDMETHODCALLTYPE get_Name(BSTR* pVal) noexcept override {
    return Call<CORVANE_SLOT(M, "Name", Get)>(pVal);
  }
  HRESULT STDMETHODCALLTYPE get_Value(BSTR* pVal) noexcept override {
    return Call<CORVANE_SLOT(M, "Value", Get)>(pVal);
  }
};

// ------------------------------------------------------------------------------------------
// _Content: content object.
// ------------------------------------------------------------------------------------------

constexpr MemberInfo kContentMembers[] = {
    {.name = u"TextStream",
     .kind = Get,
     .dispid = 0x68030002,
     .help = u"Returns content as Stream object.",
     .result = ValueType::Object,
     .result_interface = InterfaceId::Stream,
     .call = [](Object& o, const Variant*) -> Variant { return As<Content>(o).TextStream(); }},
    {.name = u"Text",
     .kind = Get,
     .dispid = 0x68030001,
     .help = u"Return content as text string.",
     .result = ValueType::Text,
     .call = [](Object& o, const Variant*) -> Variant { return As<Content>(o).Text(); }},
    {.name = u"Binary",
     .kind = Get,
     .dispid = 0x68030000,
     .help = u"Return content as array of bytes.",
     .result = ValueType::Bytes,
     .call = [](Object& o, const Variant*) -> Variant { return As<Content>(o).Binary(); }},
};

class ContentFace final : public DualFace<_Content, InterfaceId::Content, kContentMembers> {
  static constexpr auto& M = kContentMembers;

 public:
  using DualFace::DualFace;
  HRESULT STDMETHODCALLTYPE get_TextStream(_Stream** pVal) noexcept override {
    return Call<CORVANE_SLOT(M, "TextStream", Get)>(pVal);
  }
  HRESULT STDMETHODCALLTYPE get_Text(BSTR* pVal) noexcept override {
    return Call<CORVANE_SLOT(M, "Text", Get)>(pVal);
  }
  // The one member with a Bytes result; the SAFEARRAY is made anew for the client from the bytes
  // that Content returns.
  HRESULT STDMETHODCALLTYPE get_Binary(SAFEARRAY** pVal) noexcept override {
    return Call<CORVANE_SLOT(M, "Binary", Get)>(pVal);
  }
};

#undef CORVANE_SLOT

// ------------------------------------------------------------------------------------------
// The library's interfaces and classes, in type library order.
// ------------------------------------------------------------------------------------------

const InterfaceInfo kInterfaces[kInterfaceCount] = {
    {InterfaceId::Tamrel, u"_Tamrel", u"Tamrel", u"Top-level object.", &IID__Tamrel, &CLSID_Tamrel,
     true, kTamrelMembers},
    {InterfaceId::Form, u"_Form", u"Form", u"Form object.", &IID__Form, &CLSID_Form, false,
     kFormMembers},
    {InterfaceId::Files, u"_Files", u"Files", u"Collection of File objects.", &IID__Files,
     &CLSID_Files, false, kFilesMembers},
    {InterfaceId::File, u"_File", u"File", u"File object.", &IID__File, &CLSID_File, false,
     kFileMembers},
    {InterfaceId::Stream, u"_Stream", u"Stream", u"Text stream object.", &IID__Stream,
     &CLSID_Stream, false, kStreamMembers},
    {InterfaceId::Fields, u"_Fields", u"Fields", u"Collection of Field objects.", &IID__Fields,
     &CLSID_Fields, false, kFieldsMembers},
    {InterfaceId::Field, u"_Field", u"Field", u"Field object.", &IID__Field, &CLSID_Field, false,
     kFieldMembers},
    {InterfaceId::Content, u"_Content", u"Content", u"Content object.", &IID__Content,
     &CLSID_Content, false, kContentMembers},
};

}  // namespace

// The span points at a static array, so it and the entries it leads to stay valid for as long as
// the module is loaded.
std::span<const InterfaceInfo> Interfaces() noexcept {
  return kInterfaces;
}

// The enumerator's value is the row number, so the rows of kInterfaces must keep the order of
// InterfaceId: Stream is 4 and its row is the fifth. Nothing checks this at compile time, and a
// row out of place would give a face another interface's IID and members. The id is not
// range-checked either.
const InterfaceInfo& Describe(InterfaceId id) noexcept {
  return kInterfaces[static_cast<std::size_t>(id)];
}

// Lies outside the unnamed namespace because face.cpp declares it by hand and links to it; a
// change of signature must be made in both places. FaceOf calls it once per object and keeps the
// result, so the chain of casts is not repeated. The first match wins. A new published class needs
// a line here as well as a row in kInterfaces.
std::unique_ptr<FaceBase> MakeDualFace(Object& object) {
  if (dynamic_cast<Tamrel*>(&object)) return std::make_unique<TamrelFace>(object);
  if (dynamic_cast<Form*>(&object)) return std::make_unique<FormFace>(object);
  if (dynamic_cast<Files*>(&object)) return std::make_unique<FilesFace>(object);
  if (dynamic_cast<File*>(&object)) return std::make_unique<FileFace>(object);
  if (dynamic_cast<Stream*>(&object)) return std::make_unique<StreamFace>(object);
  if (dynamic_cast<Fields*>(&object)) return std::make_unique<FieldsFace>(object);
  if (dynamic_cast<Field*>(&object)) return std::make_unique<FieldFace>(object);
  if (dynamic_cast<Content*>(&object)) return std::make_unique<ContentFace>(object);
  // Null tells FaceOf that the class is not published; it answers with a std::logic_error, which a
  // guarded member reports as E_FAIL with that message.
  return nullptr;
}

}  // namespace corvane::automation
