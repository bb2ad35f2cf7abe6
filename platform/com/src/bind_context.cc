// Bind contexts: bind options, objects kept alive for the length of a bind operation, and named
// object parameters. One mutex guards the state; references are released only after the lock is
// dropped, since a final Release may call back into this context.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "orvik/platform/com/moniker.h"
#include "orvik/platform/com/unknown_object.h"

namespace orvik::platform {
namespace {

class BindContext final : public UnknownObject<BindContext, IBindCtx, IID_IBindCtx> {
 public:
  BindContext() { options_ = {sizeof(BIND_OPTS), 0, STGM_READWRITE, 0}; }

  HRESULT STDMETHODCALLTYPE RegisterObjectBound(IUnknown* punk) override {
    if (!punk) return E_INVALIDARG;
    punk->AddRef();
    std::lock_guard<std::mutex> lock(mutex_);
    bound_.push_back(punk);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RevokeObjectBound(IUnknown* punk) override {
    if (!punk) return E_INVALIDARG;
    IUnknown* found = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto it = bound_.begin(); it != bound_.end(); ++it) {
        if (*it == punk) {
          found = *it;
          bound_.erase(it);
          break;
        }
      }
    }
    if (!found) return MK_E_NOTBOUND;
    found->Release();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ReleaseBoundObjects() override {
    std::vector<IUnknown*> bound;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      bound.swap(bound_);
    }
    for (IUnknown* unknown : bound) unknown->Release();
    return S_OK;
  }

  // Only the BIND_OPTS fields are kept; a larger record's extra fields are neither read nor
  // written.
  HRESULT STDMETHODCALLTYPE SetBindOptions(BIND_OPTS* pbindopts) override {
    if (!pbindopts || pbindopts->cbStruct < sizeof(BIND_OPTS)) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(mutex_);
    options_.grfFlags = pbindopts->grfFlags;
    options_.grfMode = pbindopts->grfMode;
    options_.dwTickCountDeadline = pbindopts->dwTickCountDeadline;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBindOptions(BIND_OPTS* pbindopts) override {
    if (!pbindopts || pbindopts->cbStruct < sizeof(BIND_OPTS)) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(mutex_);
    pbindopts->grfFlags = options_.grfFlags;
    pbindopts->grfMode = options_.grfMode;
    pbindopts->dwTickCountDeadline = options_.dwTickCountDeadline;
    return S_OK;
  }

  // There is no running object table in this layer.
  HRESULT STDMETHODCALLTYPE GetRunningObjectTable(IRunningObjectTable** pprot) override {
    if (!pprot) return E_INVALIDARG;
    *pprot = nullptr;
    return E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE RegisterObjectParam(LPOLESTR pszKey, IUnknown* punk) override {
    if (!pszKey || !punk) return E_INVALIDARG;
    punk->AddRef();
    IUnknown* replaced = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      IUnknown*& slot = params_[pszKey];
      replaced = std::exchange(slot, punk);
    }
    if (replaced) replaced->Release();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetObjectParam(LPOLESTR pszKey, IUnknown** ppunk) override {
    if (!ppunk) return E_POINTER;
    *ppunk = nullptr;
    if (!pszKey) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = params_.find(pszKey);
    if (it == params_.end()) return E_FAIL;
    it->second->AddRef();  // AddRef only, never a final Release, so safe under the lock.
    *ppunk = it->second;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumObjectParam(IEnumString** ppenum) override {
    if (!ppenum) return E_POINTER;
    *ppenum = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE RevokeObjectParam(LPOLESTR pszKey) override {
    if (!pszKey) return E_INVALIDARG;
    IUnknown* removed = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = params_.find(pszKey);
      if (it == params_.end()) return S_FALSE;
      removed = it->second;
      params_.erase(it);
    }
    removed->Release();
    return S_OK;
  }

 private:
  friend UnknownObject;  // deletes the object on its last Release
  ~BindContext() {
    for (IUnknown* unknown : bound_) unknown->Release();
    for (auto& [key, unknown] : params_) unknown->Release();
  }

  std::mutex mutex_;
  BIND_OPTS options_;                         // Guarded by mutex_.
  std::vector<IUnknown*> bound_;              // Guarded by mutex_; one reference each.
  std::map<std::wstring, IUnknown*> params_;  // Guarded by mutex_; one reference each.
};

}  // namespace
}  // namespace orvik::platform

HRESULT CreateBindCtx(DWORD reserved, IBindCtx** ppbc) {
  if (!ppbc) return E_INVALIDARG;
  *ppbc = nullptr;
  if (reserved != 0) return E_INVALIDARG;
  *ppbc = new orvik::platform::BindContext;
  return S_OK;
}
