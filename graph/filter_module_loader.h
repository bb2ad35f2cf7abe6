// The filter module loader: creates companion filters from modules named by file name in the
// component's own directory, as CoCreateInstance would from a registered server, and keeps every
// module it has loaded in one process-wide cache until the component is unloaded.
//
// Thread-safe: every player of the process may call it from its own thread at once. One mutex
// guards the cache; it is never held while a module's code runs (DllGetClassObject,
// CreateInstance), so a filter's constructor may itself create filters through the loader.
// Each creation keeps a load reference of its own for the whole call, so a failing creation on
// one thread never unloads a module another thread is creating from.
#pragma once

#include <vector>

#include "orvik/platform/com/unknown.h"
#include "orvik/platform/win32/types.h"

namespace orvik::graph {

// The module that contains the component's code: OrvikDsPlay.so in the product, the test program
// in unit tests. Companion modules are looked for in its directory.
HMODULE ComponentModule();

// Loads `pszModuleName` (a bare file name) from the directory of `hOwner` and creates `rclsid`
// from it. `dwClsContext` is not consulted. On success *ppv holds one reference for the caller.
// E_FAIL when the owner's path cannot be obtained or the module cannot be loaded;
// HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE) when directory and name do not fit MAX_PATH.
HRESULT CreateInstanceFromModule(HMODULE hOwner, LPCWSTR pszModuleName, REFCLSID rclsid, IUnknown* pUnkOuter,
                                 DWORD dwClsContext, REFIID riid, void** ppv);

// The same from a full module path.
HRESULT CreateInstanceFromFile(LPCWSTR pszPath, REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid,
                               void** ppv);

// Drops the cache's reference to `hModule` and forgets it; a handle not in the cache is ignored.
void ReleaseModule(HMODULE hModule);
// Drops every cached module once and empties the cache (the component's process-detach duty).
void ReleaseAllModules();
// The server's name for ReleaseAllModules.
void ReleaseFilterModuleCache();

// The cached handles, in the cache's order (for tests and diagnostics).
std::vector<HMODULE> CachedModules();

}  // namespace orvik::graph
