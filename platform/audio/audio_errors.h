// errno values to the HRESULTs the audio layer reports, as a Windows file or device call would
// report them. Internal to platform/audio.
#pragma once

#include <cerrno>

#include "orvik/platform/win32/errors.h"
#include "orvik/platform/win32/types.h"

namespace orvik::audio::detail {

// The outputs create files and write to devices, so errno is read as a writer's: a missing name
// is a folder on the way, an unnamed failure a write fault. No errno at all still is a failure.
inline HRESULT HrFromErrno(int err) {
  if (err == 0) return E_FAIL;
  if (err == ENOMEM) return E_OUTOFMEMORY;
  return HRESULT_FROM_WIN32(platform::Win32ErrorFromErrno(err, platform::ErrnoWhile::kWriting));
}

}  // namespace orvik::audio::detail
