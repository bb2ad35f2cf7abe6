// Module resources: found by type and number or name in the module's own table, with their exact
// bytes, and the Win32 errors when they are not there.
#include "orvik/platform/registry/resources.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "orvik/platform/win32/errors.h"
#include "orvik/platform/win32/modules.h"
#include "orvik/platform/win32/paths.h"

namespace orvik::testing {
namespace {

// Reads in binary mode so that the comparison is byte for byte. A file that cannot be opened
// yields an empty string, not an error.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Loads the test module afresh for each test and keeps it loaded until TearDown, so the HRSRC
// handles found in a test stay usable throughout its body.
class Resources : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryExW(orvik::platform::Utf8ToWide(REGISTRY_TEST_MODULE).c_str(), nullptr,
                             LOAD_WITH_ALTERED_SEARCH_PATH);
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override { FreeLibrary(module_); }

  // Copies the data by its recorded size, so zero bytes inside it are kept and an empty resource
  // becomes an empty string.
  std::string Bytes(HRSRC res) const {
    const void* data = LockResource(LoadResource(module_, res));
    return std::string(static_cast<const char*>(data), SizeofResource(module_, res));
  }

  HMODULE module_ = nullptr;
};

TEST_F(Resources, FindsResourcesByTypeAndNumberOrNameWithTheirBytes) {
  const std::string script = FileBytes(std::string(REGISTRY_FIXTURES) + "/script.rgs");
  // Names and types come either as text or as a number packed into the pointer by
  // MAKEINTRESOURCEW. The text "#101" must find the same resource as the number 101.
  struct Case {
    const char* what;
    LPCWSTR name;
    LPCWSTR type;
    std::string expected;
  } cases[] = {
      {"number", MAKEINTRESOURCEW(101), L"REGISTRY", script},
      {"number as text, type in other case", L"#101", L"registry", script},
      {"name", L"Greeting", L"CUSTOM", "hello resources\n"},
      {"name in other case", L"GREETING", L"Custom", "hello resources\n"},
      {"numbered type, empty file", MAKEINTRESOURCEW(7), MAKEINTRESOURCEW(10), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HRSRC res = FindResourceW(module_, c.name, c.type);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(Bytes(res), c.expected);
  }
  // The type library resource holds a library (its magic), built at build time.
  HRSRC tlb = FindResourceW(module_, MAKEINTRESOURCEW(1), L"TYPELIB");
  ASSERT_NE(tlb, nullptr);
  // Only the first four bytes are compared, since the rest depends on the library that was built.
  EXPECT_EQ(Bytes(tlb).substr(0, 4), "OTLB");
}

TEST_F(Resources, MissingResourcesSetTheirError) {
  HMODULE bare =
      LoadLibraryExW(orvik::platform::Utf8ToWide(REGISTRY_BARE_MODULE).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  ASSERT_NE(bare, nullptr);
  // The expected error tells how far the lookup got: no table at all, a table without the type, or
  // the type without the name. So 102 under REGISTRY is a missing name, but 101 under REGISTRYX is
  // a missing type.
  struct Case {
    const char* what;
    HMODULE module;
    LPCWSTR name;
    LPCWSTR type;
    DWORD error;
  } cases[] = {
      {"unknown number", module_, MAKEINTRESOURCEW(102), L"REGISTRY", ERROR_RESOURCE_NAME_NOT_FOUND},
      {"unknown name", module_, L"Greet", L"CUSTOM", ERROR_RESOURCE_NAME_NOT_FOUND},
      {"name is not a prefix match", module_, L"GreetingX", L"CUSTOM", ERROR_RESOURCE_NAME_NOT_FOUND},
      {"unknown type", module_, MAKEINTRESOURCEW(101), L"REGISTRYX", ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"module without a table", bare, MAKEINTRESOURCEW(101), L"REGISTRY", ERROR_RESOURCE_DATA_NOT_FOUND},
      {"the program has none", nullptr, MAKEINTRESOURCEW(101), L"REGISTRY", ERROR_RESOURCE_DATA_NOT_FOUND},
      {"NULL name", module_, nullptr, L"REGISTRY", ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Neighbouring rows expect the same code, so one left over from the row before could pass for
    // this row's result.
    SetLastError(0);
    EXPECT_EQ(FindResourceW(c.module, c.name, c.type), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // The null handle of a failed search can be passed on: it gives no data and size 0.
  EXPECT_EQ(LoadResource(module_, nullptr), nullptr);
  EXPECT_EQ(SizeofResource(module_, nullptr), 0u);
  FreeLibrary(bare);
}

}  // namespace
}  // namespace orvik::testing
