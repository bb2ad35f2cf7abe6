// A private registry for each test: ORVIK_REGISTRY points at a file in a fresh temporary
// directory, so no test ever touches the user's registry. Helpers read and write the raw file.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "orvik/platform/registry/registry.h"

namespace orvik::testing {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvik-reg-XXXXXX").string();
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

  std::string ReadFile(const std::string& path) const {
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
  static LONG Put(const wchar_t* path, const wchar_t* value) {
    return RegSetValueW(HKEY_CLASSES_ROOT, path, REG_SZ, value, 0);
  }
  static LONG PutNamed(const wchar_t* path, const wchar_t* name, const std::wstring& value) {
    HKEY key = nullptr;
    LONG err = RegCreateKeyExW(HKEY_CLASSES_ROOT, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (err != ERROR_SUCCESS) return err;
    err = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return err;
  }
  // The named value of a key as a string; "<missing>" or "<error N>" otherwise.
  static std::wstring Get(const wchar_t* path, const wchar_t* name = L"") {
    std::wstring out;
    LONG err = 0;
    if (orvik::platform::ReadRegistryString(path, name, &out, &err)) return out;
    return err == ERROR_FILE_NOT_FOUND ? L"<missing>" : L"<error " + std::to_wstring(err) + L">";
  }
  static bool Exists(const wchar_t* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }

  std::string dir_;
  std::string file_;
  int copies_ = 0;
};

}  // namespace orvik::testing
