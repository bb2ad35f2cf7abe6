// Names of the platform's status codes for messages and tests: the generic COM, OLE and
// type-library HRESULTs and the Win32 error codes, each with a short meaning. This is the one
// table of them; the component's, the media engine's and the tools' name helpers look here for
// every code that is not their own. Thread-safe (constant tables).
#pragma once

#include <string>

#include "orvik/platform/win32/types.h"

namespace orvik::platform {

struct StatusEntry {
  uint32_t code;
  const char* name;     // "E_POINTER", "ERROR_BADDB"
  const char* meaning;  // "invalid pointer", "the registry file is damaged"
};

// The entry of an HRESULT the platform names (S_OK, E_POINTER, REGDB_E_CLASSNOTREG, ...), or
// nullptr. Interface-specific codes that other families reuse (0x80040200 is both a media and a
// self-registration failure) are left to the caller that knows which family it holds.
const StatusEntry* FindHresultEntry(HRESULT hr);
// The entry of a Win32 error code (ERROR_FILE_NOT_FOUND, ...), or nullptr.
const StatusEntry* FindWin32ErrorEntry(DWORD err);

// "E_POINTER", or "HRESULT_FROM_WIN32(ERROR_BADDB)" for a Win32 error wrapped as an HRESULT; an
// empty string for a code neither table holds.
std::string StatusName(HRESULT hr);

}  // namespace orvik::platform
