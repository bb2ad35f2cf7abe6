// Shared pieces of the server tests: the component module loaded through the platform's loader
// with its four entry points. The private registry file per test is the shared TempRegistryTest.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "orvik/platform/registry/registry.h"
#include "orvik/platform/win32/modules.h"
#include "orvik/platform/win32/paths.h"
#include "orvik/test/temp_registry.h"
#include "server/dll_exports.h"

namespace orvik::test {

// The module as built, in drive form.
inline std::wstring ServerModulePath() {
  return orvik::platform::ToDrivePath(ORVIK_SERVER_MODULE);
}

// Loads the component module for one test and frees it at the end.
class ServerModule {
 public:
  ServerModule() { Load(); }
  ~ServerModule() { Unload(); }
  ServerModule(const ServerModule&) = delete;
  ServerModule& operator=(const ServerModule&) = delete;

  void Load() {
    handle_ = LoadLibraryExW(ServerModulePath().c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (handle_ == nullptr) return;
    Bind(&can_unload_now, "DllCanUnloadNow");
    Bind(&get_class_object, "DllGetClassObject");
    Bind(&register_server, "DllRegisterServer");
    Bind(&unregister_server, "DllUnregisterServer");
  }
  void Unload() {
    if (handle_ != nullptr) FreeLibrary(handle_);
    handle_ = nullptr;
  }
  bool ok() const {
    return handle_ != nullptr && can_unload_now && get_class_object && register_server && unregister_server;
  }
  HMODULE handle() const { return handle_; }

  DllCanUnloadNowProc can_unload_now = nullptr;
  DllGetClassObjectProc get_class_object = nullptr;
  DllRegisterServerProc register_server = nullptr;
  DllUnregisterServerProc unregister_server = nullptr;

 private:
  template <class F>
  void Bind(F* f, const char* name) {
    FARPROC proc = GetProcAddress(handle_, name);
    static_assert(sizeof *f == sizeof proc);
    std::memcpy(f, &proc, sizeof proc);
  }
  HMODULE handle_ = nullptr;
};

inline std::string Narrow(const std::wstring& s) {
  return orvik::platform::WideToUtf8(s);
}

}  // namespace orvik::test
