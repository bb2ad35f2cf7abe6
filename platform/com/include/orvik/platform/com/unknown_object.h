// The IUnknown of a simple COM object: one interface (with the interfaces it derives from), an
// interlocked reference count that starts at 1 for the creator, and deletion on the last
// Release. The platform's own objects (streams, monikers, bind contexts, class objects, type
// libraries, proxies and stubs), the public MediaBag and the host library's objects are built on
// it; objects with several separate interfaces or with aggregation use the kit's object root
// instead. Header-only. AddRef, Release and QueryInterface are thread-safe.
#pragma once

#include <atomic>

#include "orvik/platform/com/unknown.h"

namespace orvik::platform {

// Derived: the final class, deleted as itself (the interfaces have no virtual destructor).
// Interface: the one interface pointer handed out. Iids: every identifier besides IID_IUnknown
// that QueryInterface answers with that pointer (the interface's own and its bases').
template <typename Derived, typename Interface, const IID&... Iids>
class UnknownObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || (IsEqualIID(riid, Iids) || ...)) {
      *ppv = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  // The last Release sees every write other threads made before theirs (acquire-release).
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }

 protected:
  UnknownObject() = default;
  ~UnknownObject() = default;
  UnknownObject(const UnknownObject&) = delete;
  UnknownObject& operator=(const UnknownObject&) = delete;

 private:
  std::atomic<ULONG> refs_{1};
};

}  // namespace orvik::platform
