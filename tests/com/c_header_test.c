/* comrt.h is valid C11: the types have the same layout as in C++, and objects implemented in
 * C++ by the runtime (the error object) are used here through the C lpVtbl form. */
#include <stdio.h>
#include <string.h>

#define COBJMACROS
#include <corvane/comrt.h>

/* Counts failed checks over the whole run; main turns it into the exit status. */
static int failures = 0;

/* Reports and carries on, so a test must itself guard any pointer it goes on to use. The do/while
   wrapper makes the macro a single statement, which keeps it usable under an if without braces. */
#define CHECK(condition)                                                      \
  do {                                                                        \
    if (!(condition)) {                                                       \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                             \
    }                                                                         \
  } while (0)

/* Both strings must be non-null and zero-terminated. The loop stops at the end of a or at the
   first difference, so the last comparison holds only when both end together: "ab" against "abc"
   stops at 0 and 'c'. */
static int equal_text(const OLECHAR* a, const OLECHAR* b) {
  while (*a != 0 && *a == *b) ++a, ++b;
  return *a == *b;
}

static void layout(void) {
  CHECK(sizeof(VARIANT) == 24);
  CHECK(offsetof(VARIANT, vt) == 0);
  CHECK(offsetof(VARIANT, bstrVal) == 8);
  CHECK(offsetof(VARIANT, pRecInfo) == 16);
  CHECK(sizeof(SAFEARRAY) == 32);
  CHECK(offsetof(SAFEARRAY, pvData) == 16);
  CHECK(sizeof(DISPPARAMS) == 24);
  CHECK(sizeof(EXCEPINFO) == 64);
  CHECK(offsetof(EXCEPINFO, scode) == 56);
  CHECK(sizeof(FUNCDESC) == 88);
  CHECK(sizeof(TYPEATTR) == 96);
  CHECK(sizeof(OLECHAR) == 2);
}

static void error_object_through_lpvtbl(void) {
  /* Spelled out by character because OLECHAR is 2 bytes wide, which an L"" literal need not match. */
  static const OLECHAR kDescription[] = {'f', 'r', 'o', 'm', ' ', 'C', 0};
  ICreateErrorInfo* create = NULL;
  IErrorInfo* info = NULL;
  IErrorInfo* got = NULL;
  BSTR description = NULL;
  DWORD context = 0;

  CHECK(CreateErrorInfo(&create) == S_OK);
  if (create == NULL) return;
  CHECK(create->lpVtbl->SetDescription(create, (LPOLESTR)kDescription) == S_OK);
  CHECK(create->lpVtbl->SetHelpContext(create, 5) == S_OK);
  CHECK(create->lpVtbl->QueryInterface(create, &IID_IErrorInfo, (void**)&info) == S_OK);
  CHECK(IErrorInfo_QueryInterface(info, &IID_IDispatch, (void**)&got) == E_NOINTERFACE);
  CHECK(SetErrorInfo(0, info) == S_OK);
  CHECK(GetErrorInfo(0, &got) == S_OK);
  CHECK(got == info);
  if (got != NULL) {
    CHECK(got->lpVtbl->GetDescription(got, &description) == S_OK);
    CHECK(description != NULL && equal_text(description, kDescription));
    CHECK(IErrorInfo_GetHelpContext(got, &context) == S_OK && context == 5);
    SysFreeString(description);
    IErrorInfo_Release(got);
  }
  /* All the pointers share one count. Create makes it 1, QueryInterface 2 and SetErrorInfo 3;
     GetErrorInfo hands the thread's reference over without adding one. Releasing got leaves 2, so
     this release returns 1 and the next 0. */
  CHECK(info->lpVtbl->Release(info) == 1);
  CHECK(ICreateErrorInfo_Release(create) == 0);
}

static void values(void) {
  static const OLECHAR kText[] = {' ', '6', '4', ' ', 0};
  VARIANT v;
  SAFEARRAY* bytes;
  unsigned char* data = NULL;
  VariantInit(&v);
  V_VT(&v) = VT_BSTR;
  V_BSTR(&v) = SysAllocString(kText);
  CHECK(SysStringLen(V_BSTR(&v)) == 4);
  /* Source and destination are the same VARIANT, so the string has to be read before the number
     replaces it. The blanks around 64 are ignored. */
  CHECK(VariantChangeType(&v, &v, 0, VT_I4) == S_OK);
  CHECK(V_VT(&v) == VT_I4 && V_I4(&v) == 64);

  bytes = SafeArrayCreateVector(VT_UI1, 0, 3);
  CHECK(bytes != NULL);
  if (bytes == NULL) return;
  CHECK(SafeArrayAccessData(bytes, (void**)&data) == S_OK);
  memcpy(data, "xyz", 3);
  /* The lock has to be given back before VariantClear, since a locked array cannot be destroyed. */
  CHECK(SafeArrayUnaccessData(bytes) == S_OK);
  /* v holds a plain VT_I4 here, so overwriting it leaks nothing. From now on v owns the array, and
     VariantClear destroys it without a separate SafeArrayDestroy. */
  V_VT(&v) = VT_ARRAY | VT_UI1;
  V_ARRAY(&v) = bytes;
  CHECK(VariantClear(&v) == S_OK);
  CHECK(IsEqualIID(&IID_IUnknown, &IID_IUnknown) && !IsEqualIID(&IID_IUnknown, &IID_IDispatch));
}

int main(void) {
  layout();
  error_object_through_lpvtbl();
  values();
  if (failures == 0) printf("comrt.h from C: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
