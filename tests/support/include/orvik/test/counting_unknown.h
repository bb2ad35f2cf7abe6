// A fake IUnknown for reference tests: answers only IUnknown, counts AddRef and Release calls and
// never deletes itself (a stack object of its test), so a test can assert exact counts after
// every owner is gone; an optional hook runs when the count reaches zero. As the outer object of
// an aggregate it can hand every other interface to its inner object (DelegateTo). The counters
// are atomic, so any thread may take and drop references.
#pragma once

#include <atomic>
#include <functional>

#include "orvik/platform/com/unknown.h"

namespace orvik::test {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

class CountingUnknown : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    ++queries_;
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown)) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    IUnknown* inner = inner_;
    return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    ++add_refs_;
    return static_cast<ULONG>(++refs_);
  }
  ULONG STDMETHODCALLTYPE Release() override {
    ++releases_;
    const LONG left = --refs_;
    if (left == 0 && on_final_release_) on_final_release_();
    return static_cast<ULONG>(left);
  }

  // Runs inside the Release that drops the count to zero. Set it before sharing the object.
  void SetFinalReleaseHook(std::function<void()> hook) { on_final_release_ = std::move(hook); }
  // Answers every interface but IUnknown with `inner`'s (null: none); holds no reference to it.
  void DelegateTo(IUnknown* inner) { inner_ = inner; }

  // QueryInterface calls, whatever they asked for.
  int Queries() const { return queries_; }
  int AddRefs() const { return add_refs_; }
  int Releases() const { return releases_; }
  // References held beyond the one the test itself owns.
  int Outstanding() const { return add_refs_ - releases_; }
  // All references, the test's own included (1 to begin with).
  LONG References() const { return refs_; }

 private:
  std::atomic<LONG> refs_{1};
  std::atomic<int> add_refs_{0};
  std::atomic<int> releases_{0};
  std::atomic<int> queries_{0};
  std::function<void()> on_final_release_;
  std::atomic<IUnknown*> inner_{nullptr};  // not a reference: the aggregate's inner object
};

#pragma GCC diagnostic pop

}  // namespace orvik::test
