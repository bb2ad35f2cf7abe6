// IAsyncReader over a byte range of a file.
#include "orvik/platform/media/async_file_reader.h"

#include <algorithm>
#include <cwchar>

#include "orvik/platform/com/runtime.h"
#include "orvik/platform/media/allocator.h"
#include "orvik/platform/win32/errors.h"
#include "orvik/platform/win32/files.h"

namespace orvik::media {
namespace {

// Serves a byte range of one open file as a stream that the connected pin reads by position. Open
// takes the handle and a range covering the whole file; SetRange may then narrow it and name the
// subtype offered to the peer. The synchronous reads and Request all end in ReadAt, which runs on
// the caller's thread. Request queues the finished result and WaitForNext hands results out in
// order. io_lock_ guards the file state, queue_lock_ the queue and flush flag, and no method holds
// both at once.
HRESULT LastError() {
  DWORD err = GetLastError();
  // HRESULT_FROM_WIN32(0) is S_OK, so without the fallback a failed call that set no error code
  // would be reported as success.
  return err ? HRESULT_FROM_WIN32(err) : E_FAIL;
}

}  // namespace

AsyncFileReader::AsyncFileReader(BaseFilter* filter) : BasePin(filter, L"Output", PINDIR_OUTPUT) {}

AsyncFileReader::~AsyncFileReader() {
  BeginFlush();  // releases the samples still queued
  Close();
}

STDMETHODIMP AsyncFileReader::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IAsyncReader) return ReturnInterface(static_cast<IAsyncReader*>(this), ppv);
  return BasePin::QueryInterface(riid, ppv);
}

HRESULT AsyncFileReader::CompleteConnect(IPin* peer) {
  // The pin is read by pulling; an input that waits for pushed samples cannot use it.
  ComPtr<IMemInputPin> push;
  // The failure makes BasePin::TryConnection disconnect the peer, which has already accepted by
  // this point.
  if (SUCCEEDED(peer->QueryInterface(IID_IMemInputPin, push.put_void()))) return VFW_E_NO_TRANSPORT;
  return S_OK;
}

HRESULT AsyncFileReader::CheckMediaType(const MediaType& mt) {
  if (!is_open()) return VFW_E_TYPE_NOT_ACCEPTED;
  const AM_MEDIA_TYPE& m = mt.get();
  if (m.majortype != MEDIATYPE_Stream) return VFW_E_TYPE_NOT_ACCEPTED;
  // A peer may leave the subtype open with GUID_NULL; a specific one must equal the subtype set by
  // SetRange.
  if (m.subtype != GUID_NULL && m.subtype != subtype_) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT AsyncFileReader::GetMediaType(int index, MediaType* mt) {
  if (index != 0 || !is_open()) return VFW_S_NO_MORE_ITEMS;
  mt->Clear();
  mt->ptr()->majortype = MEDIATYPE_Stream;
  mt->ptr()->subtype = subtype_;
  mt->ptr()->formattype = FORMAT_None;
  mt->ptr()->bFixedSizeSamples = TRUE;
  mt->ptr()->lSampleSize = 1;
  return S_OK;
}

HRESULT AsyncFileReader::Open(LPCOLESTR path, DWORD share_mode) {
  HANDLE h = CreateFileW(path, GENERIC_READ, share_mode, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError();
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size)) {
    HRESULT hr = LastError();
    CloseHandle(h);
    return hr;
  }
  // The lock is taken only once the new file is open and measured, so a failed Open leaves the
  // previous file and range in use.
  std::lock_guard<std::mutex> g(io_lock_);
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  file_ = h;
  path_ = path;
  file_size_ = size.QuadPart;
  offset_ = 0;
  length_ = file_size_;
  // No real offset equals -1, so the first read on the new handle has to seek.
  pos_ = -1;
  subtype_ = GUID_NULL;
  return S_OK;
}

void AsyncFileReader::SetRange(LONGLONG offset, LONGLONG length, const GUID& subtype) {
  std::lock_guard<std::mutex> g(io_lock_);
  offset_ = std::clamp<LONGLONG>(offset, 0, file_size_);
  // The offset is clamped first because it bounds the length. In a 1000-byte file, offset 900 with
  // length 500 becomes 900 and 100; offset 1200 becomes 1000 with length 0.
  length_ = std::clamp<LONGLONG>(length, 0, file_size_ - offset_);
  subtype_ = subtype;
}

void AsyncFileReader::Close() {
  std::lock_guard<std::mutex> g(io_lock_);
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
}

HRESULT AsyncFileReader::GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) {
  std::wstring path;
  {
    // The lock must be gone before GetMediaType below, which takes this non-recursive mutex again
    // through is_open.
    std::lock_guard<std::mutex> g(io_lock_);
    path = path_;
  }
  auto* p = static_cast<LPOLESTR>(CoTaskMemAlloc((path.size() + 1) * sizeof(WCHAR)));
  if (!p) return E_OUTOFMEMORY;
  std::wmemcpy(p, path.c_str(), path.size() + 1);
  *ppszFileName = p;
  if (pmt) {
    MediaType mt;
    GetMediaType(0, &mt);
    CopyMediaType(pmt, mt.ptr());
  }
  return S_OK;
}

bool AsyncFileReader::is_open() {
  std::lock_guard<std::mutex> g(io_lock_);
  return file_ != INVALID_HANDLE_VALUE;
}

LONGLONG AsyncFileReader::file_size() {
  std::lock_guard<std::mutex> g(io_lock_);
  return file_size_;
}

HRESULT AsyncFileReader::ReadAt(LONGLONG pos, LONG length, BYTE* out, LONG* got) {
  // Held across seek and read, since the handle has one file pointer that another reader could
  // move in between.
  std::lock_guard<std::mutex> g(io_lock_);
  *got = 0;
  if (file_ == INVALID_HANDLE_VALUE) return E_UNEXPECTED;
  if (pos < 0 || length < 0) return E_INVALIDARG;
  if (pos >= length_) return length == 0 ? S_OK : S_FALSE;
  // With offset_ 1000 and length_ 500, a read of 200 bytes at pos 400 wants 100 bytes from file
  // position 1400, and returns S_FALSE because it came up short.
  const LONG want = static_cast<LONG>(std::min<LONGLONG>(length, length_ - pos));
  const LONGLONG at = offset_ + pos;
  // pos_ is where the last read left the file pointer, so sequential reads skip the seek. Errors
  // set it to -1 because the pointer is then unknown.
  if (at != pos_) {
    LARGE_INTEGER li;
    li.QuadPart = at;
    if (!SetFilePointerEx(file_, li, nullptr, FILE_BEGIN)) {
      pos_ = -1;
      return LastError();
    }
  }
  LONG total = 0;
  while (total < want) {
    DWORD n = 0;
    if (!ReadFile(file_, out + total, static_cast<DWORD>(want - total), &n, nullptr)) {
      pos_ = -1;
      return LastError();
    }
    // End of file before the range is filled, for instance if the file shrank after Open; the
    // caller gets a short count and S_FALSE.
    if (n == 0) break;
    total += static_cast<LONG>(n);
  }
  pos_ = at + total;
  *got = total;
  return total == length ? S_OK : S_FALSE;
}

STDMETHODIMP AsyncFileReader::RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                                               IMemAllocator** ppActual) {
  if (!pProps || !ppActual) return E_POINTER;
  ComPtr<IMemAllocator> alloc;
  if (pPreferred) {
    alloc.assign(pPreferred);
  } else {
    ComPtr<MemAllocator> own = MemAllocator::Create();
    alloc.assign(static_cast<IMemAllocator*>(own.get()));
  }
  ALLOCATOR_PROPERTIES actual;
  HRESULT hr = alloc->SetProperties(pProps, &actual);
  if (FAILED(hr)) return hr;
  *ppActual = alloc.detach();
  return S_OK;
}

HRESULT AsyncFileReader::ReadSample(IMediaSample* sample) {
  REFERENCE_TIME start, end;
  if (FAILED(sample->GetTime(&start, &end))) return VFW_E_SAMPLE_TIME_NOT_SET;
  // Sample times carry byte positions scaled by kUnitsPerSecond: a start of 4096 units and an end
  // of 8192 units read 4096 bytes from position 4096.
  LONGLONG pos = start / kUnitsPerSecond, stop = end / kUnitsPerSecond;
  if (pos < 0 || stop < pos || stop - pos > sample->GetSize()) return E_INVALIDARG;
  BYTE* buf = nullptr;
  sample->GetPointer(&buf);
  LONG got = 0;
  HRESULT hr = ReadAt(pos, static_cast<LONG>(stop - pos), buf, &got);
  sample->SetActualDataLength(got);
  return hr;
}

STDMETHODIMP AsyncFileReader::Request(IMediaSample* pSample, DWORD_PTR dwUser) {
  if (!pSample) return E_POINTER;
  HRESULT hr = ReadSample(pSample);
  // Malformed requests are refused here and never queued. A read that failed is still queued, and
  // its error comes out of WaitForNext.
  if (hr == VFW_E_SAMPLE_TIME_NOT_SET || hr == E_INVALIDARG) return hr;
  std::lock_guard<std::mutex> g(queue_lock_);
  // Checked after the read, so a request overtaken by BeginFlush is dropped instead of landing in
  // the emptied queue.
  if (flushing_) return VFW_E_WRONG_STATE;
  pSample->AddRef();
  done_.push_back({pSample, dwUser, hr});
  return S_OK;
}

STDMETHODIMP AsyncFileReader::WaitForNext(DWORD, IMediaSample** ppSample, DWORD_PTR* pdwUser) {
  if (!ppSample || !pdwUser) return E_POINTER;
  *ppSample = nullptr;
  std::lock_guard<std::mutex> g(queue_lock_);
  // The timeout is ignored because reads finish inside Request: an empty queue means there is
  // nothing to wait for.
  if (done_.empty()) return flushing_ ? VFW_E_WRONG_STATE : VFW_E_TIMEOUT;
  // The reference taken in Request passes to the caller, even when the result is a failure.
  Done d = done_.front();
  done_.pop_front();
  *ppSample = d.sample;
  *pdwUser = d.user;
  return d.hr;
}

STDMETHODIMP AsyncFileReader::SyncReadAligned(IMediaSample* pSample) {
  if (!pSample) return E_POINTER;
  return ReadSample(pSample);
}

STDMETHODIMP AsyncFileReader::SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) {
  if (!pBuffer && lLength > 0) return E_POINTER;
  if (llPosition < 0 || lLength < 0) return E_INVALIDARG;
  LONG got = 0;
  return ReadAt(llPosition, lLength, pBuffer, &got);
}

STDMETHODIMP AsyncFileReader::Length(LONGLONG* pTotal, LONGLONG* pAvailable) {
  if (!pTotal || !pAvailable) return E_POINTER;
  std::lock_guard<std::mutex> g(io_lock_);
  if (file_ == INVALID_HANDLE_VALUE) return E_UNEXPECTED;
  *pTotal = *pAvailable = length_;
  return S_OK;
}

STDMETHODIMP AsyncFileReader::BeginFlush() {
  std::lock_guard<std::mutex> g(queue_lock_);
  flushing_ = true;
  // Flushed samples never reach WaitForNext, so the references from Request are dropped here.
  for (Done& d : done_) d.sample->Release();
  done_.clear();
  return S_OK;
}

STDMETHODIMP AsyncFileReader::EndFlush() {
  std::lock_guard<std::mutex> g(queue_lock_);
  flushing_ = false;
  return S_OK;
}

}  // namespace orvik::media
