// The platform's one table of status-code names, as the component's, the media engine's and the
// registering tool's name helpers use it.
#include "orvik/platform/win32/status_names.h"

#include <gtest/gtest.h>

namespace orvik::platform {
namespace {

TEST(PlatformStatusNames, NamesGenericAndWrappedWin32CodesAndNothingElse) {
  struct Case {
    HRESULT hr;
    const char* name;
  };
  const Case cases[] = {
      {S_OK, "S_OK"},
      {E_POINTER, "E_POINTER"},
      {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG"},
      {TYPE_E_CANTLOADLIBRARY, "TYPE_E_CANTLOADLIBRARY"},
      // The generic name wins over the wrapped Win32 code it equals.
      {HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), "E_ACCESSDENIED"},
      {HRESULT_FROM_WIN32(ERROR_BADDB), "HRESULT_FROM_WIN32(ERROR_BADDB)"},
      {HRESULT_FROM_WIN32(1168u), "HRESULT_FROM_WIN32(ERROR_NOT_FOUND)"},
      {HRESULT_FROM_WIN32(0xFFFEu), ""},  // a Win32 code the table does not hold
      {SELFREG_E_TYPELIB, ""},            // shared by two families: the caller names it
      {OrvikHr(0x00070002u), ""},         // a success code in the Win32 facility wraps nothing
      {OrvikHr(0x8004ABCDu), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(StatusName(c.hr), c.name) << std::hex << c.hr;

  ASSERT_NE(FindWin32ErrorEntry(ERROR_WRITE_PROTECT), nullptr);
  EXPECT_STREQ(FindWin32ErrorEntry(ERROR_WRITE_PROTECT)->name, "ERROR_WRITE_PROTECT");
  EXPECT_EQ(FindWin32ErrorEntry(0xFFFEu), nullptr);
}

}  // namespace
}  // namespace orvik::platform
