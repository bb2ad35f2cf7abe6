/*
 * Loads one MP3 file and offers just its audio bytes on the pin. Load takes the filter lock and
 * calls Open, which opens the file on the pin, lets LocateMp3Stream read through a ReaderBytes
 * adapter over that same pin, and narrows the pin to the range found. loaded_ is set last, so pin
 * enumeration shows the pin only once its range is in place.
 */
#include "afs_source.h"

#include <algorithm>

#include "orvik/platform/win32/files.h"

namespace orvik::modules {

namespace {

// The opened file as a ByteSource for the locator. Keeps the reader's failure, which the
// locator only reports as a read fault, so that Load passes on the reader's own status.
class ReaderBytes final : public ByteSource {
 public:
  explicit ReaderBytes(media::AsyncFileReader& reader) : reader_(reader) {}
  int64_t Size() override { return static_cast<int64_t>(reader_.file_size()); }
  int64_t ReadAt(int64_t pos, std::span<uint8_t> out) override {
    // One read is capped at 1 GiB so that the count fits a LONG; a short answer is fine, as the
    // locator asks again for the rest.
    const LONG want = static_cast<LONG>(std::min<size_t>(out.size(), 1u << 30));
    LONG got = 0;
    const HRESULT hr = reader_.ReadAt(static_cast<LONGLONG>(pos), want, out.data(), &got);
    if (FAILED(hr)) {
      failure_ = hr;
      return -1;
    }
    return got;
  }
  HRESULT failure() const { return failure_; }

 private:
  media::AsyncFileReader& reader_;
  HRESULT failure_ = S_OK;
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
  // A recorded failure replaces the locator's result, so the caller gets the reader's HRESULT and
  // not the general kStreamReadFault.
  if (FAILED(bytes.failure())) hr = bytes.failure();
  if (FAILED(hr)) {
    pin_.Close();
    return hr;
  }
  // SetRange is given a length, not an end: a range from 4096 to 10096 becomes start 4096, length
  // 6000.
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
