/*
 * Checks the mapping between drive-letter wide paths and native UTF-8 paths in both directions. A
 * test puts a drive table in ORVIK_DRIVES, has it reloaded, then compares ToNativePath or
 * ToDrivePath with an expected result. The setting and the table belong to the whole process, so
 * the fixture puts the default back after each test. The conversion tests at the end stand outside
 * the fixture and check how characters and undecodable bytes pass between the two encodings.
 */
#include "orvik/platform/win32/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace orvik::platform {
namespace {

// Sets ORVIK_DRIVES (or removes it for nullptr) for one test and restores the default after.
class Win32DriveTable : public ::testing::Test {
 protected:
  void UseDrives(const char* setting) {
    if (setting) {
      setenv("ORVIK_DRIVES", setting, 1);
    } else {
      unsetenv("ORVIK_DRIVES");
    }
    // Must come after the environment change, so that the table is built from the new setting.
    ReloadDriveTable();
  }
  void TearDown() override { UseDrives(nullptr); }
};

struct NativeCase {
  const char* drives;  // nullptr: the setting is not there
  const wchar_t* path;
  // Empty when the path has no native form.
  std::optional<std::string> native;
};

TEST_F(Win32DriveTable, MapsWidePathsToNativePaths) {
  // D is given in lower case and with a trailing slash, yet D:/a/b must give /media/d/a/b with no
  // doubled separator.
  const char* kTable = "C=/mnt/c;d=/media/d/;E=/mnt/c/music";
  // One valid entry is enough to drop the default Z. A setting without any falls back to it, so
  // Z:\f still gives /f.
  const NativeCase cases[] = {
      {nullptr, L"Z:\\opt\\orvik\\a.mp3", "/opt/orvik/a.mp3"},
      {nullptr, L"z:\\opt", "/opt"},
      {nullptr, L"Z:\\", "/"},
      {nullptr, L"Z:", "/"},
      {nullptr, L"C:\\music\\a.mp3", std::nullopt},  // only Z is mapped by default
      {nullptr, L"/usr/share/x.wav", "/usr/share/x.wav"},
      {nullptr, L"\\usr\\share\\x.wav", "/usr/share/x.wav"},
      {nullptr, L"\\\\?\\Z:\\long\\form", "/long/form"},
      {nullptr, L"", std::nullopt},
      {kTable, L"C:\\music\\a.mp3", "/mnt/c/music/a.mp3"},
      {kTable, L"c:\\x", "/mnt/c/x"},
      {kTable, L"D:\\", "/media/d"},
      {kTable, L"D:/a/b", "/media/d/a/b"},
      {kTable, L"E:\\b.mp3", "/mnt/c/music/b.mp3"},
      {kTable, L"Z:\\opt", std::nullopt},  // a table of its own replaces the default
      {kTable, L"Q:\\x", std::nullopt},
      {kTable, L"/tmp/x", "/tmp/x"},
      // Malformed entries are skipped, the good ones kept; the later of two entries wins.
      {"bogus;1=/x;C=relative;C=/first;C=/ok//", L"C:\\f", "/ok/f"},
      {"no-valid-entry", L"Z:\\f", "/f"},
  };
  for (const NativeCase& c : cases) {
    UseDrives(c.drives);
    EXPECT_EQ(ToNativePath(c.path), c.native)
        << "drives " << (c.drives ? c.drives : "(unset)") << " path " << WideToUtf8(c.path);
  }
}

// The NUL is appended by hand because a literal passed as a C string would end there. File calls
// stop at a NUL too, so such a path would name /a instead.
TEST_F(Win32DriveTable, PathWithEmbeddedNulHasNoNativeForm) {
  std::wstring path = L"Z:\\a";
  path.push_back(L'\0');
  path += L"b";
  EXPECT_EQ(ToNativePath(path), std::nullopt);
}

struct DriveCase {
  const char* drives;
  const char* native;
  const wchar_t* drive_form;
};

TEST_F(Win32DriveTable, MapsNativePathsToDriveFormByLongestRoot) {
  const char* kTable = "C=/mnt/c;D=/media/d;E=/mnt/c/music";
  const DriveCase cases[] = {
      {nullptr, "/opt/orvik/bin/OrvikDsPlay.so", L"Z:\\opt\\orvik\\bin\\OrvikDsPlay.so"},
      {nullptr, "/", L"Z:\\"},
      {kTable, "/mnt/c/x/y.mp3", L"C:\\x\\y.mp3"},
      {kTable, "/mnt/c/music/y.mp3", L"E:\\y.mp3"},
      {kTable, "/mnt/c", L"C:\\"},
      {kTable, "/media/d/a", L"D:\\a"},
      // "/mnt/cx" is not inside "/mnt/c"; with no mapping the path keeps backslash separators.
      {kTable, "/mnt/cx/y", L"\\mnt\\cx\\y"},
      {"C=/mnt/c;Z=/", "/mnt/c/a", L"C:\\a"},
      {"C=/mnt/c;Z=/", "/etc/a", L"Z:\\etc\\a"},
  };
  for (const DriveCase& c : cases) {
    UseDrives(c.drives);
    EXPECT_EQ(ToDrivePath(c.native), c.drive_form) << c.native;
  }
}

// No drive covers /etc/passwd in this table. It becomes \etc\passwd, and the leading backslash
// leads back to the native root.
TEST_F(Win32DriveTable, DriveFormRoundTripsThroughNativeForm) {
  UseDrives("C=/mnt/c;E=/mnt/c/music");
  for (const char* native : {"/mnt/c/a/b.mp3", "/mnt/c/music/x/y.wav", "/etc/passwd"}) {
    EXPECT_EQ(ToNativePath(ToDrivePath(native)), std::string(native));
  }
}

TEST_F(Win32DriveTable, RelativePathsResolveAgainstTheCurrentDirectory) {
  char old_cwd[4096];
  ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(chdir("/tmp"), 0);
  std::string cwd(4096, '\0');
  // Read back instead of assuming "/tmp", which may be a symbolic link to another directory.
  ASSERT_NE(getcwd(cwd.data(), cwd.size()), nullptr);
  cwd.resize(cwd.find('\0'));
  EXPECT_EQ(ToNativePath(L"a\\b.txt"), cwd + "/a/b.txt");
  EXPECT_EQ(ToNativePath(L"Z:rel"), std::string("/rel"));  // drive-relative: from the drive's root
  EXPECT_EQ(ToDrivePath("x.mp3"), ToDrivePath(cwd + "/x.mp3"));
  ASSERT_EQ(chdir(old_cwd), 0);
}

// The three non-ASCII characters take two, three and four bytes in UTF-8, so each multi-byte
// length is covered.
TEST(Win32Utf8Conversion, NonAsciiNamesReachTheFileSystemAsUtf8) {
  const std::wstring wide = L"Z:\\m\\caf\u00e9 \u266b \U0001F3B5.mp3";
  unsetenv("ORVIK_DRIVES");
  ReloadDriveTable();
  EXPECT_EQ(ToNativePath(wide), std::string("/m/caf\xc3\xa9 \xe2\x99\xab \xf0\x9f\x8e\xb5.mp3"));
  EXPECT_EQ(Utf8ToWide("caf\xc3\xa9 \xf0\x9f\x8e\xb5"), L"caf\u00e9 \U0001F3B5");
  EXPECT_EQ(ToDrivePath("/m/\xc3\xa9"), L"Z:\\m\\\u00e9");
}

// Native file names may hold bytes that are not UTF-8, so these must come back unchanged. The pair
// c0 af carries the bits of '/', and decoding it as one would add a path component.
TEST(Win32Utf8Conversion, InvalidBytesSurviveARoundTripAndNeverDecodeToSeparators) {
  // A stray continuation byte, a truncated sequence, an overlong '/', an encoded surrogate.
  for (std::string bytes : {std::string("a\x80z"), std::string("\xe2\x99"), std::string("x\xc0\xafy"),
                            std::string("\xed\xa0\x80"), std::string("\xff\xfe")}) {
    std::wstring wide = Utf8ToWide(bytes);
    EXPECT_EQ(wide.find(L'/'), std::wstring::npos) << bytes;
    EXPECT_EQ(WideToUtf8(wide), bytes);
  }
}

TEST(Win32Utf8Conversion, UnencodableWideCharactersBecomeReplacementCharacters) {
  std::wstring wide = {L'a', static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000), L'b'};
  // 0xD800 is a lone surrogate and 0x110000 is one past the last code point; each becomes U+FFFD,
  // the bytes ef bf bd. The literal is split because a 'b' right after \xbd would be read as
  // another hex digit.
  EXPECT_EQ(WideToUtf8(wide),
            "a\xef\xbf\xbd\xef\xbf\xbd"
            "b");
}

}  // namespace
}  // namespace orvik::platform
