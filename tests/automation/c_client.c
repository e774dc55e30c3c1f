/* A client written in C against corvane.h alone: it registers the component into a registry of
 * its own, creates Corvane.Tamrel by ProgID, replays a small upload through DebugMode and
 * DebugInput, and then reads every member of every interface through the raw vtable, slot by
 * slot, checking what each one hands back.
 *
 *   corvane_c_client <path of libcorvane.so>
 */
#define _POSIX_C_SOURCE 200809L /* mkdtemp, setenv */
#include <corvane/corvane.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Both check macros add to this count and let the run go on, so code after a failed call still has
   to test its pointers. main turns the count into the exit status. */
static int failures = 0;

/* The condition is evaluated exactly once, so a call with a side effect, such as take_text, which
   frees its string, can stand inside it. The do/while form makes it one statement, usable under an
   unbraced if. */
#define CHECK(condition)                                                      \
  do {                                                                        \
    if (!(condition)) {                                                       \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                             \
    }                                                                         \
  } while (0)

/* The call runs once, and its result has to match exactly: S_FALSE where S_OK is expected counts
   as a failure. The cast lets callers write the expected code either as a signed decimal
   (-2147222584) or as unsigned hex (0x800A0009). */
#define CHECK_HR(expected, call)                                                                 \
  do {                                                                                           \
    HRESULT hr_ = (call);                                                                        \
    if (hr_ != (HRESULT)(expected)) {                                                            \
      fprintf(stderr, "%s:%d: %s returned 0x%08X, expected 0x%08X\n", __FILE__, __LINE__, #call, \
              (unsigned)hr_, (unsigned)(HRESULT)(expected));                                     \
      ++failures;                                                                                \
    }                                                                                            \
  } while (0)

/* Setting the pointer to NULL makes a second RELEASE do nothing and leaves the variable ready as
   an out parameter. The argument is evaluated several times, so pass a plain variable. */
#define RELEASE(p)                  \
  do {                              \
    if (p) (p)->lpVtbl->Release(p); \
    (p) = NULL;                     \
  } while (0)

/* The replayed upload: one field and one file, boundary "xYz". */
static const char16_t kBody[] =
    u"--xYz\r\n"
    u"Content-Disposition: form-data; name=\"title\"\r\n"
    u"\r\n"
    u"Hello\r\n"
    u"--xYz\r\n"
    u"Content-Disposition: form-data; name=\"doc\"; filename=\"a.txt\"\r\n"
    u"Content-Type: text/plain\r\n"
    u"\r\n"
    u"line1\r\nline2\r\n"
    u"--xYz--\r\n";

/* Counts 16-bit units, not bytes, and stops at the first zero unit. */
static size_t text_length(const char16_t* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

/* Whether a BSTR holds exactly `expected`; frees it. */
static int take_text(BSTR b, const char16_t* expected) {
  const size_t n = text_length(expected);
  /* A NULL BSTR has length 0, so it equals an empty expected text, and the n == 0 test keeps it
     away from memcmp. The length is doubled because memcmp counts bytes and each unit has two. */
  const int same = SysStringLen(b) == n && (n == 0 || memcmp(b, expected, n * 2) == 0);
  if (!same) {
    fprintf(stderr, "  text was \"");
    /* Units outside ASCII print as '?', so the message can look right while the comparison failed. */
    for (UINT i = 0; i < SysStringLen(b); ++i) fputc(b[i] < 128 ? (char)b[i] : '?', stderr);
    fprintf(stderr, "\"\n");
  }
  /* Freed whether or not the text matched. The caller's variable keeps the old pointer, so it must
     be filled again before it is next used or freed. */
  SysFreeString(b);
  return same;
}

static VARIANT long_variant(LONG value) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_I4;
  V_I4(&v) = value;
  return v;
}

/* The VARIANT owns a new BSTR, which the caller must free once, through VariantClear or by giving
   the string to take_text. A Long variant owns nothing and needs no clearing. */
static VARIANT text_variant(const char16_t* text) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_BSTR;
  V_BSTR(&v) = SysAllocString(text);
  return v;
}

/* Automation's convention for an optional argument left out: a C call must fill every parameter,
   so this error value stands in its place. */
static VARIANT missing_variant(void) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_ERROR;
  V_ERROR(&v) = DISP_E_PARAMNOTFOUND;
  return v;
}

/* Every interface answers IDispatch with itself, has one type information, and supports error
 * information for its own IID. */
static void check_dispatch_slots(IUnknown* object, const IID* iid) {
  IDispatch* dispatch = NULL;
  IUnknown* own = NULL;
  ISupportErrorInfo* support = NULL;
  UINT count = 0;
  CHECK_HR(S_OK, object->lpVtbl->QueryInterface(object, &IID_IDispatch, (void**)&dispatch));
  CHECK_HR(S_OK, object->lpVtbl->QueryInterface(object, iid, (void**)&own));
  /* Compares the raw interface pointers, which asks for more than one shared identity: the pointer
     for iid must itself serve as the IDispatch. */
  CHECK((void*)dispatch == (void*)own);
  if (dispatch) {
    CHECK_HR(S_OK, dispatch->lpVtbl->GetTypeInfoCount(dispatch, &count));
    CHECK(count == 1);
  }
  CHECK_HR(S_OK, object->lpVtbl->QueryInterface(object, &IID_ISupportErrorInfo, (void**)&support));
  /* A refusal here would be S_FALSE, itself a success code, so only the exact comparison with S_OK
     tells the two apart. */
  if (support) CHECK_HR(S_OK, support->lpVtbl->InterfaceSupportsErrorInfo(support, iid));
  /* Each successful QueryInterface added a reference. One left over would keep the object alive
     and fail the last DllCanUnloadNow check in main. */
  RELEASE(support);
  RELEASE(own);
  RELEASE(dispatch);
}

/* Call this straight after the failing call: GetErrorInfo takes the thread's current error object
   and clears it, so it can be read only once. */
static void check_error_info(const char16_t* source, const char16_t* description) {
  IErrorInfo* info = NULL;
  BSTR text = NULL;
  CHECK_HR(S_OK, GetErrorInfo(0, &info));
  if (!info) return;
  CHECK_HR(S_OK, info->lpVtbl->GetSource(info, &text));
  CHECK(take_text(text, source));
  CHECK_HR(S_OK, info->lpVtbl->GetDescription(info, &text));
  CHECK(take_text(text, description));
  CHECK_HR(S_OK, info->lpVtbl->GetHelpFile(info, &text));
  CHECK(text == NULL || SysStringLen(text) == 0);
  SysFreeString(text);
  RELEASE(info);
}

/* Expects a stream at its start over "line1\r\nline2", 12 characters. ReadLine takes 7 of them
   with the delimiter, Read(3) goes on to 10, and the open-ended Read takes the last 2, which makes
   AtEnd true. */
static void read_stream(_Stream* stream) {
  VARIANT_BOOL flag = 0;
  LONG length = 0;
  BSTR text = NULL;
  VARIANT count = long_variant(3);
  VARIANT none = missing_variant();

  check_dispatch_slots((IUnknown*)stream, &IID__Stream);
  CHECK_HR(S_OK, stream->lpVtbl->get_AtLineEnd(stream, &flag));
  CHECK(flag == VARIANT_FALSE);
  CHECK_HR(S_OK, stream->lpVtbl->get_AtEnd(stream, &flag));
  CHECK(flag == VARIANT_FALSE);
  CHECK_HR(S_OK, stream->lpVtbl->get_Length(stream, &length));
  CHECK(length == 12);
  CHECK_HR(S_OK, stream->lpVtbl->ReadLine(stream, &text));
  CHECK(take_text(text, u"line1"));
  CHECK_HR(S_OK, stream->lpVtbl->Read(stream, count, &text));
  CHECK(take_text(text, u"lin"));
  CHECK_HR(S_OK, stream->lpVtbl->Read(stream, none, &text)); /* the rest */
  CHECK(take_text(text, u"e2"));
  CHECK_HR(S_OK, stream->lpVtbl->get_AtEnd(stream, &flag));
  CHECK(flag == VARIANT_TRUE);
  CHECK_HR(S_OK, stream->lpVtbl->MoveFirst(stream, &flag));
  CHECK(flag == VARIANT_TRUE);

  /* This delimiter occurs inside the text, at positions 4 and 5. ReadLine therefore returns "line"
     and stops at position 6, in front of the "\n". */
  text = SysAllocString(u"1\r");
  CHECK_HR(S_OK, stream->lpVtbl->put_LineDelimiter(stream, text));
  SysFreeString(text);
  CHECK_HR(S_OK, stream->lpVtbl->get_LineDelimiter(stream, &text));
  CHECK(take_text(text, u"1\r"));
  CHECK_HR(S_OK, stream->lpVtbl->ReadLine(stream, &text));
  CHECK(take_text(text, u"line"));
  CHECK_HR(S_OK, stream->lpVtbl->get_AtLineEnd(stream, &flag)); /* just past a delimiter */
  CHECK(flag == VARIANT_TRUE);

  /* A failure on a vtable call: its number as the HRESULT, the rest as error info. */
  text = SysAllocString(u"");
  CHECK_HR(-2147222584, stream->lpVtbl->put_LineDelimiter(stream, text));
  SysFreeString(text);
  /* This source depends on drive_tamrel having set DebugMode back to 0. With it at 1, the
     late-bound tests expect a path of call names in the source instead. */
  check_error_info(u"Corvane::Tamrel", u"Line delimiter cannot be empty.");
  /* The refused put must leave the earlier delimiter in force. */
  CHECK_HR(S_OK, stream->lpVtbl->get_LineDelimiter(stream, &text));
  CHECK(take_text(text, u"1\r"));
}

static void read_content(_Content* content) {
  _Stream* stream = NULL;
  _Stream* again = NULL;
  BSTR text = NULL;
  SAFEARRAY* bytes = NULL;
  LONG lower = -1, upper = -1;
  unsigned char* data = NULL;

  check_dispatch_slots((IUnknown*)content, &IID__Content);
  /* Fetched before Text and Binary are read, so the first ReadLine in read_stream also shows that
     those two reads leave the stream at its start. */
  CHECK_HR(S_OK, content->lpVtbl->get_TextStream(content, &stream));
  CHECK_HR(S_OK, content->lpVtbl->get_Text(content, &text));
  CHECK(take_text(text, u"line1\r\nline2"));
  CHECK_HR(S_OK, content->lpVtbl->get_Binary(content, &bytes));
  CHECK(bytes != NULL);
  if (bytes) {
    CHECK(SafeArrayGetDim(bytes) == 1);
    CHECK_HR(S_OK, SafeArrayGetLBound(bytes, 1, &lower));
    CHECK_HR(S_OK, SafeArrayGetUBound(bytes, 1, &upper));
    /* Both bounds are inclusive, so 0 to 11 is 12 elements: one byte for each character of this
       ASCII text. */
    CHECK(lower == 0 && upper == 11);
    CHECK_HR(S_OK, SafeArrayAccessData(bytes, (void**)&data));
    CHECK(data && memcmp(data, "line1\r\nline2", 12) == 0);
    /* The access locks the array, and SafeArrayDestroy refuses a locked one, so this has to come
       first. */
    SafeArrayUnaccessData(bytes);
    SafeArrayDestroy(bytes);
  }
  if (stream) read_stream(stream);
  /* The same stream, where the reading above left it. */
  CHECK_HR(S_OK, content->lpVtbl->get_TextStream(content, &again));
  CHECK(again == stream);
  RELEASE(again);
  RELEASE(stream);
}

static void read_file(_File* file) {
  _Content* content = NULL;
  BSTR text = NULL;
  LONG size = 0;
  VARIANT replacement = text_variant(u"abc");

  check_dispatch_slots((IUnknown*)file, &IID__File);
  CHECK_HR(S_OK, file->lpVtbl->get_Content(file, &content));
  CHECK_HR(S_OK, file->lpVtbl->get_Name(file, &text));
  CHECK(take_text(text, u"doc"));
  CHECK_HR(S_OK, file->lpVtbl->get_FileName(file, &text));
  CHECK(take_text(text, u"a.txt"));
  CHECK_HR(S_OK, file->lpVtbl->get_MimeType(file, &text));
  CHECK(take_text(text, u"text/plain"));
  CHECK_HR(S_OK, file->lpVtbl->get_Size(file, &size));
  CHECK(size == 12);
  if (content) read_content(content);

  /* Content put takes a VARIANT by value and only reads it. */
  CHECK_HR(S_OK, file->lpVtbl->put_Content(file, replacement));
  /* take_text frees the string, so replacement needs no VariantClear and must not be used after
     this. */
  CHECK(V_VT(&replacement) == VT_BSTR && take_text(V_BSTR(&replacement), u"abc"));
  CHECK_HR(S_OK, file->lpVtbl->get_Size(file, &size));
  CHECK(size == 3);
  /* content was fetched before the put, so seeing "abc" through it shows that the put changed the
     existing object. The caller's string is already freed here, so the content must hold its own
     copy. */
  if (content) {
    CHECK_HR(S_OK, content->lpVtbl->get_Text(content, &text));
    CHECK(take_text(text, u"abc"));
  }
  RELEASE(content);
}

/* Walks an enumerator and checks that it yields exactly `expected`, in order. */
static void check_enumeration(IUnknown* unknown, IUnknown* expected) {
  IEnumVARIANT* items = NULL;
  VARIANT got[2];
  /* Starts at a value the call cannot properly report, so an untouched count shows up. */
  ULONG fetched = 99;
  CHECK_HR(S_OK, unknown->lpVtbl->QueryInterface(unknown, &IID_IEnumVARIANT, (void**)&items));
  if (!items) return;
  VariantInit(&got[0]);
  VariantInit(&got[1]);
  /* Asks for two items where there is one: S_FALSE with a count of 1 says the enumeration ended
     early, and only got[0] is filled. */
  CHECK_HR(S_FALSE, items->lpVtbl->Next(items, 2, got, &fetched));
  CHECK(fetched == 1);
  CHECK(V_VT(&got[0]) == VT_DISPATCH);
  if (V_VT(&got[0]) == VT_DISPATCH) {
    /* The item arrives as an IDispatch and expected as another interface, so their pointers need
       not match. COM guarantees one fixed pointer per object only for IUnknown. */
    IUnknown* identity = NULL;
    IUnknown* expected_identity = NULL;
    V_DISPATCH(&got[0])->lpVtbl->QueryInterface(V_DISPATCH(&got[0]), &IID_IUnknown,
                                                (void**)&identity);
    expected->lpVtbl->QueryInterface(expected, &IID_IUnknown, (void**)&expected_identity);
    CHECK(identity != NULL && identity == expected_identity);
    RELEASE(identity);
    RELEASE(expected_identity);
  }
  VariantClear(&got[0]);
  CHECK_HR(S_OK, items->lpVtbl->Reset(items));
  /* Skipping 2 of 1 items runs off the end, so the Next that follows finds nothing. That call may
     pass NULL for the count because it asks for a single item. */
  CHECK_HR(S_FALSE, items->lpVtbl->Skip(items, 2));
  CHECK_HR(S_FALSE, items->lpVtbl->Next(items, 1, got, NULL));
  RELEASE(items);
}

static void read_form(_Form* form) {
  _Fields* fields = NULL;
  _Fields* fields_again = NULL;
  _Files* files = NULL;
  _Field* field = NULL;
  _Field* by_name = NULL;
  _File* file = NULL;
  _File* by_position = NULL;
  IUnknown* enumerator = NULL;
  /* Starts at -1 so that the size of 0 checked first has to come from the call. */
  LONG value = -1;
  BSTR text = NULL;
  VARIANT first = long_variant(1);
  VARIANT title = text_variant(u"TITLE"); /* keys compare without regard to case */
  VARIANT doc = text_variant(u"doc");
  VARIANT absent = text_variant(u"absent");

  check_dispatch_slots((IUnknown*)form, &IID__Form);
  CHECK_HR(S_OK, form->lpVtbl->get_Size(form, &value));
  CHECK(value == 0); /* a replay has no request to announce a size */
  CHECK_HR(S_OK, form->lpVtbl->get_Fields(form, &fields));
  CHECK_HR(S_OK, form->lpVtbl->get_Fields(form, &fields_again));
  CHECK(fields != NULL && fields == fields_again);
  CHECK_HR(S_OK, form->lpVtbl->get_Files(form, &files));

  if (fields) {
    check_dispatch_slots((IUnknown*)fields, &IID__Fields);
    CHECK_HR(S_OK, fields->lpVtbl->get_Item(fields, &first, &field));
    CHECK_HR(S_OK, fields->lpVtbl->get_Item(fields, &title, &by_name));
    CHECK(field != NULL && field == by_name);
    CHECK(V_VT(&title) == VT_BSTR); /* read, not taken */
    CHECK_HR(S_OK, fields->lpVtbl->get_Count(fields, &value));
    CHECK(value == 1);
    CHECK_HR(S_OK, fields->lpVtbl->get_NewEnum(fields, &enumerator));
    if (enumerator && field) check_enumeration(enumerator, (IUnknown*)field);
    RELEASE(enumerator);
    /* The collection's own look-up failure, unchanged: 9, subscript out of range. */
    _Field* none = NULL;
    VARIANT beyond = long_variant(2);
    /* Positions count from 1, so 2 is just past the only field. The expected code is 0x800A0000
       with 9 in its low word. */
    CHECK_HR(0x800A0009, fields->lpVtbl->get_Item(fields, &beyond, &none));
    CHECK(none == NULL);
  }
  if (field) {
    check_dispatch_slots((IUnknown*)field, &IID__Field);
    CHECK_HR(S_OK, field->lpVtbl->get_Name(field, &text));
    CHECK(take_text(text, u"title"));
    CHECK_HR(S_OK, field->lpVtbl->get_Value(field, &text));
    CHECK(take_text(text, u"Hello"));
  }

  if (files) {
    check_dispatch_slots((IUnknown*)files, &IID__Files);
    /* Files takes its key by value, while Fields takes the address of one. The second look-up
       reuses first, which must have come through the Fields call unchanged. */
    CHECK_HR(S_OK, files->lpVtbl->get_Item(files, doc, &file));
    CHECK_HR(S_OK, files->lpVtbl->get_Item(files, first, &by_position));
    CHECK(file != NULL && file == by_position);
    CHECK_HR(S_OK, files->lpVtbl->get_Count(files, &value));
    CHECK(value == 1);
    CHECK_HR(S_OK, files->lpVtbl->get_NewEnum(files, &enumerator));
    if (enumerator && file) check_enumeration(enumerator, (IUnknown*)file);
    RELEASE(enumerator);
    /* 5, invalid procedure call, for a key that no file has. */
    RELEASE(by_position);
    /* by_position was released and set to NULL just before. Otherwise the call could overwrite a
       reference still held, or the check below could see the old pointer. */
    CHECK_HR(0x800A0005, files->lpVtbl->get_Item(files, absent, &by_position));
    CHECK(by_position == NULL);
  }
  /* Replaces the file's content with "abc", so checks that rely on the uploaded text have to come
     before this. */
  if (file) read_file(file);

  VariantClear(&title);
  VariantClear(&doc);
  VariantClear(&absent);
  RELEASE(by_position);
  RELEASE(file);
  RELEASE(by_name);
  RELEASE(field);
  RELEASE(files);
  RELEASE(fields_again);
  RELEASE(fields);
}

static void drive_tamrel(_Tamrel* upload) {
  LONG value = 0;
  LONG one = 1, zero = 0;
  BSTR text = NULL;
  BSTR body = SysAllocStringLen(kBody, (UINT)text_length(kBody));
  _Form* form = NULL;
  _Form* form_again = NULL;

  check_dispatch_slots((IUnknown*)upload, &IID__Tamrel);
  CHECK_HR(S_OK, upload->lpVtbl->get_Status(upload, &value));
  CHECK(value == tmUnknown);
  CHECK_HR(S_OK, upload->lpVtbl->get_Version(upload, &text));
  CHECK(take_text(text, u"1.0"));
  CHECK_HR(S_OK, upload->lpVtbl->get_Timeout(upload, &value));
  CHECK(value == -1);
  value = 30;
  CHECK_HR(S_OK, upload->lpVtbl->put_Timeout(upload, &value));
  CHECK(value == 30); /* by-reference puts only read */
  /* Cleared so that the 30 checked next has to come from the get. */
  value = 0;
  CHECK_HR(S_OK, upload->lpVtbl->get_Timeout(upload, &value));
  CHECK(value == 30);
  CHECK_HR(S_OK, upload->lpVtbl->get_ReadBlockSize(upload, &value));
  CHECK(value == 524288);
  /* Stays in force for the read of Form below; kBody is longer than 64 characters. */
  value = 64;
  CHECK_HR(S_OK, upload->lpVtbl->put_ReadBlockSize(upload, &value));
  CHECK_HR(S_OK, upload->lpVtbl->get_ReadBlockSize(upload, &value));
  CHECK(value == 64);
  CHECK_HR(E_POINTER, upload->lpVtbl->put_Timeout(upload, NULL));

  CHECK_HR(S_OK, upload->lpVtbl->put_DebugMode(upload, &one));
  CHECK_HR(S_OK, upload->lpVtbl->put_DebugInput(upload, &body));
  CHECK(body != NULL && SysStringLen(body) == text_length(kBody)); /* still the caller's */
  CHECK_HR(S_OK, upload->lpVtbl->get_DebugInput(upload, &text));
  CHECK(take_text(text, kBody));

  /* DebugMode and DebugInput must be set before this first read. Status is tmUnknown on a new
     object and tmDone once Form has been read, and a second read returns the same form. */
  CHECK_HR(S_OK, upload->lpVtbl->get_Form(upload, &form));
  CHECK_HR(S_OK, upload->lpVtbl->get_Status(upload, &value));
  CHECK(value == tmDone);
  CHECK_HR(S_OK, upload->lpVtbl->get_Form(upload, &form_again));
  CHECK(form != NULL && form == form_again);
  RELEASE(form_again);

  /* Failures below should carry the normal source. */
  CHECK_HR(S_OK, upload->lpVtbl->put_DebugMode(upload, &zero));
  if (form) read_form(form);
  RELEASE(form);
  SysFreeString(body);
}

/* rmdir removes only an empty directory, so both files go first. Results are ignored because the
   files may not exist, as when the module could not be loaded. */
static void remove_registry(const char* dir, const char* file) {
  char lock[4200];
  snprintf(lock, sizeof lock, "%s.lock", file);
  unlink(file);
  unlink(lock);
  rmdir(dir);
}

/* Exits with 0 when every check held, 1 when a check failed or an entry point is missing, and 2
   when the arguments, the directory or the loading of the module stopped the run early. */
int main(int argc, char** argv) {
  /* An array, not a pointer to a literal, because mkdtemp writes the final name over the X
     characters. */
  char dir[] = "/tmp/corvane-c-client-XXXXXX";
  char registry[4200];
  void* module;
  /* Filled through a void** below, since ISO C defines no conversion from the object pointer dlsym
     returns to a function pointer. */
  HRESULT(STDAPICALLTYPE * register_server)(void);
  HRESULT(STDAPICALLTYPE * unregister_server)(void);
  HRESULT(STDAPICALLTYPE * can_unload_now)(void);
  CLSID clsid;
  _Tamrel* upload = NULL;

  if (argc != 2) {
    fprintf(stderr, "usage: %s <path of libcorvane.so>\n", argv[0]);
    return 2;
  }
  if (!mkdtemp(dir)) {
    perror("mkdtemp");
    return 2;
  }
  snprintf(registry, sizeof registry, "%s/registry", dir);
  /* Must precede register_server, so that the registration goes into the temporary file. */
  setenv("CORVANE_COM_REGISTRY", registry, 1);

  module = dlopen(argv[1], RTLD_NOW);
  if (!module) {
    fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
    remove_registry(dir, registry);
    return 2;
  }
  *(void**)&register_server = dlsym(module, "DllRegisterServer");
  *(void**)&unregister_server = dlsym(module, "DllUnregisterServer");
  *(void**)&can_unload_now = dlsym(module, "DllCanUnloadNow");
  CHECK(register_server && unregister_server && can_unload_now);
  if (!register_server || !unregister_server || !can_unload_now) return 1;

  CHECK_HR(S_OK, register_server());
  CHECK_HR(S_OK, CLSIDFromProgID(u"Corvane.Tamrel", &clsid));
  CHECK(IsEqualCLSID(&clsid, &CLSID_Tamrel));
  CHECK_HR(S_OK,
           CoCreateInstance(&clsid, NULL, CLSCTX_INPROC_SERVER, &IID__Tamrel, (void**)&upload));
  if (upload) {
    CHECK_HR(S_FALSE, can_unload_now());
    drive_tamrel(upload);
    RELEASE(upload);
  }
  /* Also a leak check on everything above: one unreleased form, file, stream or enumerator would
     turn this into S_FALSE. */
  CHECK_HR(S_OK, can_unload_now());
  CHECK_HR(S_OK, unregister_server());
  remove_registry(dir, registry);

  if (failures)
    fprintf(stderr, "%d check(s) failed\n", failures);
  else
    printf("C client: every member of every interface answered as expected\n");
  /* Reduced to 0 or 1 because an exit status keeps only 8 bits: 256 failures returned directly
     would read as success. */
  return failures ? 1 : 0;
}
