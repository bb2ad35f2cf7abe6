// Helpers shared by the graph and end-to-end tests: a host manager that hands out a chosen
// renderer filter (or declines), and bag builders.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "orvik/host_interfaces.h"
#include "orvik/identifiers.h"
#include "orvik/media_bag.h"
#include "orvik/platform/com/com_ptr.h"
#include "orvik/platform/media/interfaces.h"
#include "orvik/properties.h"

namespace orvik::test {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// The host's manager. CreateRendererFilter hands out `renderer` (a new reference each time), or
// a new filter from `factory` for every call (as a host that makes one renderer per request), or,
// when neither is set, fails with `decline` so the graph falls back to its default renderer.
class TestManager final : public ICsManager {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_ICsManager)) return E_NOINTERFACE;
    *ppv = static_cast<ICsManager*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override { return --refs_; }
  STDMETHODIMP ManagerReserved1() override { return E_NOTIMPL; }
  STDMETHODIMP ManagerReserved2() override { return E_NOTIMPL; }
  STDMETHODIMP ManagerReserved3() override { return E_NOTIMPL; }
  STDMETHODIMP ManagerReserved4() override { return E_NOTIMPL; }
  STDMETHODIMP ManagerReserved5() override { return E_NOTIMPL; }
  STDMETHODIMP ManagerReserved6() override { return E_NOTIMPL; }
  STDMETHODIMP ManagerReserved7() override { return E_NOTIMPL; }
  STDMETHODIMP ManagerReserved8() override { return E_NOTIMPL; }
  STDMETHODIMP CreateRendererFilter(REFIID, IQuenCsMedia* pDestination, REFIID riidFilter, void** ppFilter) override {
    ++calls_;
    if (!ppFilter) return E_POINTER;
    *ppFilter = nullptr;
    std::lock_guard<std::mutex> g(lock_);
    last_destination_ = pDestination != nullptr;
    if (factory_) {
      ComPtr<IBaseFilter> made;
      const HRESULT hr = factory_(made.put());
      if (FAILED(hr)) return hr;
      return made->QueryInterface(riidFilter, ppFilter);
    }
    if (!renderer_) return decline_;
    return renderer_->QueryInterface(riidFilter, ppFilter);
  }

  void SetRenderer(IBaseFilter* renderer) {
    std::lock_guard<std::mutex> g(lock_);
    renderer_.assign(renderer);
  }
  void SetRendererFactory(std::function<HRESULT(IBaseFilter**)> factory) {
    std::lock_guard<std::mutex> g(lock_);
    factory_ = std::move(factory);
  }
  void SetDecline(HRESULT hr) { decline_ = hr; }
  int Calls() const { return calls_; }

 private:
  std::atomic<ULONG> refs_{1};
  std::atomic<int> calls_{0};
  std::mutex lock_;
  ComPtr<IBaseFilter> renderer_;
  std::function<HRESULT(IBaseFilter**)> factory_;
  HRESULT decline_ = E_FAIL;
  bool last_destination_ = false;
};

#pragma GCC diagnostic pop

inline std::wstring Wide(const std::string& s) {
  return std::wstring(s.begin(), s.end());
}

// A source bag naming `path`, with a cookie.
inline ComPtr<MediaBag> SourceBag(const std::wstring& path, const wchar_t* cookie = L"cookie") {
  ComPtr<MediaBag> bag = MediaBag::Create();
  bag->PutString(PROPID_PATH, path.c_str());
  if (cookie) bag->PutString(PROPID_COOKIE, cookie);
  return bag;
}

}  // namespace orvik::test
