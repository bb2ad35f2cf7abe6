// URL monikers over local files. The name is parsed once, at creation; binding opens the file.
// The object is immutable after construction, so every method is safe from any thread.

#include <atomic>
#include <cstring>
#include <string>

#include "file_stream.h"
#include "orvik/platform/com/moniker.h"
#include "orvik/platform/com/runtime.h"
#include "orvik/platform/com/unknown_object.h"
#include "url_location.h"

namespace orvik::platform {
namespace {

// Turns a name into an object that can later open the local file it points at as a read-only
// stream. CreateURLMoniker parses the name first and builds a UrlMoniker that keeps both the
// original text and the parsed location. BindToStorage works from the location alone, while
// GetDisplayName, IsEqual and Hash work from the text alone. A failed open passes through
// BindFailure, which turns the Win32 error into the code a moniker caller expects.
LPOLESTR CopyToTaskMemory(const std::wstring& text) {
  // The extra unit carries the terminator, so "abc" takes four OLECHARs.
  auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
  if (copy) std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(OLECHAR));
  return copy;
}

// Why a local file could not be opened, as a URL moniker reports it.
HRESULT BindFailure(DWORD win32_error, HRESULT open_result) {
  // The Win32 code decides before the HRESULT does. A directory arrives as ERROR_DIRECTORY with
  // E_ACCESSDENIED, yet is reported as not found. A failure outside these cases keeps its own
  // result, such as E_OUTOFMEMORY.
  switch (win32_error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
      return INET_E_RESOURCE_NOT_FOUND;
    case ERROR_ACCESS_DENIED:
      return E_ACCESSDENIED;
    default:
      return FAILED(open_result) ? open_result : E_FAIL;
  }
}

class UrlMoniker final : public UnknownObject<UrlMoniker, IMoniker, IID_IPersist, IID_IPersistStream, IID_IMoniker> {
 public:
  UrlMoniker(std::wstring url, UrlLocation location) : url_(std::move(url)), location_(std::move(location)) {}

  // IPersist / IPersistStream. The moniker is not persisted anywhere in this layer.
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) override {
    if (!pClassID) return E_POINTER;
    *pClassID = CLSID_StdURLMoniker;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsDirty() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE Load(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Save(IStream*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

  // The unimplemented methods still clear their output pointers, so a caller that ignores the
  // result finds NULL and not a stale pointer.
  HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx*, IMoniker*, REFIID, void** ppvResult) override {
    if (ppvResult) *ppvResult = nullptr;
    return E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riid, void** ppvObj) override {
    if (!ppvObj) return E_POINTER;
    *ppvObj = nullptr;
    if (!pbc || pmkToLeft) return E_INVALIDARG;  // A URL moniker is never composed here.
    // Only the two stream interfaces can be asked for; even IID_IUnknown is refused.
    if (!IsEqualIID(riid, IID_IStream) && !IsEqualIID(riid, IID_ISequentialStream)) return E_NOINTERFACE;
    // Names that would need a network were accepted at creation, so this is where they fail,
    // before any file is touched.
    switch (location_.kind) {
      case UrlLocation::Kind::kUnsupportedScheme:
        return INET_E_UNKNOWN_PROTOCOL;
      case UrlLocation::Kind::kRemoteHost:
        return INET_E_RESOURCE_NOT_FOUND;
      case UrlLocation::Kind::kLocalPath:
        break;
    }
    IStream* stream = nullptr;
    DWORD error = ERROR_SUCCESS;
    HRESULT hr = OpenFileStream(location_.path, &stream, &error);
    if (FAILED(hr)) return BindFailure(error, hr);
    // IStream derives from ISequentialStream, so the one pointer answers both.
    *ppvObj = stream;
    // The single reference from OpenFileStream passes to the caller, so no AddRef is needed.
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Reduce(IBindCtx*, DWORD, IMoniker** ppmkToLeft, IMoniker** ppmkReduced) override {
    if (ppmkReduced) *ppmkReduced = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ComposeWith(IMoniker*, BOOL, IMoniker** ppmkComposite) override {
    if (ppmkComposite) *ppmkComposite = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Enum(BOOL, IEnumMoniker** ppenumMoniker) override {
    if (!ppenumMoniker) return E_POINTER;
    *ppenumMoniker = nullptr;  // A simple moniker has no parts to enumerate.
    return S_OK;
  }

  // Two URL monikers are equal when they were made from the same text.
  HRESULT STDMETHODCALLTYPE IsEqual(IMoniker* pmkOtherMoniker) override {
    if (!pmkOtherMoniker) return E_INVALIDARG;
    DWORD kind = MKSYS_NONE;
    // The other moniker is reached only through its interface, so it need not be a UrlMoniker; one
    // of another kind is simply unequal.
    if (FAILED(pmkOtherMoniker->IsSystemMoniker(&kind)) || kind != MKSYS_URLMONIKER) return S_FALSE;
    LPOLESTR other = nullptr;
    if (FAILED(pmkOtherMoniker->GetDisplayName(nullptr, nullptr, &other)) || !other) return S_FALSE;
    bool same = url_ == other;
    CoTaskMemFree(other);
    return same ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Hash(DWORD* pdwHash) override {
    if (!pdwHash) return E_POINTER;
    DWORD hash = 2166136261u;  // FNV-1a over the characters.
    // Hashing the same text that IsEqual compares gives equal monikers equal hashes. The unsigned
    // product wraps on overflow.
    for (wchar_t c : url_) hash = (hash ^ static_cast<DWORD>(c)) * 16777619u;
    *pdwHash = hash;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsRunning(IBindCtx*, IMoniker*, IMoniker*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Inverse(IMoniker** ppmk) override {
    if (ppmk) *ppmk = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CommonPrefixWith(IMoniker*, IMoniker** ppmkPrefix) override {
    if (ppmkPrefix) *ppmkPrefix = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE RelativePathTo(IMoniker*, IMoniker** ppmkRelPath) override {
    if (ppmkRelPath) *ppmkRelPath = nullptr;
    return E_NOTIMPL;
  }

  // The text the moniker was created from, as a CoTaskMem string the caller frees.
  HRESULT STDMETHODCALLTYPE GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* ppszDisplayName) override {
    if (!ppszDisplayName) return E_POINTER;
    *ppszDisplayName = CopyToTaskMemory(url_);
    return *ppszDisplayName ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG* pchEaten,
                                             IMoniker** ppmkOut) override {
    if (pchEaten) *pchEaten = 0;
    if (ppmkOut) *ppmkOut = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE IsSystemMoniker(DWORD* pdwMksys) override {
    if (!pdwMksys) return E_POINTER;
    *pdwMksys = MKSYS_URLMONIKER;
    return S_OK;
  }

 private:
  friend UnknownObject;  // deletes the object on its last Release
  // Private, so outside code cannot delete the object or put it on the stack; Release is what ends
  // its life.
  ~UrlMoniker() = default;

  const std::wstring url_;
  const UrlLocation location_;
};

}  // namespace
}  // namespace orvik::platform

HRESULT CreateURLMoniker(IMoniker* pmkContext, LPCWSTR szURL, IMoniker** ppmk) {
  if (!ppmk) return E_INVALIDARG;
  *ppmk = nullptr;
  if (!szURL) return E_INVALIDARG;
  orvik::platform::UrlLocation location;
  // Only a name that cannot be parsed fails here. An "http:" name succeeds and yields a moniker
  // whose BindToStorage returns INET_E_UNKNOWN_PROTOCOL.
  HRESULT hr = orvik::platform::ParseUrlLocation(szURL, &location);
  if (FAILED(hr)) return hr;
  *ppmk = new orvik::platform::UrlMoniker(szURL, std::move(location));
  return S_OK;
}
