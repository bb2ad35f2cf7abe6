// GUID, IID and CLSID with comparison and the text form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
#pragma once

#include <cstring>
#include <functional>

#include "orvik/platform/win32/types.h"

typedef struct _GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} GUID;

typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
typedef IID* LPIID;
typedef CLSID* LPCLSID;

static_assert(sizeof(GUID) == 16, "GUID layout");

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool IsEqualIID(REFIID a, REFIID b) { return IsEqualGUID(a, b); }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return IsEqualGUID(a, b); }
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
inline bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }
// Strict weak order so GUIDs can key ordered containers.
struct GuidLess {
  bool operator()(REFGUID a, REFGUID b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
#define IID_NULL GUID_NULL
#define CLSID_NULL GUID_NULL

// Writes "{...}" with a terminating zero into lpsz; returns the characters written including the
// zero (39), or 0 when cchMax is below 39.
ORVIK_API int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
// Parses "{...}" (hex digits in either case). CO_E_CLASSSTRING for anything else.
ORVIK_API HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
ORVIK_API HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid);
