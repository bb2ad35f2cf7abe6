// The host's manager (ICsManager) as tests and test hosts play it: CreateRendererFilter hands out
// a chosen renderer filter, or a new one from a factory, or declines so the graph falls back to
// its default renderer. Header-only, so a separate host program can use it without the media
// engine or GoogleTest.
//
// Any thread may call it; `lock_` guards the renderer and the factory, the counters are atomic.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "orvik/host_interfaces.h"
#include "orvik/identifiers.h"
#include "orvik/platform/com/com_ptr.h"
#include "orvik/platform/media/interfaces.h"

namespace orvik::test {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// A stack object of its test: AddRef and Release count (References() is the count, 1 to begin
// with) but never destroy. CreateRendererFilter hands out `renderer` (a new reference each time),
// or a new filter from `factory` for every call (as a host that makes one renderer per request),
// or, when neither is set, fails with `decline` (E_FAIL unless set). The eight reserved methods
// answer E_NOTIMPL; the player never calls them.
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
  STDMETHODIMP CreateRendererFilter(REFIID, IQuenCsMedia*, REFIID riidFilter, void** ppFilter) override {
    ++calls_;
    if (!ppFilter) return E_POINTER;
    *ppFilter = nullptr;
    std::lock_guard<std::mutex> g(lock_);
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
  // CreateRendererFilter calls so far.
  int Calls() const { return calls_; }
  // References held: 1 (the test's own) plus what others took and have not released.
  LONG References() const { return static_cast<LONG>(refs_.load()); }

 private:
  std::atomic<ULONG> refs_{1};
  std::atomic<int> calls_{0};
  std::mutex lock_;
  ComPtr<IBaseFilter> renderer_;
  std::function<HRESULT(IBaseFilter**)> factory_;
  std::atomic<HRESULT> decline_{E_FAIL};
};

#pragma GCC diagnostic pop

}  // namespace orvik::test
