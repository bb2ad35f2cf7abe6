// Per-thread last-error value, as the Win32 calls of this layer set it.
#pragma once

#include "orvik/platform/win32/types.h"

// The success value some calls set explicitly so that an ambiguous answer (a file position or
// size whose low half is 0xFFFFFFFF) can be told apart from a failure.
#ifndef NO_ERROR
#define NO_ERROR 0u
#endif

ORVIK_API DWORD GetLastError(void);
ORVIK_API void SetLastError(DWORD dwErrCode);

namespace orvik::platform {
// Maps an errno value to the Win32 error code a Windows call would have reported.
DWORD Win32ErrorFromErrno(int err);
}  // namespace orvik::platform
