// The byte-stream file source: IFileSourceFilter plus an "Output" pin offering IAsyncReader.
// Reads go through the platform's file API, so drive-form paths work. The pin's media type is
// MEDIATYPE_Stream with a subtype found from the file's first bytes, which is what intelligent
// connection matches parsers against.
#include <cstring>
#include <deque>
#include <mutex>

#include "orvik/platform/com/runtime.h"
#include "orvik/platform/media/base_filter.h"
#include "orvik/platform/media/filter_registry.h"
#include "orvik/platform/media/filters.h"
#include "orvik/platform/win32/errors.h"
#include "orvik/platform/win32/files.h"

namespace orvik::media {
namespace {

class FileSource;

// Thread-safe: one mutex around seek + read on the shared handle.
class FileReaderPin final : public BasePin, public IAsyncReader {
 public:
  FileReaderPin(BaseFilter* filter) : BasePin(filter, L"Output", PINDIR_OUTPUT) {}
  ~FileReaderPin() override { Close(); }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IAsyncReader) return ReturnInterface(static_cast<IAsyncReader*>(this), ppv);
    return BasePin::QueryInterface(riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return filter_->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return filter_->Release(); }
  STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return VFW_E_INVALID_DIRECTION; }

  // The pin is read by pulling; an input that waits for pushed samples cannot use it.
  HRESULT CompleteConnect(IPin* peer) override {
    ComPtr<IMemInputPin> push;
    if (SUCCEEDED(peer->QueryInterface(IID_IMemInputPin, push.put_void()))) return VFW_E_NO_TRANSPORT;
    return S_OK;
  }

  HRESULT CheckMediaType(const MediaType& mt) override {
    if (file_ == INVALID_HANDLE_VALUE) return VFW_E_TYPE_NOT_ACCEPTED;
    const AM_MEDIA_TYPE& m = mt.get();
    if (m.majortype != MEDIATYPE_Stream) return VFW_E_TYPE_NOT_ACCEPTED;
    if (m.subtype != GUID_NULL && m.subtype != subtype_) return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
  }
  HRESULT GetMediaType(int index, MediaType* mt) override {
    if (index != 0 || file_ == INVALID_HANDLE_VALUE) return VFW_S_NO_MORE_ITEMS;
    mt->Clear();
    mt->ptr()->majortype = MEDIATYPE_Stream;
    mt->ptr()->subtype = subtype_;
    mt->ptr()->formattype = FORMAT_None;
    mt->ptr()->bFixedSizeSamples = TRUE;
    mt->ptr()->lSampleSize = 1;
    return S_OK;
  }

  HRESULT Open(LPCOLESTR path) {
    std::lock_guard<std::mutex> g(io_lock_);
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD err = GetLastError();
      return err ? HRESULT_FROM_WIN32(err) : E_FAIL;
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h, &size)) {
      DWORD err = GetLastError();
      CloseHandle(h);
      return err ? HRESULT_FROM_WIN32(err) : E_FAIL;
    }
    file_ = h;
    size_ = size.QuadPart;
    pos_ = -1;
    subtype_ = Sniff_Locked();
    return S_OK;
  }
  void Close() {
    std::lock_guard<std::mutex> g(io_lock_);
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
  }

  // IAsyncReader. Requests are served synchronously and queued for WaitForNext.
  STDMETHODIMP RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                                IMemAllocator** ppActual) override {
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
  STDMETHODIMP Request(IMediaSample* pSample, DWORD_PTR dwUser) override {
    if (!pSample) return E_POINTER;
    REFERENCE_TIME start, end;
    if (FAILED(pSample->GetTime(&start, &end))) return VFW_E_SAMPLE_TIME_NOT_SET;
    // Sample times are byte positions in units of kUnitsPerSecond, as the framework defines them.
    LONGLONG pos = start / kUnitsPerSecond, stop = end / kUnitsPerSecond;
    if (pos < 0 || stop < pos || stop - pos > pSample->GetSize()) return E_INVALIDARG;
    BYTE* buf = nullptr;
    pSample->GetPointer(&buf);
    LONG got = 0;
    HRESULT hr = ReadAt(pos, static_cast<LONG>(stop - pos), buf, &got);
    if (SUCCEEDED(hr)) pSample->SetActualDataLength(got);
    std::lock_guard<std::mutex> g(queue_lock_);
    if (flushing_) return VFW_E_WRONG_STATE;
    pSample->AddRef();
    done_.push_back({pSample, dwUser, hr});
    return S_OK;
  }
  STDMETHODIMP WaitForNext(DWORD, IMediaSample** ppSample, DWORD_PTR* pdwUser) override {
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
  STDMETHODIMP SyncReadAligned(IMediaSample* pSample) override {
    if (!pSample) return E_POINTER;
    REFERENCE_TIME start, end;
    if (FAILED(pSample->GetTime(&start, &end))) return VFW_E_SAMPLE_TIME_NOT_SET;
    LONGLONG pos = start / kUnitsPerSecond, stop = end / kUnitsPerSecond;
    if (pos < 0 || stop < pos || stop - pos > pSample->GetSize()) return E_INVALIDARG;
    BYTE* buf = nullptr;
    pSample->GetPointer(&buf);
    LONG got = 0;
    HRESULT hr = ReadAt(pos, static_cast<LONG>(stop - pos), buf, &got);
    pSample->SetActualDataLength(got);
    return hr;
  }
  STDMETHODIMP SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) override {
    if (!pBuffer && lLength > 0) return E_POINTER;
    if (llPosition < 0 || lLength < 0) return E_INVALIDARG;
    LONG got = 0;
    return ReadAt(llPosition, lLength, pBuffer, &got);
  }
  STDMETHODIMP Length(LONGLONG* pTotal, LONGLONG* pAvailable) override {
    if (!pTotal || !pAvailable) return E_POINTER;
    std::lock_guard<std::mutex> g(io_lock_);
    if (file_ == INVALID_HANDLE_VALUE) return E_UNEXPECTED;
    *pTotal = *pAvailable = size_;
    return S_OK;
  }
  STDMETHODIMP BeginFlush() override {
    std::lock_guard<std::mutex> g(queue_lock_);
    flushing_ = true;
    for (Done& d : done_) d.sample->Release();
    done_.clear();
    return S_OK;
  }
  STDMETHODIMP EndFlush() override {
    std::lock_guard<std::mutex> g(queue_lock_);
    flushing_ = false;
    return S_OK;
  }

  const GUID& subtype() const { return subtype_; }

 private:
  struct Done {
    IMediaSample* sample;
    DWORD_PTR user;
    HRESULT hr;
  };

  // S_OK when all bytes were read, S_FALSE when the file ended first.
  HRESULT ReadAt(LONGLONG pos, LONG length, BYTE* buf, LONG* got) {
    std::lock_guard<std::mutex> g(io_lock_);
    *got = 0;
    if (file_ == INVALID_HANDLE_VALUE) return E_UNEXPECTED;
    if (pos >= size_) return length == 0 ? S_OK : S_FALSE;
    if (pos != pos_) {
      LARGE_INTEGER li;
      li.QuadPart = pos;
      if (!SetFilePointerEx(file_, li, nullptr, FILE_BEGIN)) return HRESULT_FROM_WIN32(GetLastError());
    }
    LONG total = 0;
    while (total < length) {
      DWORD n = 0;
      if (!ReadFile(file_, buf + total, static_cast<DWORD>(length - total), &n, nullptr)) {
        pos_ = -1;
        DWORD err = GetLastError();
        return err ? HRESULT_FROM_WIN32(err) : E_FAIL;
      }
      if (n == 0) break;
      total += static_cast<LONG>(n);
    }
    pos_ = pos + total;
    *got = total;
    return total == length ? S_OK : S_FALSE;
  }

  GUID Sniff_Locked() {
    BYTE head[12] = {};
    DWORD n = 0;
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    if (!SetFilePointerEx(file_, zero, nullptr, FILE_BEGIN) || !ReadFile(file_, head, sizeof(head), &n, nullptr)) {
      return GUID_NULL;
    }
    pos_ = n;
    if (n >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0) {
      return MEDIASUBTYPE_WAVE;
    }
    if (n >= 3 && std::memcmp(head, "ID3", 3) == 0) return MEDIASUBTYPE_MPEG1Audio;
    if (n >= 2 && head[0] == 0xFF && (head[1] & 0xE0) == 0xE0) return MEDIASUBTYPE_MPEG1Audio;
    return GUID_NULL;
  }

  std::mutex io_lock_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  LONGLONG size_ = 0;
  LONGLONG pos_ = -1;  // file pointer after the last read, -1 unknown
  GUID subtype_ = GUID_NULL;
  std::mutex queue_lock_;
  bool flushing_ = false;
  std::deque<Done> done_;
};

class FileSource final : public BaseFilter, public IFileSourceFilter {
 public:
  FileSource() : BaseFilter(CLSID_AsyncReader), pin_(this) {}

  ORVIK_MEDIA_IUNKNOWN
  int PinCount() override { return loaded_ ? 1 : 0; }
  BasePin* GetPin(int index) override { return (loaded_ && index == 0) ? &pin_ : nullptr; }

  STDMETHODIMP Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE*) override {
    if (!pszFileName) return E_POINTER;
    std::lock_guard<std::recursive_mutex> g(filter_lock_);
    if (loaded_) return E_UNEXPECTED;
    HRESULT hr = pin_.Open(pszFileName);
    if (FAILED(hr)) return hr;
    path_ = pszFileName;
    loaded_ = true;
    return S_OK;
  }
  STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override {
    if (!ppszFileName) return E_POINTER;
    *ppszFileName = nullptr;
    std::lock_guard<std::recursive_mutex> g(filter_lock_);
    if (!loaded_) return E_FAIL;
    auto* p = static_cast<LPOLESTR>(CoTaskMemAlloc((path_.size() + 1) * sizeof(WCHAR)));
    if (!p) return E_OUTOFMEMORY;
    std::wmemcpy(p, path_.c_str(), path_.size() + 1);
    *ppszFileName = p;
    if (pmt) {
      MediaType mt;
      pin_.GetMediaType(0, &mt);
      CopyMediaType(pmt, mt.ptr());
    }
    return S_OK;
  }

 private:
  HRESULT QueryInterfaceImpl(REFIID riid, void** ppv) override {
    if (riid == IID_IFileSourceFilter) return ReturnInterface(static_cast<IFileSourceFilter*>(this), ppv);
    return BaseFilter::QueryInterfaceImpl(riid, ppv);
  }

  FileReaderPin pin_;
  std::wstring path_;
  bool loaded_ = false;
};

}  // namespace

HRESULT CreateFileSource(IBaseFilter** out) {
  if (!out) return E_POINTER;
  *out = new FileSource();
  return S_OK;
}

ORVIK_REGISTER_FILTER(CLSID_AsyncReader, L"File Source (Async.)", MERIT_DO_NOT_USE, false, CreateFileSource);

}  // namespace orvik::media
