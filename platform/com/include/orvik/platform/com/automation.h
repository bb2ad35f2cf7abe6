// BSTR and VARIANT as OLE Automation defines them, with the 64-bit Windows layout.
// A BSTR is a WCHAR* preceded by a 32-bit byte length and followed by a zero character; a NULL
// BSTR is the empty string. A VARIANT is 24 bytes: vt, three reserved words, a 16-byte union.
#pragma once

#include "orvik/platform/com/unknown.h"

typedef OLECHAR* BSTR;
typedef BSTR* LPBSTR;
typedef SHORT VARIANT_BOOL;
typedef USHORT VARTYPE;
typedef double DATE;

#define VARIANT_TRUE (static_cast<VARIANT_BOOL>(-1))
#define VARIANT_FALSE (static_cast<VARIANT_BOOL>(0))

enum VARENUM : USHORT {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_PTR = 26,
  VT_SAFEARRAY = 27,
  VT_CARRAY = 28,
  VT_USERDEFINED = 29,
  VT_LPSTR = 30,
  VT_LPWSTR = 31,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
};

typedef struct tagVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    CHAR cVal;
    USHORT uiVal;
    ULONG ulVal;
    ULONGLONG ullVal;
    INT intVal;
    UINT uintVal;
    LONG* plVal;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    struct tagVARIANT* pvarVal;
    void* byref;
    // The two-pointer record member (pvRecord, pRecInfo) that makes the union 16 bytes.
    struct {
      void* pvRecord;
      void* pRecInfo;
    } record;
  };
} VARIANT, VARIANTARG;
typedef VARIANT* LPVARIANT;

static_assert(sizeof(VARIANT) == 24, "VARIANT has the 64-bit Windows layout");
static_assert(offsetof(VARIANT, lVal) == 8, "value union at offset 8");

ORVIK_API BSTR SysAllocString(const OLECHAR* psz);
ORVIK_API BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);
ORVIK_API BSTR SysAllocStringByteLen(LPCSTR psz, UINT len);
// Replaces *pbstr with a new copy of psz (which may point into *pbstr); FALSE on failure, leaving
// *pbstr as it was.
ORVIK_API INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
ORVIK_API INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len);
ORVIK_API void SysFreeString(BSTR bstrString);
ORVIK_API UINT SysStringLen(BSTR pbstr);
ORVIK_API UINT SysStringByteLen(BSTR bstr);

// VariantClear frees a BSTR and releases an IUnknown/IDispatch, leaving VT_EMPTY; by-reference
// members are borrowed and left alone. VariantCopy deep-copies a BSTR, adds a reference to an
// interface and clears the destination first. Both answer DISP_E_BADVARTYPE for a type a VARIANT
// cannot hold here (including arrays and records, which this layer does not provide).
ORVIK_API void VariantInit(VARIANTARG* pvarg);
ORVIK_API HRESULT VariantClear(VARIANTARG* pvarg);
ORVIK_API HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);
