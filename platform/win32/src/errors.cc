// Per-thread last error and the errno translation used by every call of this layer.
#include "orvik/platform/win32/errors.h"

#include <cerrno>

namespace {
// Holds one last-error value per thread, starting at ERROR_SUCCESS, and translates errno values
// into the codes stored there. Reading the value does not clear it, so it is meaningful only right
// after a call documented to set it.
thread_local DWORD t_last_error = ERROR_SUCCESS;
}  // namespace

ORVIK_API DWORD GetLastError(void) {
  return t_last_error;
}

ORVIK_API void SetLastError(DWORD dwErrCode) {
  t_last_error = dwErrCode;
}

namespace orvik::platform {

// Several errno values share one code, so a caller that needs a finer answer must look at errno
// first, as files.cc does for ENOENT.
DWORD Win32ErrorFromErrno(int err) {
  switch (err) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    // Assumes a read; the write and flush calls in files.cc catch EIO themselves and report
    // ERROR_WRITE_FAULT.
    case EIO:
      return ERROR_READ_FAULT;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case EBUSY:
      return ERROR_BUSY;
    case ETIMEDOUT:
      return ERROR_TIMEOUT;
    case EPIPE:
      return ERROR_BROKEN_PIPE;
    case ELOOP:
      return ERROR_PATH_NOT_FOUND;
    case ENOEXEC:
      return ERROR_BAD_EXE_FORMAT;
    case ENOSYS:
    case EOPNOTSUPP:
      return ERROR_NOT_SUPPORTED;
    case EFAULT:
      return ERROR_NOACCESS;
    case ESPIPE:
      return ERROR_INVALID_FUNCTION;
    case EAGAIN:
      return ERROR_BUSY;
    // An unlisted errno still yields a nonzero code, so a failure cannot look like success.
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

}  // namespace orvik::platform
