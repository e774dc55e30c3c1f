/* corvane.h: what an automation client needs to drive Corvane without a type library: the
 * interfaces of the component in their slot order (C lpVtbl form and C++ form), their IIDs, the
 * CLSID of the one creatable class, the type library's LIBID, the TamrelStatus enumeration, and
 * the decoding of failure numbers from HRESULTs. It brings the automation runtime's declarations
 * with it (comrt.h), so a client includes this header alone.
 *
 *   CLSID clsid;
 *   _Tamrel* upload = NULL;
 *   CLSIDFromProgID(u"Corvane.Tamrel", &clsid);
 *   CoCreateInstance(&clsid, NULL, CLSCTX_INPROC_SERVER, &IID__Tamrel, (void**)&upload);
 *   upload->lpVtbl->get_Form(upload, &form);      (C++: upload->get_Form(&form))
 *
 * Conventions of every member: it returns an HRESULT and passes its value through its last
 * argument. Text results are BSTRs the caller frees; object results are references the caller
 * releases. By-reference puts (LONG*, BSTR*) only read what they are given. A missing optional
 * argument on a vtable call is a VARIANT of type VT_ERROR holding DISP_E_PARAMNOTFOUND. */
#ifndef CORVANE_CORVANE_H
#define CORVANE_CORVANE_H

#include <corvane/comrt.h>

/* ------------------------------------------------------------------------------------------ */
/* GUIDs (fixed once; never change them)                                                      */
/* ------------------------------------------------------------------------------------------ */

/* The type library "Corvane", version 1.0, locale 0x409. */
static const GUID LIBID_Corvane = /* {7A631061-39D9-4973-A6CA-2CCCF6C8E63C} */
    {0x7A631061, 0x39D9, 0x4973, {0xA6, 0xCA, 0x2C, 0xCC, 0xF6, 0xC8, 0xE6, 0x3C}};

/* The creatable class, ProgID "Corvane.Tamrel". */
static const CLSID CLSID_Tamrel = /* {F8FE1614-9350-4F45-8B12-FF31CD84D8BB} */
    {0xF8FE1614, 0x9350, 0x4F45, {0x8B, 0x12, 0xFF, 0x31, 0xCD, 0x84, 0xD8, 0xBB}};

/* The other classes exist in the type library only: no client can create them. */
static const CLSID CLSID_Form = /* {00E1C13C-1E16-464D-8147-4A6BAB863AB3} */
    {0x00E1C13C, 0x1E16, 0x464D, {0x81, 0x47, 0x4A, 0x6B, 0xAB, 0x86, 0x3A, 0xB3}};
static const CLSID CLSID_Files = /* {D0D9128E-265A-4B21-88C1-753D4A102AC3} */
    {0xD0D9128E, 0x265A, 0x4B21, {0x88, 0xC1, 0x75, 0x3D, 0x4A, 0x10, 0x2A, 0xC3}};
static const CLSID CLSID_File = /* {4C8B68AC-B034-4B9D-A08A-C55A98EBEFC9} */
    {0x4C8B68AC, 0xB034, 0x4B9D, {0xA0, 0x8A, 0xC5, 0x5A, 0x98, 0xEB, 0xEF, 0xC9}};
static const CLSID CLSID_Stream = /* {51A146A8-DB56-4275-BF80-DC936D0998E7} */
    {0x51A146A8, 0xDB56, 0x4275, {0xBF, 0x80, 0xDC, 0x93, 0x6D, 0x09, 0x98, 0xE7}};
static const CLSID CLSID_Fields = /* {FD1D085B-99D3-414F-96B6-EB7D7AACB70A} */
    {0xFD1D085B, 0x99D3, 0x414F, {0x96, 0xB6, 0xEB, 0x7D, 0x7A, 0xAC, 0xB7, 0x0A}};
static const CLSID CLSID_Field = /* {3EB25B54-668C-48E2-8C0B-364B573C4DFC} */
    {0x3EB25B54, 0x668C, 0x48E2, {0x8C, 0x0B, 0x36, 0x4B, 0x57, 0x3C, 0x4D, 0xFC}};
static const CLSID CLSID_Content = /* {7CFBED51-9AD1-4072-A350-6EB285DBD139} */
    {0x7CFBED51, 0x9AD1, 0x4072, {0xA3, 0x50, 0x6E, 0xB2, 0x85, 0xDB, 0xD1, 0x39}};

/* The dual interfaces. QueryInterface for IID_IDispatch answers with the class's own one. */
static const IID IID__Tamrel = /* {8C44B6EE-B6F4-4775-9DEE-A8D1A0077DD9} */
    {0x8C44B6EE, 0xB6F4, 0x4775, {0x9D, 0xEE, 0xA8, 0xD1, 0xA0, 0x07, 0x7D, 0xD9}};
static const IID IID__Form = /* {6F0DB293-D169-4BA1-8F50-11D541ED2060} */
    {0x6F0DB293, 0xD169, 0x4BA1, {0x8F, 0x50, 0x11, 0xD5, 0x41, 0xED, 0x20, 0x60}};
static const IID IID__Files = /* {EA9411C1-59B4-4DC4-AF3B-8C3D547C447A} */
    {0xEA9411C1, 0x59B4, 0x4DC4, {0xAF, 0x3B, 0x8C, 0x3D, 0x54, 0x7C, 0x44, 0x7A}};
static const IID IID__File = /* {23E745CA-74BB-4527-B12D-BBE12FF3BCD5} */
    {0x23E745CA, 0x74BB, 0x4527, {0xB1, 0x2D, 0xBB, 0xE1, 0x2F, 0xF3, 0xBC, 0xD5}};
static const IID IID__Stream = /* {63C67118-935F-42C7-A7CB-5A1CDE1406EB} */
    {0x63C67118, 0x935F, 0x42C7, {0xA7, 0xCB, 0x5A, 0x1C, 0xDE, 0x14, 0x06, 0xEB}};
static const IID IID__Fields = /* {FBCC57A7-8096-4553-8960-BCE68838C3A1} */
    {0xFBCC57A7, 0x8096, 0x4553, {0x89, 0x60, 0xBC, 0xE6, 0x88, 0x38, 0xC3, 0xA1}};
static const IID IID__Field = /* {1DB76A1E-80BF-4190-8B3C-8B83402D5DC7} */
    {0x1DB76A1E, 0x80BF, 0x4190, {0x8B, 0x3C, 0x8B, 0x83, 0x40, 0x2D, 0x5D, 0xC7}};
static const IID IID__Content = /* {33242603-23A6-48CC-A707-BBCDF31F6746} */
    {0x33242603, 0x23A6, 0x48CC, {0xA7, 0x07, 0xBB, 0xCD, 0xF3, 0x1F, 0x67, 0x46}};

/* ------------------------------------------------------------------------------------------ */
/* TamrelStatus: how far an upload run got (Tamrel.Status). The values step by -2.            */
/* ------------------------------------------------------------------------------------------ */

typedef enum TamrelStatus {
  tmUnknown = 0,      /* the run has not started */
  tmInitialized = -2, /* input prepared, parser running */
  tmDone = -4         /* the run finished */
} TamrelStatus;

/* ------------------------------------------------------------------------------------------ */
/* Failure numbers                                                                            */
/* ------------------------------------------------------------------------------------------ */

/* A failure of the component carries a number, a source and a description. The source and
 * description arrive as the thread's error info (vtable calls; every interface answers
 * ISupportErrorInfo) or in EXCEPINFO (IDispatch::Invoke, which then returns DISP_E_EXCEPTION;
 * wCode is 0, scode the code below, no help file or context). The number travels as an HRESULT:
 *
 *   number                   HRESULT / EXCEPINFO.scode
 *   negative                 the number itself (0x8003FBBE is -2147222594)
 *   1 to 65535               0x800A0000 + number (the form scripts read back as the number)
 *   65536 to 262144          0xA0000000 + number (the customer bit keeps them apart from
 *                            system codes: 0xA0010000 to 0xA0040000)
 *
 * 262144 is the largest number a report can make. A negative number inside one of the two
 * encoded ranges would read back as positive; the component raises none (its own negative
 * numbers lie from 0x80000000 to 0x8003FFFF). */
#define CORVANE_SMALL_NUMBER_BASE ((HRESULT)0x800A0000u)
#define CORVANE_LARGE_NUMBER_BASE ((HRESULT)0xA0000000u)
#define CORVANE_LARGEST_NUMBER 262144

/* The HRESULT that carries a failure number (E_FAIL for 0 and numbers above 262144, which no
 * failure of the component has). */
static inline HRESULT CorvaneFailureCode(LONG number) {
  if (number < 0) return (HRESULT)number;
  if (number == 0 || number > CORVANE_LARGEST_NUMBER) return E_FAIL;
  if (number <= 0xFFFF) return (HRESULT)(0x800A0000u + (ULONG)number);
  return (HRESULT)(0xA0000000u + (ULONG)number);
}

/* The failure number an HRESULT (or EXCEPINFO.scode) carries; any other HRESULT is its own
 * number, as scripts see it. */
static inline LONG CorvaneErrorNumber(HRESULT hr) {
  ULONG code = (ULONG)hr;
  if (code > 0x800A0000u && code <= 0x800AFFFFu) return (LONG)(code - 0x800A0000u);
  if (code >= 0xA0010000u && code <= 0xA0000000u + CORVANE_LARGEST_NUMBER)
    return (LONG)(code - 0xA0000000u);
  return (LONG)hr;
}

/* The failure number of an exception reported through EXCEPINFO: wCode when a server used it
 * (the component never does), else the number in scode. */
static inline LONG CorvaneExcepInfoNumber(const EXCEPINFO* info) {
  return info->wCode != 0 ? (LONG)info->wCode : CorvaneErrorNumber(info->scode);
}

/* ------------------------------------------------------------------------------------------ */
/* Interfaces, in slot order after IDispatch's seven                                          */
/* ------------------------------------------------------------------------------------------ */

#if defined(__cplusplus) && !defined(CINTERFACE)

struct _Tamrel;
struct _Form;
struct _Files;
struct _File;
struct _Stream;
struct _Fields;
struct _Field;
struct _Content;

/* Top-level object. */
struct _Tamrel : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE get_Form(_Form** pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Status(LONG* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Version(BSTR* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Timeout(LONG* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Timeout(LONG* rhs) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ReadBlockSize(LONG* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ReadBlockSize(LONG* rhs) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_DebugMode(LONG* rhs) = 0; /* no get accessor */
  virtual HRESULT STDMETHODCALLTYPE get_DebugInput(BSTR* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_DebugInput(BSTR* rhs) = 0;
};

/* Form object. */
struct _Form : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE get_Size(LONG* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Fields(_Fields** pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Files(_Files** pVal) = 0;
};

/* Collection of File objects. */
struct _Files : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE get_Item(VARIANT vntIndexKey, _File** pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Count(LONG* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NewEnum(IUnknown** pVal) = 0; /* an IEnumVARIANT */
};

/* File object. */
struct _File : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE get_Content(_Content** pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Content(VARIANT rhs) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FileName(BSTR* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_MimeType(BSTR* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Size(LONG* pVal) = 0;
};

/* Text stream object. LineDelimiter's put comes before its get. */
struct _Stream : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE get_AtLineEnd(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AtEnd(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Length(LONG* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReadLine(BSTR* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE Read(VARIANT Count, BSTR* pVal) = 0; /* Count optional */
  virtual HRESULT STDMETHODCALLTYPE MoveFirst(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_LineDelimiter(BSTR rhs) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_LineDelimiter(BSTR* pVal) = 0;
};

/* Collection of Field objects. Item takes its key by reference (Files.Item by value). */
struct _Fields : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE get_Item(VARIANT* vntIndexKey, _Field** pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Count(LONG* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NewEnum(IUnknown** pVal) = 0; /* an IEnumVARIANT */
};

/* Field object. No default member. */
struct _Field : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Value(BSTR* pVal) = 0;
};

/* Content object. An empty content's Binary is a NULL SAFEARRAY*. */
struct _Content : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE get_TextStream(_Stream** pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Text(BSTR* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Binary(SAFEARRAY** pVal) = 0;
};

#else /* C form */

typedef struct _Tamrel _Tamrel;
typedef struct _Form _Form;
typedef struct _Files _Files;
typedef struct _File _File;
typedef struct _Stream _Stream;
typedef struct _Fields _Fields;
typedef struct _Field _Field;
typedef struct _Content _Content;

/* The seven slots every dual interface starts with: IUnknown's three, IDispatch's four. */
/* clang-format off */
#define CORVANE_DISPATCH_SLOTS(Iface)                                                           \
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(Iface* This, REFIID riid, void** ppvObject);       \
  ULONG(STDMETHODCALLTYPE* AddRef)(Iface* This);                                                \
  ULONG(STDMETHODCALLTYPE* Release)(Iface* This);                                               \
  HRESULT(STDMETHODCALLTYPE* GetTypeInfoCount)(Iface* This, UINT* pctinfo);                     \
  HRESULT(STDMETHODCALLTYPE* GetTypeInfo)(Iface* This, UINT iTInfo, LCID lcid,                  \
                                          ITypeInfo** ppTInfo);                                 \
  HRESULT(STDMETHODCALLTYPE* GetIDsOfNames)(Iface* This, REFIID riid, LPOLESTR* rgszNames,      \
                                            UINT cNames, LCID lcid, DISPID* rgDispId);          \
  HRESULT(STDMETHODCALLTYPE* Invoke)(Iface* This, DISPID dispIdMember, REFIID riid, LCID lcid,  \
                                     WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult, \
                                     EXCEPINFO* pExcepInfo, UINT* puArgErr)
/* clang-format on */

typedef struct _TamrelVtbl {
  CORVANE_DISPATCH_SLOTS(_Tamrel);
  HRESULT(STDMETHODCALLTYPE* get_Form)(_Tamrel* This, _Form** pVal);
  HRESULT(STDMETHODCALLTYPE* get_Status)(_Tamrel* This, LONG* pVal);
  HRESULT(STDMETHODCALLTYPE* get_Version)(_Tamrel* This, BSTR* pVal);
  HRESULT(STDMETHODCALLTYPE* get_Timeout)(_Tamrel* This, LONG* pVal);
  HRESULT(STDMETHODCALLTYPE* put_Timeout)(_Tamrel* This, LONG* rhs);
  HRESULT(STDMETHODCALLTYPE* get_ReadBlockSize)(_Tamrel* This, LONG* pVal);
  HRESULT(STDMETHODCALLTYPE* put_ReadBlockSize)(_Tamrel* This, LONG* rhs);
  HRESULT(STDMETHODCALLTYPE* put_DebugMode)(_Tamrel* This, LONG* rhs);
  HRESULT(STDMETHODCALLTYPE* get_DebugInput)(_Tamrel* This, BSTR* pVal);
  HRESULT(STDMETHODCALLTYPE* put_DebugInput)(_Tamrel* This, BSTR* rhs);
} _TamrelVtbl;
struct _Tamrel {
  CONST_VTBL _TamrelVtbl* lpVtbl;
};

typedef struct _FormVtbl {
  CORVANE_DISPATCH_SLOTS(_Form);
  HRESULT(STDMETHODCALLTYPE* get_Size)(_Form* This, LONG* pVal);
  HRESULT(STDMETHODCALLTYPE* get_Fields)(_Form* This, _Fields** pVal);
  HRESULT(STDMETHODCALLTYPE* get_Files)(_Form* This, _Files** pVal);
} _FormVtbl;
struct _Form {
  CONST_VTBL _FormVtbl* lpVtbl;
};

typedef struct _FilesVtbl {
  CORVANE_DISPATCH_SLOTS(_Files);
  HRESULT(STDMETHODCALLTYPE* get_Item)(_Files* This, VARIANT vntIndexKey, _File** pVal);
  HRESULT(STDMETHODCALLTYPE* get_Count)(_Files* This, LONG* pVal);
  HRESULT(STDMETHODCALLTYPE* get_NewEnum)(_Files* This, IUnknown** pVal);
} _FilesVtbl;
struct _Files {
  CONST_VTBL _FilesVtbl* lpVtbl;
};

typedef struct _FileVtbl {
  CORVANE_DISPATCH_SLOTS(_File);
  HRESULT(STDMETHODCALLTYPE* get_Content)(_File* This, _Content** pVal);
  HRESULT(STDMETHODCALLTYPE* put_Content)(_File* This, VARIANT rhs);
  HRESULT(STDMETHODCALLTYPE* get_Name)(_File* This, BSTR* pVal);
  HRESULT(STDMETHODCALLTYPE* get_FileName)(_File* This, BSTR* pVal);
  HRESULT(STDMETHODCALLTYPE* get_MimeType)(_File* This, BSTR* pVal);
  HRESULT(STDMETHODCALLTYPE* get_Size)(_File* This, LONG* pVal);
} _FileVtbl;
struct _File {
  CONST_VTBL _FileVtbl* lpVtbl;
};

typedef struct _StreamVtbl {
  CORVANE_DISPATCH_SLOTS(_Stream);
  HRESULT(STDMETHODCALLTYPE* get_AtLineEnd)(_Stream* This, VARIANT_BOOL* pVal);
  HRESULT(STDMETHODCALLTYPE* get_AtEnd)(_Stream* This, VARIANT_BOOL* pVal);
  HRESULT(STDMETHODCALLTYPE* get_Length)(_Stream* This, LONG* pVal);
  HRESULT(STDMETHODCALLTYPE* ReadLine)(_Stream* This, BSTR* pVal);
  HRESULT(STDMETHODCALLTYPE* Read)(_Stream* This, VARIANT Count, BSTR* pVal);
  HRESULT(STDMETHODCALLTYPE* MoveFirst)(_Stream* This, VARIANT_BOOL* pVal);
  HRESULT(STDMETHODCALLTYPE* put_LineDelimiter)(_Stream* This, BSTR rhs);
  HRESULT(STDMETHODCALLTYPE* get_LineDelimiter)(_Stream* This, BSTR* pVal);
} _StreamVtbl;
struct _Stream {
  CONST_VTBL _StreamVtbl* lpVtbl;
};

typedef struct _FieldsVtbl {
  CORVANE_DISPATCH_SLOTS(_Fields);
  HRESULT(STDMETHODCALLTYPE* get_Item)(_Fields* This, VARIANT* vntIndexKey, _Field** pVal);
  HRESULT(STDMETHODCALLTYPE* get_Count)(_Fields* This, LONG* pVal);
  HRESULT(STDMETHODCALLTYPE* get_NewEnum)(_Fields* This, IUnknown** pVal);
} _FieldsVtbl;
struct _Fields {
  CONST_VTBL _FieldsVtbl* lpVtbl;
};

typedef struct _FieldVtbl {
  CORVANE_DISPATCH_SLOTS(_Field);
  HRESULT(STDMETHODCALLTYPE* get_Name)(_Field* This, BSTR* pVal);
  HRESULT(STDMETHODCALLTYPE* get_Value)(_Field* This, BSTR* pVal);
} _FieldVtbl;
struct _Field {
  CONST_VTBL _FieldVtbl* lpVtbl;
};

typedef struct _ContentVtbl {
  CORVANE_DISPATCH_SLOTS(_Content);
  HRESULT(STDMETHODCALLTYPE* get_TextStream)(_Content* This, _Stream** pVal);
  HRESULT(STDMETHODCALLTYPE* get_Text)(_Content* This, BSTR* pVal);
  HRESULT(STDMETHODCALLTYPE* get_Binary)(_Content* This, SAFEARRAY** pVal);
} _ContentVtbl;
struct _Content {
  CONST_VTBL _ContentVtbl* lpVtbl;
};

#undef CORVANE_DISPATCH_SLOTS

#endif /* C form */

#endif /* CORVANE_CORVANE_H */
