// What the module tests share: loading a companion module by file name from the build's bin
// directory, creating its filter through DllGetClassObject, a graph with its control interfaces,
// and small pin and fixture helpers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvik/modules/module_ids.h"
#include "orvik/platform/com/runtime.h"
#include "orvik/platform/media/interfaces.h"
#include "orvik/platform/media/system_filters.h"
#include "orvik/platform/win32/modules.h"
#include "orvik/test/capture_renderer.h"
#include "orvik/test/test_graph.h"
#include "orvik/test/wave_fixture.h"

namespace orvik::test {

using DllGetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using DllCanUnloadNowFn = HRESULT (*)();

// One load reference on a module, dropped at destruction.
class LoadedModule {
 public:
  explicit LoadedModule(const wchar_t* file_name);
  ~LoadedModule();
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  bool ok() const { return handle_ != nullptr && get_class_object_ != nullptr && can_unload_now_ != nullptr; }
  HMODULE handle() const { return handle_; }
  HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** ppv) const { return get_class_object_(clsid, iid, ppv); }
  HRESULT CanUnloadNow() const { return can_unload_now_(); }
  // A new filter of `clsid` through the module's class object.
  HRESULT CreateFilter(REFCLSID clsid, IBaseFilter** out) const;

 private:
  HMODULE handle_ = nullptr;
  DllGetClassObjectFn get_class_object_ = nullptr;
  DllCanUnloadNowFn can_unload_now_ = nullptr;
};

// The directory the modules are built into (drive form not needed: an absolute path).
std::wstring ModuleDirectory();

// The shared test graph; WaitForEvent notes an EC_ERRORABORT in `error`.
using Graph = TestGraph;

ComPtr<IPin> FindPin(IBaseFilter* filter, const wchar_t* id);
std::wstring Wide(const std::string& s);

inline REFERENCE_TIME Seconds(double s) {
  return static_cast<REFERENCE_TIME>(s * 10000000.0);
}

}  // namespace orvik::test
