// What every companion module needs to serve its filter classes: the filter object form that
// holds the module's lock count while it lives, its class factory, and the two exported entry
// points. A module's module.cc declares its class table and expands ORVIK_MODULE_ENTRY_POINTS.
// Thread-safe.
#pragma once

#include <new>

#include "orvik/platform/kit/class_factory.h"
#include "orvik/platform/kit/module.h"
#include "orvik/platform/media/filter_interfaces.h"

namespace orvik::modules {

// A filter of class T that counts in this module's lock count from construction to destruction,
// so DllCanUnloadNow says S_FALSE while any filter of the module lives.
template <class T>
class ModuleObject final : public T {
 public:
  ModuleObject() { kit::GetModule().Lock(); }
  ~ModuleObject() override { kit::GetModule().Unlock(); }
};

// The class object of a filter class. Filters are not aggregatable. Its own references do not
// lock the module (the class table caches it until unload); LockServer does.
template <class T>
class FilterFactory final : public IClassFactory {
 public:
  static HRESULT CreateClassObject(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    auto* f = new (std::nothrow) FilterFactory<T>();
    if (f == nullptr) return E_OUTOFMEMORY;
    HRESULT hr = f->QueryInterface(riid, ppv);
    f->Release();
    return hr;
  }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  STDMETHODIMP_(ULONG) Release() override {
    LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }
  STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override {
    if (ppvObject == nullptr) return E_POINTER;
    *ppvObject = nullptr;
    if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
    auto* obj = new (std::nothrow) ModuleObject<T>();
    if (obj == nullptr) return E_OUTOFMEMORY;
    HRESULT hr = obj->QueryInterface(riid, ppvObject);
    obj->Release();  // the creator's reference; the query's is handed out
    return hr;
  }
  STDMETHODIMP LockServer(BOOL fLock) override {
    if (fLock) {
      kit::GetModule().Lock();
    } else {
      kit::GetModule().Unlock();
    }
    return S_OK;
  }

 private:
  FilterFactory() = default;
  ~FilterFactory() = default;
  LONG volatile refs_ = 1;
};

}  // namespace orvik::modules

#define ORVIK_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

// Defines DllGetClassObject and DllCanUnloadNow over the class table `entries` (an array of
// kit::ClassEntry).
#define ORVIK_MODULE_ENTRY_POINTS(entries)                                                     \
  namespace {                                                                                  \
  ::orvik::kit::ClassTable& ModuleClassTable() {                                               \
    static ::orvik::kit::ClassTable table{std::span<const ::orvik::kit::ClassEntry>(entries)}; \
    return table;                                                                              \
  }                                                                                            \
  }                                                                                            \
  ORVIK_MODULE_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {    \
    return ModuleClassTable().GetClassObject(rclsid, riid, ppv);                               \
  }                                                                                            \
  ORVIK_MODULE_EXPORT HRESULT DllCanUnloadNow() {                                              \
    return ::orvik::kit::GetModule().CanUnloadNow();                                           \
  }
