/*
 * Loads a module from the build's directory, resolves its two COM exports and makes filters
 * through its class factory; a failed load or a missing export shows up only as ok() being false.
 */
#include "module_helpers.h"

#include "orvik/platform/media/events.h"

#ifndef ORVIK_MODULE_DIR
#error "ORVIK_MODULE_DIR names the directory the modules are built into"
#endif

namespace orvik::test {

std::wstring Wide(const std::string& s) {
  return std::wstring(s.begin(), s.end());
}

std::wstring ModuleDirectory() {
  return Wide(ORVIK_MODULE_DIR);
}

LoadedModule::LoadedModule(const wchar_t* file_name) {
  std::wstring path = ModuleDirectory() + L"/" + file_name;
  // The altered search path makes the loader look for the module's own dependencies in the
  // module's directory first; the flag needs an absolute path.
  handle_ = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!handle_) return;
  get_class_object_ =
      reinterpret_cast<DllGetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(handle_, "DllGetClassObject")));
  can_unload_now_ =
      reinterpret_cast<DllCanUnloadNowFn>(reinterpret_cast<void*>(GetProcAddress(handle_, "DllCanUnloadNow")));
}

LoadedModule::~LoadedModule() {
  if (handle_) FreeLibrary(handle_);
}

HRESULT LoadedModule::CreateFilter(REFCLSID clsid, IBaseFilter** out) const {
  *out = nullptr;
  // GetClassObject calls its pointer unchecked, so a module that did not load must stop here.
  if (!ok()) return E_FAIL;
  ComPtr<IClassFactory> factory;
  HRESULT hr = GetClassObject(clsid, IID_IClassFactory, factory.put_void());
  if (FAILED(hr)) return hr;
  return factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(out));
}

ComPtr<IPin> FindPin(IBaseFilter* filter, const wchar_t* id) {
  ComPtr<IPin> pin;
  if (filter) filter->FindPin(id, pin.put());
  return pin;
}

}  // namespace orvik::test
