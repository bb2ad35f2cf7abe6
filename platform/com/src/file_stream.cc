// A read-only IStream over a file opened through the layer's file API, so paths follow the same
// drive-form and POSIX-form rules as CreateFileW.
//
// Clones share one open file (OpenFile, owned jointly) and keep their own seek pointers. Each
// stream guards its position with its own mutex; the shared handle's file pointer is guarded by
// OpenFile::mutex, taken after the stream's. Nothing calls out while holding either.

#include "file_stream.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "orvik/platform/com/runtime.h"
#include "orvik/platform/com/unknown_object.h"
#include "orvik/platform/win32/checked_mutex.h"
#include "orvik/platform/win32/errors.h"
#include "orvik/platform/win32/files.h"

namespace orvik::platform {
namespace {

constexpr DWORD kShareFlagsMask = 0x70;
constexpr ULONG kCopyChunk = 64 * 1024;

struct OpenFile {
  OpenFile(HANDLE h, std::wstring p) : handle(h), path(std::move(p)) {}
  ~OpenFile() { CloseHandle(handle); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  std::mutex mutex;  // Guards the handle's file pointer between the seek and the read.
  const HANDLE handle;
  const std::wstring path;
};

class FileStream final : public UnknownObject<FileStream, IStream, IID_ISequentialStream, IID_IStream> {
 public:
  FileStream(std::shared_ptr<OpenFile> file, ULONGLONG position) : file_(std::move(file)), position_(position) {}

  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pcbRead) *pcbRead = 0;
    if (!pv) return STG_E_INVALIDPOINTER;
    ULONG done = 0;
    HRESULT hr;
    {
      std::lock_guard<CheckedMutex> lock(mutex_);
      hr = ReadAt_Locked(static_cast<BYTE*>(pv), cb, &done);
    }
    if (pcbRead) *pcbRead = done;
    if (FAILED(hr)) return hr;
    return done == cb ? S_OK : S_FALSE;
  }

  HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (pcbWritten) *pcbWritten = 0;
    return STG_E_ACCESSDENIED;
  }

  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override {
    std::lock_guard<CheckedMutex> lock(mutex_);
    LONGLONG base;
    switch (dwOrigin) {
      case STREAM_SEEK_SET:
        base = 0;
        break;
      case STREAM_SEEK_CUR:
        base = static_cast<LONGLONG>(position_);
        break;
      case STREAM_SEEK_END: {
        LARGE_INTEGER size;
        if (!GetFileSizeEx(file_->handle, &size)) return STG_E_SEEKERROR;
        base = size.QuadPart;
        break;
      }
      default:
        return STG_E_INVALIDFUNCTION;
    }
    LONGLONG target;
    if (__builtin_add_overflow(base, dlibMove.QuadPart, &target) || target < 0) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<ULONGLONG>(target);
    if (plibNewPosition) plibNewPosition->QuadPart = position_;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER libNewSize) override { return STG_E_ACCESSDENIED; }

  // Reads in chunks and writes each into pstm with no lock held, so pstm may be any stream,
  // including a clone of this one.
  HRESULT STDMETHODCALLTYPE CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                   ULARGE_INTEGER* pcbWritten) override {
    if (pcbRead) pcbRead->QuadPart = 0;
    if (pcbWritten) pcbWritten->QuadPart = 0;
    if (!pstm) return STG_E_INVALIDPOINTER;
    std::vector<BYTE> buffer(static_cast<size_t>(std::min<ULONGLONG>(cb.QuadPart, kCopyChunk)));
    ULONGLONG total_read = 0;
    ULONGLONG total_written = 0;
    HRESULT hr = S_OK;
    while (total_read < cb.QuadPart) {
      ULONG want = static_cast<ULONG>(std::min<ULONGLONG>(cb.QuadPart - total_read, kCopyChunk));
      ULONG got = 0;
      hr = Read(buffer.data(), want, &got);
      total_read += got;
      if (FAILED(hr)) break;
      if (got > 0) {
        ULONG written = 0;
        hr = pstm->Write(buffer.data(), got, &written);
        total_written += std::min(written, got);
        if (FAILED(hr)) break;
      }
      if (got < want) break;  // End of this stream.
    }
    if (hr == S_FALSE) hr = S_OK;  // A short read at the end is not a failure of the copy.
    if (pcbRead) pcbRead->QuadPart = total_read;
    if (pcbWritten) pcbWritten->QuadPart = total_written;
    return hr;
  }

  // Direct mode over a read-only file: nothing is ever pending.
  HRESULT STDMETHODCALLTYPE Commit(DWORD grfCommitFlags) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }

  HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD grfStatFlag) override {
    if (!pstatstg) return STG_E_INVALIDPOINTER;
    if (grfStatFlag != STATFLAG_DEFAULT && grfStatFlag != STATFLAG_NONAME) return STG_E_INVALIDFLAG;
    STATSTG stat;
    std::memset(&stat, 0, sizeof(stat));
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file_->handle, &size)) return STG_E_READFAULT;
    stat.type = STGTY_STREAM;
    stat.cbSize.QuadPart = static_cast<ULONGLONG>(size.QuadPart);
    stat.grfMode = STGM_READ | STGM_SHARE_DENY_NONE;
    stat.clsid = GUID_NULL;
    if (grfStatFlag == STATFLAG_DEFAULT) {
      const std::wstring& name = file_->path;
      auto* text = static_cast<LPOLESTR>(CoTaskMemAlloc((name.size() + 1) * sizeof(OLECHAR)));
      if (!text) return STG_E_INSUFFICIENTMEMORY;
      std::memcpy(text, name.c_str(), (name.size() + 1) * sizeof(OLECHAR));
      stat.pwcsName = text;
    }
    *pstatstg = stat;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Clone(IStream** ppstm) override {
    if (!ppstm) return STG_E_INVALIDPOINTER;
    ULONGLONG position;
    {
      std::lock_guard<CheckedMutex> lock(mutex_);
      position = position_;
    }
    *ppstm = new FileStream(file_, position);
    return S_OK;
  }

 private:
  friend UnknownObject;  // deletes the object on its last Release
  ~FileStream() = default;

  // Reads up to cb bytes at position_ and advances it by what was read. A position past the end
  // reads nothing.
  HRESULT ReadAt_Locked(BYTE* out, ULONG cb, ULONG* done) {
    ORVIK_ASSERT_HELD(mutex_);
    *done = 0;
    if (cb == 0) return S_OK;
    std::lock_guard<std::mutex> file_lock(file_->mutex);
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(position_);
    if (!SetFilePointerEx(file_->handle, at, nullptr, FILE_BEGIN)) return STG_E_SEEKERROR;
    while (*done < cb) {
      DWORD got = 0;
      if (!ReadFile(file_->handle, out + *done, cb - *done, &got, nullptr)) {
        position_ += *done;
        return STG_E_READFAULT;
      }
      if (got == 0) break;
      *done += got;
    }
    position_ += *done;
    return S_OK;
  }

  const std::shared_ptr<OpenFile> file_;
  CheckedMutex mutex_;
  ULONGLONG position_;  // Guarded by mutex_.
};

}  // namespace

HRESULT OpenFileStream(const std::wstring& path, IStream** out, DWORD* win32_error) {
  *out = nullptr;
  *win32_error = ERROR_SUCCESS;
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD err = GetLastError();
    *win32_error = err != ERROR_SUCCESS ? err : ERROR_FILE_NOT_FOUND;
    return HRESULT_FROM_WIN32(*win32_error);
  }
  // A directory opens on POSIX but reads fail; refuse it here as Windows refuses to open one.
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    *win32_error = ERROR_DIRECTORY;
    return E_ACCESSDENIED;
  }
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
    DWORD err = GetLastError();
    *win32_error = err != ERROR_SUCCESS ? err : ERROR_FILE_NOT_FOUND;
    return HRESULT_FROM_WIN32(*win32_error);
  }
  std::shared_ptr<OpenFile> file;
  try {
    file = std::make_shared<OpenFile>(handle, path);
  } catch (...) {
    CloseHandle(handle);
    *win32_error = ERROR_NOT_ENOUGH_MEMORY;
    return E_OUTOFMEMORY;
  }
  *out = new FileStream(std::move(file), 0);
  return S_OK;
}

}  // namespace orvik::platform

HRESULT SHCreateStreamOnFileW(LPCWSTR pszFile, DWORD grfMode, IStream** ppstm) {
  if (!ppstm) return E_INVALIDARG;
  *ppstm = nullptr;
  if (!pszFile) return E_INVALIDARG;
  DWORD share = grfMode & orvik::platform::kShareFlagsMask;
  bool share_ok = share == 0 || share == STGM_SHARE_DENY_NONE || share == STGM_SHARE_DENY_READ ||
                  share == STGM_SHARE_DENY_WRITE || share == STGM_SHARE_EXCLUSIVE;
  if ((grfMode & ~orvik::platform::kShareFlagsMask) != STGM_READ || !share_ok) return STG_E_INVALIDFLAG;
  DWORD error;
  return orvik::platform::OpenFileStream(pszFile, ppstm, &error);
}
