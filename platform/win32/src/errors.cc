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

DWORD Win32ErrorFromErrno(int err, ErrnoWhile op, DWORD unknown) {
  const bool writing = op == ErrnoWhile::kWriting;
  switch (err) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return writing ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ELOOP:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EROFS:  // a read-only file system: what Windows says of write-protected media
      return ERROR_WRITE_PROTECT;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case EFBIG:
      return ERROR_FILE_TOO_LARGE;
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
    case EIO:
      return writing ? ERROR_WRITE_FAULT : ERROR_READ_FAULT;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case EBUSY:
    case EAGAIN:
      return ERROR_BUSY;
    case ETIMEDOUT:
      return ERROR_TIMEOUT;
    case EPIPE:
      return ERROR_BROKEN_PIPE;
    case ENODEV:  // a device that is not there, as a missing device name is on Windows
    case ENXIO:
      return ERROR_FILE_NOT_FOUND;
    case ENOEXEC:
      return ERROR_BAD_EXE_FORMAT;
    case ENOSYS:
    case EOPNOTSUPP:
      return ERROR_NOT_SUPPORTED;
    case EFAULT:
      return ERROR_NOACCESS;
    case ESPIPE:
      return ERROR_INVALID_FUNCTION;
    default:
      return unknown;
  }
}

DWORD Win32ErrorFromErrno(int err, ErrnoWhile op) {
  return Win32ErrorFromErrno(err, op, op == ErrnoWhile::kWriting ? ERROR_WRITE_FAULT : ERROR_INVALID_FUNCTION);
}

}  // namespace orvik::platform
