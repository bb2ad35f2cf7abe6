/*
 * Loads an MP3 file and limits the output pin to the MPEG audio inside it. Load takes the filter
 * lock and calls Open, which opens the file on the pin, lets the locator read it through
 * ReaderBytes, then sets the range found. Only after that does loaded_ turn true, which exposes
 * the pin and makes further loads fail.
 */
#include "afs_source.h"

#include <algorithm>

#include "orvik/platform/win32/files.h"

namespace orvik::modules {

namespace {

// The opened file as a ByteSource for the locator.
class ReaderBytes final : public ByteSource {
 public:
  explicit ReaderBytes(media::AsyncFileReader& reader) : reader_(reader) {}
  uint64_t Size() override { return static_cast<uint64_t>(reader_.file_size()); }
  HRESULT ReadAt(uint64_t pos, uint32_t length, uint8_t* out, uint32_t* got) override {
    *got = 0;
    while (*got < length) {
      // Capped so the unsigned remainder fits a positive LONG: a 3 GiB request becomes three reads
      // of 1 GiB.
      const LONG want = static_cast<LONG>(std::min<uint32_t>(length - *got, 1u << 30));
      LONG n = 0;
      HRESULT hr = reader_.ReadAt(static_cast<LONGLONG>(pos + *got), want, out + *got, &n);
      if (FAILED(hr)) return hr;
      *got += static_cast<uint32_t>(n);
      // A short read is still a success; the caller learns of it from *got being below length.
      if (hr != S_OK) break;  // the file ended
    }
    return S_OK;
  }

 private:
  media::AsyncFileReader& reader_;
};

}  // namespace

AfsSource::AfsSource() : BaseFilter(CLSID_OrvikAfsSource), pin_(this) {}

HRESULT AfsSource::QueryInterfaceImpl(REFIID riid, void** ppv) {
  if (riid == IID_IFileSourceFilter) return media::ReturnInterface(static_cast<IFileSourceFilter*>(this), ppv);
  return BaseFilter::QueryInterfaceImpl(riid, ppv);
}

STDMETHODIMP AfsSource::Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE*) {
  if (!pszFileName) return E_POINTER;
  std::lock_guard<std::recursive_mutex> g(filter_lock_);
  if (loaded_) return E_UNEXPECTED;
  HRESULT hr = Open(pszFileName);
  if (FAILED(hr)) return hr;
  loaded_ = true;
  return S_OK;
}

HRESULT AfsSource::Open(LPCOLESTR path) {
  HRESULT hr = pin_.Open(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (FAILED(hr)) return hr;
  ReaderBytes bytes(pin_);
  Mp3StreamRange range;
  hr = LocateMp3Stream(bytes, &range);
  if (FAILED(hr)) {
    // loaded_ is still false here, so Load may be called again.
    pin_.Close();
    return hr;
  }
  // The pin takes start and length: start 2048 and end 10240 give 8192 bytes.
  pin_.SetRange(static_cast<LONGLONG>(range.start), static_cast<LONGLONG>(range.end - range.start),
                MEDIASUBTYPE_MPEG1Audio);
  return S_OK;
}

STDMETHODIMP AfsSource::GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) {
  if (!ppszFileName) return E_POINTER;
  *ppszFileName = nullptr;
  std::lock_guard<std::recursive_mutex> g(filter_lock_);
  if (!loaded_) return E_FAIL;
  return pin_.GetCurFile(ppszFileName, pmt);
}

}  // namespace orvik::modules
