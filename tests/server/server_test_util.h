// Shared pieces of the server tests: a private registry file per test (ORVIK_REGISTRY), the
// component module loaded through the platform's loader with its four entry points, and small
// readers of registry keys and values.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "orvik/platform/registry/registry.h"
#include "orvik/platform/win32/modules.h"
#include "orvik/platform/win32/paths.h"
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

// A fresh registry file in a temporary directory for each test.
class TempRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvik-server-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    file_ = dir_ + "/registry";
    setenv("ORVIK_REGISTRY", file_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(dir_, ignored);
    unsetenv("ORVIK_REGISTRY");
  }

  std::string RegistryText() const {
    std::ifstream in(file_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void WriteRegistryText(const std::string& text) const {
    std::ofstream out(file_, std::ios::binary | std::ios::trunc);
    out << text;
  }

  // The default value of a key (created when missing).
  static LONG Put(const std::wstring& path, const std::wstring& value) {
    return RegSetValueW(HKEY_CLASSES_ROOT, path.c_str(), REG_SZ, value.c_str(), 0);
  }
  // A string value of a key; "<missing>" or "<error N>" when it cannot be read.
  static std::wstring Get(const std::wstring& path, const std::wstring& name = L"") {
    std::wstring out;
    LONG err = 0;
    if (orvik::platform::ReadRegistryString(path, name, &out, &err)) return out;
    return err == ERROR_FILE_NOT_FOUND ? L"<missing>" : L"<error " + std::to_wstring(err) + L">";
  }
  static bool Exists(const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }

  std::string dir_;
  std::string file_;
};

inline std::string Narrow(const std::wstring& s) {
  return orvik::platform::WideToUtf8(s);
}

}  // namespace orvik::test
