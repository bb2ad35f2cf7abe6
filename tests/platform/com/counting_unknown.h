// A fake IUnknown for reference tests: counts AddRef and Release calls and never deletes itself,
// so a test can assert exact counts after every owner is gone.
#pragma once

#include "orvik/platform/com/unknown.h"

namespace orvik::testing {

class CountingUnknown : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown)) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    ++add_refs;
    return static_cast<ULONG>(1 + add_refs - releases);
  }
  ULONG STDMETHODCALLTYPE Release() override {
    ++releases;
    return static_cast<ULONG>(1 + add_refs - releases);
  }
  // References held beyond the one the test itself owns.
  int outstanding() const { return add_refs - releases; }

  int add_refs = 0;
  int releases = 0;
};

}  // namespace orvik::testing
