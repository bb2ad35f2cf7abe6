// Readable names for the HRESULTs that registering a module can give: "E_ACCESSDENIED",
// "HRESULT_FROM_WIN32(ERROR_BADDB)", each with a short explanation. Thread-safe (constant tables).
#pragma once

#include <string>

#include "orvik/platform/win32/types.h"

namespace orvik::regsvr {

// "0x800703F1".
std::string HresultHex(HRESULT hr);
// "HRESULT_FROM_WIN32(ERROR_BADDB): the registry file is damaged"; an unknown code gives
// "unknown failure" (or "unknown success code") after the facility it belongs to, when known.
std::string HresultName(HRESULT hr);

}  // namespace orvik::regsvr
