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

// What the call that failed was doing, for the few errno values whose Win32 name depends on it:
// ENOENT is a missing file to a call that opens one but a missing folder on the way to a call
// that creates one, EIO is a read fault or a write fault, and a writer's unnamed failure is a
// write fault.
enum class ErrnoWhile { kReading, kWriting };

// The Win32 error code a Windows call would have reported for `err`; 0 gives ERROR_SUCCESS. The
// one errno table of the platform: every layer that turns errno into an error code calls this.
DWORD Win32ErrorFromErrno(int err, ErrnoWhile op = ErrnoWhile::kReading);
// The same, with `unknown` for an errno value that has no Win32 counterpart.
DWORD Win32ErrorFromErrno(int err, ErrnoWhile op, DWORD unknown);

}  // namespace orvik::platform
