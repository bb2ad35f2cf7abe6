// A ByteSource over a file of the platform's file API.
#include "orvik/platform/media/filters/file_byte_source.h"

#include <algorithm>

#include "orvik/platform/win32/errors.h"
#include "orvik/platform/win32/files.h"

namespace orvik::media::filters {
namespace {

HRESULT LastError() {
  const DWORD err = GetLastError();
  return err ? HRESULT_FROM_WIN32(err) : E_FAIL;
}

}  // namespace

HRESULT FileByteSource::Open(LPCWSTR path, std::unique_ptr<FileByteSource>* out) {
  if (!path || !out) return E_POINTER;
  out->reset();
  HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError();
  // Only a file that can be positioned is read: a FIFO, socket or terminal fails here, and would
  // otherwise block the first read until someone writes to it.
  LARGE_INTEGER zero{};
  LARGE_INTEGER size{};
  if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) || !GetFileSizeEx(h, &size)) {
    const HRESULT hr = LastError();
    CloseHandle(h);
    return hr;
  }
  out->reset(new FileByteSource(h, size.QuadPart));
  (*out)->pos_ = 0;
  return S_OK;
}

FileByteSource::~FileByteSource() {
  CloseHandle(file_);
}

int64_t FileByteSource::ReadAt(int64_t offset, std::span<uint8_t> out) {
  if (offset < 0) return -1;
  if (offset >= size_) return 0;
  const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(out.size()), size_ - offset));
  std::lock_guard<std::mutex> g(lock_);
  if (offset != pos_) {
    LARGE_INTEGER to;
    to.QuadPart = offset;
    if (!SetFilePointerEx(file_, to, nullptr, FILE_BEGIN)) {
      pos_ = -1;
      return -1;
    }
  }
  size_t total = 0;
  while (total < want) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(want - total, 1u << 30));
    if (!ReadFile(file_, out.data() + total, chunk, &n, nullptr)) {
      pos_ = -1;
      return -1;
    }
    if (n == 0) break;  // the file ended sooner than it did at the open
    total += n;
  }
  pos_ = offset + static_cast<int64_t>(total);
  return static_cast<int64_t>(total);
}

}  // namespace orvik::media::filters
