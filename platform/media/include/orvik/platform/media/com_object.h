// The engine's reference-counting root and the QueryInterface helper its objects share.
// Reference counts are atomic; objects are deleted when the count reaches zero.
#pragma once

#include <atomic>

#include "orvik/platform/com/com_ptr.h"
#include "orvik/platform/com/unknown.h"

namespace orvik::media {

class MediaObject {
 public:
  MediaObject() = default;
  MediaObject(const MediaObject&) = delete;
  MediaObject& operator=(const MediaObject&) = delete;
  virtual ~MediaObject() = default;

  ULONG AddRefObject() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG ReleaseObject() {
    ULONG n = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n == 0) delete this;
    return n;
  }

 private:
  std::atomic<ULONG> refs_{1};  // the creator's reference
};

// Hands out `itf` (an interface pointer of the object, already cast) with a new reference.
inline HRESULT ReturnInterface(IUnknown* itf, void** ppv) {
  *ppv = itf;
  itf->AddRef();
  return S_OK;
}

// Copies a reference into an out parameter (adds a reference when non-null).
template <typename T>
HRESULT CopyOut(T* p, T** out) {
  if (!out) return E_POINTER;
  *out = p;
  if (p) p->AddRef();
  return S_OK;
}

}  // namespace orvik::media

// The IUnknown methods of a class deriving from MediaObject; the class defines
// `HRESULT QueryInterfaceImpl(REFIID, void**)` (ppv already checked for NULL and cleared).
#define ORVIK_MEDIA_IUNKNOWN                                      \
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { \
    if (!ppv) return E_POINTER;                                   \
    *ppv = nullptr;                                               \
    return QueryInterfaceImpl(riid, ppv);                         \
  }                                                               \
  STDMETHODIMP_(ULONG) AddRef() override {                        \
    return AddRefObject();                                        \
  }                                                               \
  STDMETHODIMP_(ULONG) Release() override {                       \
    return ReleaseObject();                                       \
  }
