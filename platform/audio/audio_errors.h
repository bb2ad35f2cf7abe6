// errno values to the HRESULTs the audio layer reports, as a Windows file or device call would
// report them. Internal to platform/audio.
#pragma once

#include <cerrno>

#include "orvik/platform/win32/errors.h"
#include "orvik/platform/win32/types.h"

namespace orvik::audio::detail {

// A stateless lookup that turns an errno value into an HRESULT. Every branch yields a failure
// code, so it suits only a call already known to have failed.
inline constexpr DWORD kErrorFileTooLarge = 223;  // ERROR_FILE_TOO_LARGE
inline constexpr DWORD kErrorWriteProtect = 19;   // ERROR_WRITE_PROTECT

inline HRESULT HrFromErrno(int err) {
  switch (err) {
    // HRESULT_FROM_WIN32(0) would be S_OK, so a failure that left errno at 0 would pass for
    // success.
    case 0:
      return E_FAIL;
    case ENOENT:
      return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    case ENOTDIR:
      return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    case EACCES:
    case EPERM:
    case EISDIR:
      return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    case EROFS:
      return HRESULT_FROM_WIN32(kErrorWriteProtect);
    case ENOSPC:
    case EDQUOT:
      return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    // 223 is 0xDF, so the caller gets 0x800700DF.
    case EFBIG:
      return HRESULT_FROM_WIN32(kErrorFileTooLarge);
    case EMFILE:
    case ENFILE:
      return HRESULT_FROM_WIN32(ERROR_TOO_MANY_OPEN_FILES);
    case ENAMETOOLONG:
      return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    case EBUSY:
      return HRESULT_FROM_WIN32(ERROR_BUSY);
    case ENODEV:
    case ENXIO:
      return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    case EPIPE:
      return HRESULT_FROM_WIN32(ERROR_BROKEN_PIPE);
    // The same code AudioOutput::Open documents for a format the device cannot take.
    case EINVAL:
      return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
    case ENOMEM:
      return E_OUTOFMEMORY;
    // EIO lands here, as do EAGAIN and EINTR, so a caller that wants to retry those must test
    // errno first.
    default:
      return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
  }
}

}  // namespace orvik::audio::detail
