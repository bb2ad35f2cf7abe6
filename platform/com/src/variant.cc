// VARIANT lifetime: VariantInit, VariantClear and VariantCopy.
//
// A VARIANT owns its BSTR and holds one reference on its IUnknown/IDispatch; by-reference
// members (VT_BYREF) are borrowed and never freed or copied deeply. This layer has no safe arrays
// or records, so VT_ARRAY and VT_RECORD values are rejected as bad types rather than leaked.

#include <cstring>

#include "orvik/platform/com/automation.h"

namespace {

bool IsValueType(VARTYPE base) {
  switch (base) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_UNKNOWN:
    case VT_DECIMAL:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
      return true;
    default:
      return false;
  }
}

// Types a VARIANT may hold: the value types directly; by reference also a VARIANT or an array
// (the pointee is borrowed), but never a by-reference EMPTY or NULL.
bool IsValidVariantType(VARTYPE vt) {
  VARTYPE base = vt & 0x0FFF;
  if (vt & ~(VT_BYREF | VT_ARRAY | 0x0FFF)) return false;
  if (vt & VT_BYREF) {
    if (base == VT_EMPTY || base == VT_NULL) return false;
    return IsValueType(base) || base == VT_VARIANT;
  }
  if (vt & VT_ARRAY) return false;
  return IsValueType(base);
}

}  // namespace

void VariantInit(VARIANTARG* pvarg) {
  if (!pvarg) return;
  std::memset(pvarg, 0, sizeof(*pvarg));
  pvarg->vt = VT_EMPTY;
}

// The variant is emptied before a reference is released, so an object whose final release reads
// or reuses this VARIANT sees it empty. A bad type leaves the VARIANT as it was.
HRESULT VariantClear(VARIANTARG* pvarg) {
  if (!pvarg) return E_INVALIDARG;
  VARTYPE vt = pvarg->vt;
  if (!IsValidVariantType(vt)) return DISP_E_BADVARTYPE;
  pvarg->vt = VT_EMPTY;
  if (vt == VT_BSTR) {
    BSTR text = pvarg->bstrVal;
    pvarg->bstrVal = nullptr;
    SysFreeString(text);
  } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
    IUnknown* unknown = pvarg->punkVal;
    pvarg->punkVal = nullptr;
    if (unknown) unknown->Release();
  }
  return S_OK;
}

// The copy is made before the destination is cleared, so a source that lives inside what the
// destination owns stays valid while it is read. On failure (a bad type in either VARIANT, or no
// memory for the string) the destination is left as it was.
HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
  if (!pvargDest || !pvargSrc) return E_INVALIDARG;
  if (pvargDest == pvargSrc) return S_OK;
  if (!IsValidVariantType(pvargSrc->vt) || !IsValidVariantType(pvargDest->vt)) return DISP_E_BADVARTYPE;

  VARIANT copy;
  std::memcpy(&copy, pvargSrc, sizeof(copy));
  if (copy.vt == VT_BSTR && pvargSrc->bstrVal) {
    // Byte length, not character length: embedded zeros and odd byte counts survive the copy.
    copy.bstrVal =
        SysAllocStringByteLen(reinterpret_cast<LPCSTR>(pvargSrc->bstrVal), SysStringByteLen(pvargSrc->bstrVal));
    if (!copy.bstrVal) return E_OUTOFMEMORY;
  } else if ((copy.vt == VT_UNKNOWN || copy.vt == VT_DISPATCH) && copy.punkVal) {
    copy.punkVal->AddRef();
  }
  VariantClear(pvargDest);  // Cannot fail: its type was checked above.
  std::memcpy(pvargDest, &copy, sizeof(copy));
  return S_OK;
}
