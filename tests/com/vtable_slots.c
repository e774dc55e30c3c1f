/* The C (lpVtbl) side of the slot test: reports where each method sits in the C vtable
 * declarations and calls methods by name through them, so that vtable_slots_test.cpp can check
 * both forms of comrt.h against the published slot order and against each other. */
#include <corvane/comrt.h>
#include <stddef.h>
#include <string.h>

/* Gives the zero-based slot of a method in the interface's C vtable, or -1 when the pair of names
   isn't in kSlots. */
int com_c_slot(const char* iface, const char* method);
/* Returns 0 when a method was called and -1 when either name is unknown; the called method's own
   result is dropped. The object must already point at the sub-object for iface, because a cast
   from void* in C adjusts no address. */
int com_c_call(void* object, const char* iface, const char* method);

typedef struct {
  const char* iface;
  const char* method;
  /* In bytes from the start of the vtable struct; com_c_slot turns it into an index. */
  size_t offset;
} CSlot;

/* Turns both names into strings and pastes Vtbl onto the interface name, so SLOT(IDispatch,
   Invoke) becomes "IDispatch", "Invoke", offsetof(IDispatchVtbl, Invoke). A method that the struct
   lacks stops the build instead of failing in the test. */
#define SLOT(iface, method) \
  { #iface, #method, offsetof(iface##Vtbl, method) }
/* The three inherited methods are measured in each interface's own vtable struct, since C has no
   inheritance that would guarantee their place. */
#define UNKNOWN_SLOTS(iface) SLOT(iface, QueryInterface), SLOT(iface, AddRef), SLOT(iface, Release)

/* The order of the entries carries no meaning: positions come from offsetof and lookups go by
   name. A method left out here is reported as -1, which fails the comparison with its published
   slot. */
static const CSlot kSlots[] = {
    UNKNOWN_SLOTS(IUnknown),
    UNKNOWN_SLOTS(IDispatch),
    SLOT(IDispatch, GetTypeInfoCount),
    SLOT(IDispatch, GetTypeInfo),
    SLOT(IDispatch, GetIDsOfNames),
    SLOT(IDispatch, Invoke),
    UNKNOWN_SLOTS(IClassFactory),
    SLOT(IClassFactory, CreateInstance),
    SLOT(IClassFactory, LockServer),
    UNKNOWN_SLOTS(IEnumVARIANT),
    SLOT(IEnumVARIANT, Next),
    SLOT(IEnumVARIANT, Skip),
    SLOT(IEnumVARIANT, Reset),
    SLOT(IEnumVARIANT, Clone),
    UNKNOWN_SLOTS(IErrorInfo),
    SLOT(IErrorInfo, GetGUID),
    SLOT(IErrorInfo, GetSource),
    SLOT(IErrorInfo, GetDescription),
    SLOT(IErrorInfo, GetHelpFile),
    SLOT(IErrorInfo, GetHelpContext),
    UNKNOWN_SLOTS(ICreateErrorInfo),
    SLOT(ICreateErrorInfo, SetGUID),
    SLOT(ICreateErrorInfo, SetSource),
    SLOT(ICreateErrorInfo, SetDescription),
    SLOT(ICreateErrorInfo, SetHelpFile),
    SLOT(ICreateErrorInfo, SetHelpContext),
    UNKNOWN_SLOTS(ISupportErrorInfo),
    SLOT(ISupportErrorInfo, InterfaceSupportsErrorInfo),
    UNKNOWN_SLOTS(ITypeComp),
    SLOT(ITypeComp, Bind),
    SLOT(ITypeComp, BindType),
    UNKNOWN_SLOTS(ITypeInfo),
    SLOT(ITypeInfo, GetTypeAttr),
    SLOT(ITypeInfo, GetTypeComp),
    SLOT(ITypeInfo, GetFuncDesc),
    SLOT(ITypeInfo, GetVarDesc),
    SLOT(ITypeInfo, GetNames),
    SLOT(ITypeInfo, GetRefTypeOfImplType),
    SLOT(ITypeInfo, GetImplTypeFlags),
    SLOT(ITypeInfo, GetIDsOfNames),
    SLOT(ITypeInfo, Invoke),
    SLOT(ITypeInfo, GetDocumentation),
    SLOT(ITypeInfo, GetDllEntry),
    SLOT(ITypeInfo, GetRefTypeInfo),
    SLOT(ITypeInfo, AddressOfMember),
    SLOT(ITypeInfo, CreateInstance),
    SLOT(ITypeInfo, GetMops),
    SLOT(ITypeInfo, GetContainingTypeLib),
    SLOT(ITypeInfo, ReleaseTypeAttr),
    SLOT(ITypeInfo, ReleaseFuncDesc),
    SLOT(ITypeInfo, ReleaseVarDesc),
    UNKNOWN_SLOTS(ITypeLib),
    SLOT(ITypeLib, GetTypeInfoCount),
    SLOT(ITypeLib, GetTypeInfo),
    SLOT(ITypeLib, GetTypeInfoType),
    SLOT(ITypeLib, GetTypeInfoOfGuid),
    SLOT(ITypeLib, GetLibAttr),
    SLOT(ITypeLib, GetTypeComp),
    SLOT(ITypeLib, GetDocumentation),
    SLOT(ITypeLib, IsName),
    SLOT(ITypeLib, FindName),
    SLOT(ITypeLib, ReleaseTLibAttr),
};

int com_c_slot(const char* iface, const char* method) {
  for (size_t i = 0; i < sizeof kSlots / sizeof kSlots[0]; ++i) {
    /* The method name alone isn't enough, as several interfaces share names at different
       positions: Invoke is slot 6 in IDispatch but 11 in ITypeInfo. */
    if (strcmp(kSlots[i].iface, iface) == 0 && strcmp(kSlots[i].method, method) == 0) {
      /* Relies on the vtable holding nothing but pointer-sized members. With 8-byte pointers,
         GetTypeInfoCount of IDispatch lies at byte 24, and 24 / 8 gives slot 3. */
      return (int)(kSlots[i].offset / sizeof(void*));
    }
  }
  return -1;
}

/* Calls p->lpVtbl->name args when method is name. Arguments are placeholders: the C++ recorder
 * on the other side only notes which of its methods was reached. */
#define CALL(name, args)            \
  if (strcmp(method, #name) == 0) { \
    (void)p->lpVtbl->name args;     \
    return 0;                       \
  }
/* CALL expands to an if that returns, so a run of these lines is a chain of name tests ending at
   the first match. Both macros need parameters called p and method in the enclosing function. The
   argument list carries its own parentheses because it is placed straight after the member name:
   CALL(AddRef, (p)) calls p->lpVtbl->AddRef (p). */
#define CALL_UNKNOWN()                       \
  CALL(QueryInterface, (p, &IID_NULL, NULL)) \
  CALL(AddRef, (p))                          \
  CALL(Release, (p))

/* The receiver must ignore its arguments, as the recorder does; a real implementation could write
   through the NULL out pointers. As in all C calls of this kind, p appears twice: once to find the
   vtable and once as the explicit this argument. */
static int call_dispatch(IDispatch* p, const char* method) {
  CALL_UNKNOWN()
  CALL(GetTypeInfoCount, (p, NULL))
  CALL(GetTypeInfo, (p, 0, 0, NULL))
  CALL(GetIDsOfNames, (p, &IID_NULL, NULL, 0, 0, NULL))
  CALL(Invoke, (p, 0, &IID_NULL, 0, 0, NULL, NULL, NULL, NULL))
  return -1;
}

/* GetIDsOfNames and Invoke share their names with IDispatch but not their parameters: here there
   is no IID or locale, and Invoke takes an instance pointer first. */
static int call_type_info(ITypeInfo* p, const char* method) {
  CALL_UNKNOWN()
  CALL(GetTypeAttr, (p, NULL))
  CALL(GetTypeComp, (p, NULL))
  CALL(GetFuncDesc, (p, 0, NULL))
  CALL(GetVarDesc, (p, 0, NULL))
  CALL(GetNames, (p, 0, NULL, 0, NULL))
  CALL(GetRefTypeOfImplType, (p, 0, NULL))
  CALL(GetImplTypeFlags, (p, 0, NULL))
  CALL(GetIDsOfNames, (p, NULL, 0, NULL))
  CALL(Invoke, (p, NULL, 0, 0, NULL, NULL, NULL, NULL))
  CALL(GetDocumentation, (p, 0, NULL, NULL, NULL, NULL))
  CALL(GetDllEntry, (p, 0, INVOKE_FUNC, NULL, NULL, NULL))
  CALL(GetRefTypeInfo, (p, 0, NULL))
  CALL(AddressOfMember, (p, 0, INVOKE_FUNC, NULL))
  CALL(CreateInstance, (p, NULL, &IID_NULL, NULL))
  CALL(GetMops, (p, 0, NULL))
  CALL(GetContainingTypeLib, (p, NULL, NULL))
  CALL(ReleaseTypeAttr, (p, NULL))
  CALL(ReleaseFuncDesc, (p, NULL))
  CALL(ReleaseVarDesc, (p, NULL))
  return -1;
}

/* GetTypeInfoCount has no out pointer here, unlike the one in IDispatch. The cast to void in CALL
   lets methods with different return types, void included, go through one macro. */
static int call_type_lib(ITypeLib* p, const char* method) {
  CALL_UNKNOWN()
  CALL(GetTypeInfoCount, (p))
  CALL(GetTypeInfo, (p, 0, NULL))
  CALL(GetTypeInfoType, (p, 0, NULL))
  CALL(GetTypeInfoOfGuid, (p, &GUID_NULL, NULL))
  CALL(GetLibAttr, (p, NULL))
  CALL(GetTypeComp, (p, NULL))
  CALL(GetDocumentation, (p, 0, NULL, NULL, NULL, NULL))
  CALL(IsName, (p, NULL, 0, NULL))
  CALL(FindName, (p, NULL, 0, NULL, NULL, NULL))
  CALL(ReleaseTLibAttr, (p, NULL))
  return -1;
}

static int call_type_comp(ITypeComp* p, const char* method) {
  CALL_UNKNOWN()
  CALL(Bind, (p, NULL, 0, 0, NULL, NULL, NULL))
  CALL(BindType, (p, NULL, 0, NULL, NULL))
  return -1;
}

static int call_class_factory(IClassFactory* p, const char* method) {
  CALL_UNKNOWN()
  CALL(CreateInstance, (p, NULL, &IID_NULL, NULL))
  CALL(LockServer, (p, FALSE))
  return -1;
}

static int call_enum_variant(IEnumVARIANT* p, const char* method) {
  CALL_UNKNOWN()
  CALL(Next, (p, 0, NULL, NULL))
  CALL(Skip, (p, 0))
  CALL(Reset, (p))
  CALL(Clone, (p, NULL))
  return -1;
}

static int call_error_info(IErrorInfo* p, const char* method) {
  CALL_UNKNOWN()
  CALL(GetGUID, (p, NULL))
  CALL(GetSource, (p, NULL))
  CALL(GetDescription, (p, NULL))
  CALL(GetHelpFile, (p, NULL))
  CALL(GetHelpContext, (p, NULL))
  return -1;
}

static int call_create_error_info(ICreateErrorInfo* p, const char* method) {
  CALL_UNKNOWN()
  CALL(SetGUID, (p, &GUID_NULL))
  CALL(SetSource, (p, NULL))
  CALL(SetDescription, (p, NULL))
  CALL(SetHelpFile, (p, NULL))
  CALL(SetHelpContext, (p, 0))
  return -1;
}

/* REFIID is a pointer in C, hence &IID_NULL, while the C++ side receives the same argument as a
   reference. */
static int call_support_error_info(ISupportErrorInfo* p, const char* method) {
  CALL_UNKNOWN()
  CALL(InterfaceSupportsErrorInfo, (p, &IID_NULL))
  return -1;
}

static int call_unknown(IUnknown* p, const char* method) {
  CALL_UNKNOWN()
  return -1;
}

/* The name decides which vtable layout the object is read through, so it has to fit the pointer
   passed in. A -1 from a helper for an unknown method is handed on unchanged. */
int com_c_call(void* object, const char* iface, const char* method) {
  if (strcmp(iface, "IUnknown") == 0) return call_unknown((IUnknown*)object, method);
  if (strcmp(iface, "IDispatch") == 0) return call_dispatch((IDispatch*)object, method);
  if (strcmp(iface, "IClassFactory") == 0)
    return call_class_factory((IClassFactory*)object, method);
  if (strcmp(iface, "IEnumVARIANT") == 0) return call_enum_variant((IEnumVARIANT*)object, method);
  if (strcmp(iface, "IErrorInfo") == 0) return call_error_info((IErrorInfo*)object, method);
  if (strcmp(iface, "ICreateErrorInfo") == 0) {
    return call_create_error_info((ICreateErrorInfo*)object, method);
  }
  if (strcmp(iface, "ISupportErrorInfo") == 0) {
    return call_support_error_info((ISupportErrorInfo*)object, method);
  }
  if (strcmp(iface, "ITypeComp") == 0) return call_type_comp((ITypeComp*)object, method);
  if (strcmp(iface, "ITypeInfo") == 0) return call_type_info((ITypeInfo*)object, method);
  if (strcmp(iface, "ITypeLib") == 0) return call_type_lib((ITypeLib*)object, method);
  /* An interface without a branch above ends here. Adding one takes entries in kSlots, a helper
     built from CALL lines and a branch in this function. */
  return -1;
}
