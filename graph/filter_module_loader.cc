// FilterModuleCache and the creation of companion filters from their modules.
#include "graph/filter_module_loader.h"

#include <cstring>
#include <cwchar>
#include <mutex>
#include <set>

#include "orvik/platform/com/iids.h"
#include "orvik/platform/win32/errors.h"
#include "orvik/platform/win32/modules.h"

namespace orvik::graph {
namespace {

typedef HRESULT (*DllGetClassObjectProc)(REFCLSID rclsid, REFIID riid, void** ppv);

// One load reference per entry, owned by the cache. The component's process-detach step frees the
// modules (ReleaseFilterModuleCache); the record itself goes with the component's static
// destructors, which run after that step.
struct FilterModuleCache {
  std::mutex mutex;
  std::set<HMODULE> modules;
};

FilterModuleCache& Cache() {
  static FilterModuleCache cache;
  return cache;
}

// Hands the call's own load reference to the cache when the cache has none for the module yet;
// otherwise drops it, so the cache's share of the load count stays one.
void KeepInCache(HMODULE module) {
  FilterModuleCache& cache = Cache();
  bool inserted;
  {
    std::lock_guard<std::mutex> guard(cache.mutex);
    inserted = cache.modules.insert(module).second;
  }
  if (!inserted) FreeLibrary(module);
}

}  // namespace

HMODULE ComponentModule() {
  return orvik::platform::ModuleFromAddress(reinterpret_cast<const void*>(&ComponentModule));
}

HRESULT CreateInstanceFromModule(HMODULE hOwner, LPCWSTR pszModuleName, REFCLSID rclsid, IUnknown* pUnkOuter,
                                 DWORD dwClsContext, REFIID riid, void** ppv) {
  if (pszModuleName == nullptr || ppv == nullptr) return E_POINTER;
  WCHAR path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(hOwner, path, MAX_PATH);
  // A length of MAX_PATH means the owner's path was cut short: no usable directory.
  if (length == 0 || length >= MAX_PATH) return E_FAIL;
  WCHAR* slash = std::wcsrchr(path, L'\\');
  const size_t directory = slash ? static_cast<size_t>(slash - path) + 1 : 0;
  const size_t name = std::wcslen(pszModuleName);
  if (directory + name + 1 > MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  std::wmemcpy(path + directory, pszModuleName, name + 1);
  return CreateInstanceFromFile(path, rclsid, pUnkOuter, dwClsContext, riid, ppv);
}

HRESULT CreateInstanceFromFile(LPCWSTR pszPath, REFCLSID rclsid, IUnknown* pUnkOuter, DWORD, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  HMODULE module = LoadLibraryExW(pszPath, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) return E_FAIL;

  // Until the creation has succeeded the call holds its own reference; a failure drops only that
  // one, so a module cached by an earlier success stays loaded for the objects made from it.
  FARPROC exported = GetProcAddress(module, "DllGetClassObject");
  DllGetClassObjectProc get_class_object = nullptr;
  static_assert(sizeof(exported) == sizeof(get_class_object));
  std::memcpy(&get_class_object, &exported, sizeof(exported));
  if (get_class_object == nullptr) {
    FreeLibrary(module);
    return E_FAIL;
  }
  IClassFactory* factory = nullptr;
  HRESULT hr = get_class_object(rclsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr) || factory == nullptr) {
    if (factory) factory->Release();
    FreeLibrary(module);
    return FAILED(hr) ? hr : E_FAIL;
  }
  hr = factory->CreateInstance(pUnkOuter, riid, ppv);
  factory->Release();
  if (FAILED(hr)) {
    *ppv = nullptr;
    FreeLibrary(module);
    return hr;
  }
  KeepInCache(module);
  return hr;
}

void ReleaseModule(HMODULE hModule) {
  FilterModuleCache& cache = Cache();
  {
    std::lock_guard<std::mutex> guard(cache.mutex);
    if (cache.modules.erase(hModule) == 0) return;
  }
  FreeLibrary(hModule);
}

void ReleaseAllModules() {
  FilterModuleCache& cache = Cache();
  std::set<HMODULE> modules;
  {
    std::lock_guard<std::mutex> guard(cache.mutex);
    modules.swap(cache.modules);
  }
  for (HMODULE module : modules) FreeLibrary(module);
}

void ReleaseFilterModuleCache() {
  ReleaseAllModules();
}

std::vector<HMODULE> CachedModules() {
  FilterModuleCache& cache = Cache();
  std::lock_guard<std::mutex> guard(cache.mutex);
  return std::vector<HMODULE>(cache.modules.begin(), cache.modules.end());
}

}  // namespace orvik::graph
