// A private registry for each test: ORVIK_REGISTRY points at the file "registry" in a fresh
// temporary directory, so no test ever touches the user's registry. Helpers read and write the
// raw file and the keys below HKEY_CLASSES_ROOT.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "orvik/platform/registry/registry.h"
#include "orvik/test/temp_dir.h"

namespace orvik::test {

class TempRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.emplace("orvik-registry");
    ASSERT_TRUE(tmp_->ok());
    dir_ = tmp_->path();
    file_ = dir_ + "/registry";
    setenv("ORVIK_REGISTRY", file_.c_str(), 1);
  }
  void TearDown() override {
    tmp_.reset();
    unsetenv("ORVIK_REGISTRY");
  }

  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string RegistryText() const { return ReadFile(file_); }
  void WriteRegistryText(const std::string& text) const {
    std::ofstream out(file_, std::ios::binary | std::ios::trunc);
    out << text;
  }
  // Points ORVIK_REGISTRY at a copy of the file, so the next call parses it afresh.
  void ReloadFromCopy() {
    std::string copy = dir_ + "/copy" + std::to_string(++copies_);
    std::filesystem::copy_file(file_, copy);
    file_ = copy;
    setenv("ORVIK_REGISTRY", file_.c_str(), 1);
  }

  // Sets the default value of a key below HKEY_CLASSES_ROOT, creating it.
  static LONG Put(const std::wstring& path, const std::wstring& value) {
    return RegSetValueW(HKEY_CLASSES_ROOT, path.c_str(), REG_SZ, value.c_str(), 0);
  }
  // Sets a named string value of a key, creating the key.
  static LONG PutNamed(const std::wstring& path, const std::wstring& name, const std::wstring& value) {
    HKEY key = nullptr;
    LONG err = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (err != ERROR_SUCCESS) return err;
    err = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return err;
  }
  // A string value of a key (the default one unless named); "<missing>" or "<error N>" when it
  // cannot be read.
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

  std::string dir_;   // the temporary directory
  std::string file_;  // the registry file ORVIK_REGISTRY names (a copy after ReloadFromCopy)
  int copies_ = 0;

 private:
  std::optional<TempDir> tmp_;
};

}  // namespace orvik::test
