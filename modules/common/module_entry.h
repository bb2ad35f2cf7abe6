// What every companion module needs to serve its filter classes: the filter object form that
// holds the module's lock count while it lives, its class factory (the kit's), and the two exported entry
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

}  // namespace orvik::modules

namespace orvik::kit {

// The kit's class factory makes a module's filters as ModuleObject<T>. Filters are not
// aggregatable.
template <class T>
struct CreatorFor<modules::ModuleObject<T>> {
  static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* obj = new (std::nothrow) modules::ModuleObject<T>();
    if (obj == nullptr) return E_OUTOFMEMORY;
    HRESULT hr = obj->QueryInterface(riid, ppv);
    obj->Release();  // the creator's reference; the query's is handed out
    return hr;
  }
};

}  // namespace orvik::kit

namespace orvik::modules {

// The class object of filter class T: the kit's, whose own references do not lock the module
// (the class table caches it until unload); LockServer does.
template <class T>
using FilterFactory = kit::ClassFactory<ModuleObject<T>>;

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
