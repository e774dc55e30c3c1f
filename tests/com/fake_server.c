/* A minimal in-process server written against the C (lpVtbl) form of comrt.h, loaded by the
 * class-object tests through CoCreateInstance. */
#include "fake_server.h"

#include <stdlib.h>

/* Keeps the entry points visible to dlsym even when the module is built with hidden symbols by
   default. */
#define EXPORT __attribute__((visibility("default")))

static const CLSID kAnswerClsid = FAKE_ANSWER_CLSID;
/* DllCanUnloadNow allows unloading only at 0, so each path that adds to this must have one that
   takes it away. */
static LONG g_live = 0; /* objects + locks */

/* face has to stay the first member: the methods receive an IDispatch pointer and cast it straight
   to Answer. */
typedef struct Answer {
  IDispatch face;
  LONG references;
} Answer;

/* Both interfaces are served by the same pointer, and the caller gets a reference of its own. A
   refusal sets the output to null. */
static HRESULT STDMETHODCALLTYPE answer_query(IDispatch* This, REFIID riid, void** ppv) {
  if (ppv == NULL) return E_POINTER;
  if (IsEqualIID(riid, &IID_IUnknown) || IsEqualIID(riid, &IID_IDispatch)) {
    *ppv = This;
    This->lpVtbl->AddRef(This);
    return S_OK;
  }
  *ppv = NULL;
  return E_NOINTERFACE;
}

static ULONG STDMETHODCALLTYPE answer_add_ref(IDispatch* This) {
  return (ULONG)__atomic_add_fetch(&((Answer*)This)->references, 1, __ATOMIC_SEQ_CST);
}

static ULONG STDMETHODCALLTYPE answer_release(IDispatch* This) {
  Answer* self = (Answer*)This;
  /* The count is kept in a local because self can no longer be read once it has been freed. */
  LONG left = __atomic_sub_fetch(&self->references, 1, __ATOMIC_SEQ_CST);
  if (left == 0) {
    free(self);
    __atomic_sub_fetch(&g_live, 1, __ATOMIC_SEQ_CST);
  }
  return (ULONG)left;
}

static HRESULT STDMETHODCALLTYPE answer_type_info_count(IDispatch* This, UINT* pctinfo) {
  (void)This;
  /* A count of 0 means there is no type information, which is why answer_type_info rejects any
     index. */
  if (pctinfo == NULL) return E_POINTER;
  *pctinfo = 0;
  return S_OK;
}

static HRESULT STDMETHODCALLTYPE answer_type_info(IDispatch* This, UINT i, LCID lcid,
                                                  ITypeInfo** pp) {
  (void)This, (void)i, (void)lcid;
  if (pp != NULL) *pp = NULL;
  return DISP_E_BADINDEX;
}

/* Folds only A to Z, so "Answer" matches. The last line requires both strings to end together:
   "ans" stops at i = 3, where kName still has 'w', and is refused. */
static int is_answer(const OLECHAR* name) {
  static const OLECHAR kName[] = {'a', 'n', 's', 'w', 'e', 'r', 0};
  size_t i = 0;
  for (; name[i] != 0 && kName[i] != 0; ++i) {
    OLECHAR c = name[i] >= 'A' && name[i] <= 'Z' ? (OLECHAR)(name[i] - 'A' + 'a') : name[i];
    if (c != kName[i]) return 0;
  }
  return name[i] == 0 && kName[i] == 0;
}

static HRESULT STDMETHODCALLTYPE answer_ids(IDispatch* This, REFIID riid, LPOLESTR* names,
                                            UINT count, LCID lcid, DISPID* ids) {
  (void)This, (void)riid, (void)lcid;
  /* Further names would be those of arguments, and the property takes none. */
  if (count != 1) return DISP_E_UNKNOWNNAME;
  if (!is_answer(names[0])) {
    ids[0] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  ids[0] = FAKE_ANSWER_DISPID;
  return S_OK;
}

static HRESULT STDMETHODCALLTYPE answer_invoke(IDispatch* This, DISPID id, REFIID riid, LCID lcid,
                                               WORD flags, DISPPARAMS* params, VARIANT* result,
                                               EXCEPINFO* excep, UINT* argerr) {
  static const OLECHAR kValue[] = {'f', 'o', 'r', 't', 'y', '-', 't', 'w', 'o', 0};
  (void)This, (void)riid, (void)lcid, (void)excep, (void)argerr;
  /* Tests the bit rather than equality, since callers may combine a property read with
     DISPATCH_METHOD. */
  if ((flags & DISPATCH_PROPERTYGET) == 0) return DISP_E_MEMBERNOTFOUND;
  if (params != NULL && params->cArgs != 0) return DISP_E_BADPARAMCOUNT;
  if (result == NULL) return E_POINTER;
  if (id == FAKE_ANSWER_DISPID) {
    V_VT(result) = VT_I4;
    V_I4(result) = 42;
    return S_OK;
  }
  /* The default value, which VariantChangeType reads when it converts the object. The caller owns
     the string and has to free it. */
  if (id == DISPID_VALUE) {
    V_VT(result) = VT_BSTR;
    V_BSTR(result) = SysAllocString(kValue);
    return V_BSTR(result) != NULL ? S_OK : E_OUTOFMEMORY;
  }
  return DISP_E_MEMBERNOTFOUND;
}

/* Filled by position, so the entries have to keep the order of the IDispatch slots, with the three
   IUnknown methods first. */
static IDispatchVtbl kAnswerVtbl = {answer_query,           answer_add_ref,   answer_release,
                                    answer_type_info_count, answer_type_info, answer_ids,
                                    answer_invoke};

/* The class object: static, so its reference count is only pretend. */
static HRESULT STDMETHODCALLTYPE factory_query(IClassFactory* This, REFIID riid, void** ppv) {
  if (ppv == NULL) return E_POINTER;
  if (IsEqualIID(riid, &IID_IUnknown) || IsEqualIID(riid, &IID_IClassFactory)) {
    *ppv = This;
    /* No AddRef is needed, as the class object is static and is not freed. */
    return S_OK;
  }
  *ppv = NULL;
  return E_NOINTERFACE;
}

static ULONG STDMETHODCALLTYPE factory_add_ref(IClassFactory* This) {
  (void)This;
  /* Together with the 1 from factory_release, this fixed value keeps callers from seeing a count
     of 0 for an object that stays. */
  return 2;
}

static ULONG STDMETHODCALLTYPE factory_release(IClassFactory* This) {
  (void)This;
  return 1;
}

static HRESULT STDMETHODCALLTYPE factory_create(IClassFactory* This, IUnknown* outer, REFIID riid,
                                                void** ppv) {
  (void)This;
  if (ppv == NULL) return E_POINTER;
  *ppv = NULL;
  if (outer != NULL) return CLASS_E_NOAGGREGATION;
  Answer* object = (Answer*)calloc(1, sizeof *object);
  if (object == NULL) return E_OUTOFMEMORY;
  object->face.lpVtbl = &kAnswerVtbl;
  object->references = 1;
  __atomic_add_fetch(&g_live, 1, __ATOMIC_SEQ_CST);
  /* The object starts with one reference. If the query succeeds the count goes to 2, and the
     release below leaves 1 for the caller. If it fails, that release goes from 1 to 0, frees the
     object and lowers g_live again. */
  HRESULT hr = answer_query(&object->face, riid, ppv);
  answer_release(&object->face);
  return hr;
}

static HRESULT STDMETHODCALLTYPE factory_lock(IClassFactory* This, BOOL lock) {
  (void)This;
  /* Locks share the counter with objects, so a lock keeps the module loaded even when no object
     exists. */
  __atomic_add_fetch(&g_live, lock ? 1 : -1, __ATOMIC_SEQ_CST);
  return S_OK;
}

static IClassFactoryVtbl kFactoryVtbl = {factory_query, factory_add_ref, factory_release,
                                         factory_create, factory_lock};
static IClassFactory g_factory = {&kFactoryVtbl};

/* The runtime looks this up by name. riid asks for an interface of the class object, not of the
   Answer it creates. */
EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (ppv == NULL) return E_POINTER;
  *ppv = NULL;
  if (!IsEqualCLSID(rclsid, &kAnswerClsid)) return CLASS_E_CLASSNOTAVAILABLE;
  return factory_query(&g_factory, riid, ppv);
}

/* Pointers to the class object do not count, because factory_add_ref leaves g_live alone. */
EXPORT HRESULT DllCanUnloadNow(void) {
  return __atomic_load_n(&g_live, __ATOMIC_SEQ_CST) == 0 ? S_OK : S_FALSE;
}

/* Lets the tests read the counter through dlsym. */
EXPORT LONG FakeServerLiveCount(void) {
  return __atomic_load_n(&g_live, __ATOMIC_SEQ_CST);
}
