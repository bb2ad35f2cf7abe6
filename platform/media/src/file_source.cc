// The byte-stream file source: IFileSourceFilter plus an "Output" pin offering IAsyncReader.
// Reads go through the platform's file API, so drive-form paths work. The pin's media type is
// MEDIATYPE_Stream with a subtype found from the file's first bytes, which is what intelligent
// connection matches parsers against.
#include <atomic>
#include <cstring>
#include <mutex>

#include "orvik/platform/media/async_file_reader.h"
#include "orvik/platform/media/filter_base_classes.h"
#include "orvik/platform/media/filter_registry.h"
#include "orvik/platform/media/system_filters.h"
#include "orvik/platform/win32/files.h"

namespace orvik::media {
namespace {

// The MEDIATYPE_Stream subtype of a file from its first bytes: what parsers are matched against.
GUID SniffSubtype(AsyncFileReader& reader) {
  BYTE head[12] = {};
  LONG n = 0;
  if (FAILED(reader.ReadAt(0, sizeof(head), head, &n))) return GUID_NULL;
  if (n >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0) {
    return MEDIASUBTYPE_WAVE;
  }
  if (n >= 3 && std::memcmp(head, "ID3", 3) == 0) return MEDIASUBTYPE_MPEG1Audio;
  if (n >= 2 && head[0] == 0xFF && (head[1] & 0xE0) == 0xE0) return MEDIASUBTYPE_MPEG1Audio;
  return GUID_NULL;
}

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
    HRESULT hr = pin_.Open(pszFileName, FILE_SHARE_READ);
    if (FAILED(hr)) return hr;
    pin_.SetRange(0, pin_.file_size(), SniffSubtype(pin_));
    loaded_ = true;
    return S_OK;
  }
  STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override {
    if (!ppszFileName) return E_POINTER;
    *ppszFileName = nullptr;
    std::lock_guard<std::recursive_mutex> g(filter_lock_);
    if (!loaded_) return E_FAIL;
    return pin_.GetCurFile(ppszFileName, pmt);
  }

 private:
  HRESULT QueryInterfaceImpl(REFIID riid, void** ppv) override {
    if (riid == IID_IFileSourceFilter) return ReturnInterface(static_cast<IFileSourceFilter*>(this), ppv);
    return BaseFilter::QueryInterfaceImpl(riid, ppv);
  }

  AsyncFileReader pin_;
  // Set under the filter lock once the pin is ready; read without it by pin enumeration, which a
  // graph may run from another thread (a state change) while a route is still loading the file.
  std::atomic<bool> loaded_{false};
};

}  // namespace

HRESULT CreateFileSource(IBaseFilter** out) {
  if (!out) return E_POINTER;
  *out = new FileSource();
  return S_OK;
}

ORVIK_REGISTER_FILTER(CLSID_AsyncReader, L"File Source (Async.)", MERIT_DO_NOT_USE, false, CreateFileSource);
// The source AddSourceFilter and RenderFile fall back on: it takes every file.
ORVIK_REGISTER_FILE_SOURCE(CLSID_AsyncReader, 0, CreateFileSource, nullptr);

}  // namespace orvik::media
