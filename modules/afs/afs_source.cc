#include "afs_source.h"

#include <algorithm>
#include <cstring>

#include "orvik/platform/com/runtime.h"
#include "orvik/platform/media/allocator.h"
#include "orvik/platform/win32/errors.h"
#include "orvik/platform/win32/files.h"

namespace orvik::modules {

namespace {
HRESULT LastError() {
  DWORD err = GetLastError();
  return err ? HRESULT_FROM_WIN32(err) : E_FAIL;
}
}  // namespace

// The open file as a ByteSource for the locator (used under io_lock_ during Open only).
class AfsReaderPin::FileBytes final : public ByteSource {
 public:
  FileBytes(HANDLE file, uint64_t size) : file_(file), size_(size) {}
  uint64_t Size() override { return size_; }
  HRESULT ReadAt(uint64_t pos, uint32_t length, uint8_t* out, uint32_t* got) override {
    *got = 0;
    LARGE_INTEGER li;
    li.QuadPart = static_cast<LONGLONG>(pos);
    if (!SetFilePointerEx(file_, li, nullptr, FILE_BEGIN)) return LastError();
    while (*got < length) {
      DWORD n = 0;
      if (!ReadFile(file_, out + *got, length - *got, &n, nullptr)) return LastError();
      if (n == 0) break;
      *got += n;
    }
    return S_OK;
  }

 private:
  HANDLE file_;
  uint64_t size_;
};

AfsReaderPin::AfsReaderPin(media::BaseFilter* filter) : BasePin(filter, L"Output", PINDIR_OUTPUT) {}

AfsReaderPin::~AfsReaderPin() {
  BeginFlush();
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
}

STDMETHODIMP AfsReaderPin::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IAsyncReader) return media::ReturnInterface(static_cast<IAsyncReader*>(this), ppv);
  return BasePin::QueryInterface(riid, ppv);
}

HRESULT AfsReaderPin::CompleteConnect(IPin* peer) {
  // The stream is pulled; an input waiting for pushed samples cannot use it.
  ComPtr<IMemInputPin> push;
  if (SUCCEEDED(peer->QueryInterface(IID_IMemInputPin, push.put_void()))) return VFW_E_NO_TRANSPORT;
  return S_OK;
}

HRESULT AfsReaderPin::CheckMediaType(const media::MediaType& mt) {
  const AM_MEDIA_TYPE& m = mt.get();
  if (file_ == INVALID_HANDLE_VALUE || m.majortype != MEDIATYPE_Stream) return VFW_E_TYPE_NOT_ACCEPTED;
  if (m.subtype != GUID_NULL && m.subtype != MEDIASUBTYPE_MPEG1Audio) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT AfsReaderPin::GetMediaType(int index, media::MediaType* mt) {
  if (index != 0 || file_ == INVALID_HANDLE_VALUE) return VFW_S_NO_MORE_ITEMS;
  mt->Clear();
  mt->ptr()->majortype = MEDIATYPE_Stream;
  mt->ptr()->subtype = MEDIASUBTYPE_MPEG1Audio;
  mt->ptr()->formattype = FORMAT_None;
  mt->ptr()->bFixedSizeSamples = TRUE;
  mt->ptr()->lSampleSize = 1;
  return S_OK;
}

HRESULT AfsReaderPin::Open(LPCOLESTR path) {
  std::lock_guard<std::mutex> g(io_lock_);
  HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError();
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size)) {
    HRESULT hr = LastError();
    CloseHandle(h);
    return hr;
  }
  FileBytes bytes(h, static_cast<uint64_t>(size.QuadPart));
  Mp3StreamRange range;
  HRESULT hr = LocateMp3Stream(bytes, &range);
  if (FAILED(hr)) {
    CloseHandle(h);
    return hr;
  }
  file_ = h;
  range_ = range;
  return S_OK;
}

HRESULT AfsReaderPin::ReadStream(LONGLONG pos, LONG length, BYTE* out, LONG* got) {
  std::lock_guard<std::mutex> g(io_lock_);
  *got = 0;
  if (file_ == INVALID_HANDLE_VALUE) return E_UNEXPECTED;
  const LONGLONG total = static_cast<LONGLONG>(range_.end - range_.start);
  if (pos >= total) return length == 0 ? S_OK : S_FALSE;
  const LONG want = static_cast<LONG>(std::min<LONGLONG>(length, total - pos));
  FileBytes bytes(file_, range_.end);
  uint32_t n = 0;
  HRESULT hr = bytes.ReadAt(range_.start + static_cast<uint64_t>(pos), static_cast<uint32_t>(want), out, &n);
  if (FAILED(hr)) return hr;
  *got = static_cast<LONG>(n);
  return *got == length ? S_OK : S_FALSE;
}

STDMETHODIMP AfsReaderPin::RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                                            IMemAllocator** ppActual) {
  if (!pProps || !ppActual) return E_POINTER;
  ComPtr<IMemAllocator> alloc;
  if (pPreferred) {
    alloc.assign(pPreferred);
  } else {
    ComPtr<media::MemAllocator> own = media::MemAllocator::Create();
    alloc.assign(static_cast<IMemAllocator*>(own.get()));
  }
  ALLOCATOR_PROPERTIES actual;
  HRESULT hr = alloc->SetProperties(pProps, &actual);
  if (FAILED(hr)) return hr;
  *ppActual = alloc.detach();
  return S_OK;
}

HRESULT AfsReaderPin::ReadSample(IMediaSample* sample) {
  REFERENCE_TIME start, end;
  if (FAILED(sample->GetTime(&start, &end))) return VFW_E_SAMPLE_TIME_NOT_SET;
  // Sample times carry byte positions in units of kUnitsPerSecond.
  LONGLONG pos = start / kUnitsPerSecond, stop = end / kUnitsPerSecond;
  if (pos < 0 || stop < pos || stop - pos > sample->GetSize()) return E_INVALIDARG;
  BYTE* buf = nullptr;
  sample->GetPointer(&buf);
  LONG got = 0;
  HRESULT hr = ReadStream(pos, static_cast<LONG>(stop - pos), buf, &got);
  sample->SetActualDataLength(got);
  return hr;
}

STDMETHODIMP AfsReaderPin::Request(IMediaSample* pSample, DWORD_PTR dwUser) {
  if (!pSample) return E_POINTER;
  HRESULT hr = ReadSample(pSample);
  if (hr == VFW_E_SAMPLE_TIME_NOT_SET || hr == E_INVALIDARG) return hr;
  std::lock_guard<std::mutex> g(queue_lock_);
  if (flushing_) return VFW_E_WRONG_STATE;
  pSample->AddRef();
  done_.push_back({pSample, dwUser, hr});
  return S_OK;
}

STDMETHODIMP AfsReaderPin::WaitForNext(DWORD, IMediaSample** ppSample, DWORD_PTR* pdwUser) {
  if (!ppSample || !pdwUser) return E_POINTER;
  *ppSample = nullptr;
  std::lock_guard<std::mutex> g(queue_lock_);
  if (done_.empty()) return flushing_ ? VFW_E_WRONG_STATE : VFW_E_TIMEOUT;
  Done d = done_.front();
  done_.pop_front();
  *ppSample = d.sample;
  *pdwUser = d.user;
  return d.hr;
}

STDMETHODIMP AfsReaderPin::SyncReadAligned(IMediaSample* pSample) {
  if (!pSample) return E_POINTER;
  return ReadSample(pSample);
}

STDMETHODIMP AfsReaderPin::SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) {
  if (!pBuffer && lLength > 0) return E_POINTER;
  if (llPosition < 0 || lLength < 0) return E_INVALIDARG;
  LONG got = 0;
  return ReadStream(llPosition, lLength, pBuffer, &got);
}

STDMETHODIMP AfsReaderPin::Length(LONGLONG* pTotal, LONGLONG* pAvailable) {
  if (!pTotal || !pAvailable) return E_POINTER;
  std::lock_guard<std::mutex> g(io_lock_);
  if (file_ == INVALID_HANDLE_VALUE) return E_UNEXPECTED;
  *pTotal = *pAvailable = static_cast<LONGLONG>(range_.end - range_.start);
  return S_OK;
}

STDMETHODIMP AfsReaderPin::BeginFlush() {
  std::lock_guard<std::mutex> g(queue_lock_);
  flushing_ = true;
  for (Done& d : done_) d.sample->Release();
  done_.clear();
  return S_OK;
}

STDMETHODIMP AfsReaderPin::EndFlush() {
  std::lock_guard<std::mutex> g(queue_lock_);
  flushing_ = false;
  return S_OK;
}

AfsSource::AfsSource() : BaseFilter(CLSID_OrvikAfsSource), pin_(this) {}

HRESULT AfsSource::QueryInterfaceImpl(REFIID riid, void** ppv) {
  if (riid == IID_IFileSourceFilter) return media::ReturnInterface(static_cast<IFileSourceFilter*>(this), ppv);
  return BaseFilter::QueryInterfaceImpl(riid, ppv);
}

STDMETHODIMP AfsSource::Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE*) {
  if (!pszFileName) return E_POINTER;
  std::lock_guard<std::recursive_mutex> g(filter_lock_);
  if (loaded_) return E_UNEXPECTED;
  HRESULT hr = pin_.Open(pszFileName);
  if (FAILED(hr)) return hr;
  path_ = pszFileName;
  loaded_ = true;
  return S_OK;
}

STDMETHODIMP AfsSource::GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) {
  if (!ppszFileName) return E_POINTER;
  *ppszFileName = nullptr;
  std::lock_guard<std::recursive_mutex> g(filter_lock_);
  if (!loaded_) return E_FAIL;
  auto* p = static_cast<LPOLESTR>(CoTaskMemAlloc((path_.size() + 1) * sizeof(WCHAR)));
  if (!p) return E_OUTOFMEMORY;
  std::wmemcpy(p, path_.c_str(), path_.size() + 1);
  *ppszFileName = p;
  if (pmt) {
    media::MediaType mt;
    pin_.GetMediaType(0, &mt);
    CopyMediaType(pmt, mt.ptr());
  }
  return S_OK;
}

}  // namespace orvik::modules
