#include "analysis/file_reads.h"

#include "orvik/platform/win32/errors.h"
#include "orvik/platform/win32/files.h"

namespace orvik::analysis {
namespace {

bool MoveFilePointer(HANDLE hFile, LONGLONG distance, DWORD method) {
  LONG high = static_cast<LONG>(static_cast<ULONGLONG>(distance) >> 32);
  const DWORD low = SetFilePointer(hFile, static_cast<LONG>(static_cast<DWORD>(distance)), &high, method);
  // With the high part in use, 0xFFFFFFFF is also a valid low part; the last error tells them apart.
  return low != INVALID_SET_FILE_POINTER || GetLastError() == ERROR_SUCCESS;
}

}  // namespace

bool SeekAbsolute(HANDLE hFile, ULONGLONG offset) {
  if (offset > static_cast<ULONGLONG>(INT64_MAX)) return false;
  return MoveFilePointer(hFile, static_cast<LONGLONG>(offset), FILE_BEGIN);
}

bool SeekRelative(HANDLE hFile, LONGLONG distance) {
  return MoveFilePointer(hFile, distance, FILE_CURRENT);
}

bool ReadSome(HANDLE hFile, void* pBuffer, DWORD cbWanted, DWORD* pcbRead) {
  DWORD cbRead = 0;
  const BOOL ok = ReadFile(hFile, pBuffer, cbWanted, &cbRead, nullptr);
  // A misbehaving read that claims more than was asked must not widen what callers look at.
  *pcbRead = cbRead > cbWanted ? cbWanted : cbRead;
  return ok != FALSE;
}

bool ReadExact(HANDLE hFile, void* pBuffer, DWORD cbWanted) {
  DWORD cbRead = 0;
  return ReadSome(hFile, pBuffer, cbWanted, &cbRead) && cbRead == cbWanted;
}

bool QueryFileSize(HANDLE hFile, ULONGLONG* pullSize) {
  DWORD high = 0;
  const DWORD low = GetFileSize(hFile, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) return false;
  *pullSize = (static_cast<ULONGLONG>(high) << 32) | low;
  return true;
}

}  // namespace orvik::analysis
