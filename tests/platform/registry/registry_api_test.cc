// The Reg...W calls: results and errors, value sizes, names compared without case, handles of
// deleted keys, and the text the file keeps.
#include <cstring>
#include <functional>
#include <vector>

#include "orvik/test/temp_registry.h"

namespace orvik::testing {
namespace {

using RegApi = test::TempRegistryTest;

const BYTE* Bytes(const wchar_t* s) {
  return reinterpret_cast<const BYTE*>(s);
}
// Value sizes are in bytes and include the closing zero: "Both" gives 5 * sizeof(wchar_t).
DWORD ByteSize(const wchar_t* s) {
  return static_cast<DWORD>((wcslen(s) + 1) * sizeof(wchar_t));
}

TEST_F(RegApi, CreateReportsDispositionAndOpenFindsKeysWhateverTheCase) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  // Creates the missing parents on the way, so one call makes CLSID, {ABC} and InprocServer32. The
  // second create below finds {ABC} already there.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{ABC}\\InprocServer32", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  ASSERT_EQ(RegSetValueExW(key, L"ThreadingModel", 0, REG_SZ, Bytes(L"Both"), ByteSize(L"Both")), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  ASSERT_EQ(
      RegCreateKeyExW(HKEY_CLASSES_ROOT, L"clsid\\{abc}", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition),
      ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  HKEY sub = nullptr;
  // Opens relative to a handle that was itself obtained through a lower-case path.
  ASSERT_EQ(RegOpenKeyExW(key, L"INPROCSERVER32", 0, KEY_READ, &sub), ERROR_SUCCESS);
  EXPECT_EQ(Get(L"CLSID\\{ABC}\\InprocServer32", L"threadingmodel"), L"Both");

  // Enumeration keeps the case the key was created with.
  wchar_t name[64];
  // Goes in as the buffer's room in characters, with the closing zero, and comes back as the
  // name's length without it: 14 for InprocServer32.
  DWORD chars = 64;
  ASSERT_EQ(RegEnumKeyExW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, L"InprocServer32");
  EXPECT_EQ(chars, 14u);
  RegCloseKey(sub);
  RegCloseKey(key);
}

TEST_F(RegApi, CallsAnswerWin32ErrorsForBadArguments) {
  // Gives Present exactly one subkey. The rows on deleting a key with subkeys and on enumeration
  // count on it.
  ASSERT_EQ(Put(L"Present\\Child", L"x"), ERROR_SUCCESS);
  HKEY present = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Present", 0, KEY_ALL_ACCESS, &present), ERROR_SUCCESS);
  HKEY out = nullptr;
  DWORD size = 4;
  BYTE buf[4];
  // A made-up value that no call here returned as a handle.
  const HKEY bogus = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x12345678));
  // The calls run in table order in the loop below and share the key and the result variables. The
  // refused deletions must change nothing: the later enumeration rows still expect Child at index
  // 0 and nothing at index 1.
  struct Case {
    const char* what;
    std::function<LONG()> call;
    LONG expected;
  } cases[] = {
      {"open missing key", [&] { return RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Nope", 0, KEY_READ, &out); },
       ERROR_FILE_NOT_FOUND},
      {"open with NULL result", [&] { return RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Present", 0, KEY_READ, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"open below unknown handle", [&] { return RegOpenKeyExW(bogus, L"Present", 0, KEY_READ, &out); },
       ERROR_INVALID_HANDLE},
      {"open below another root", [&] { return RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_READ, &out); },
       ERROR_INVALID_HANDLE},
      {"create below another root",
       [&] { return RegCreateKeyExW(HKEY_CURRENT_USER, L"X", 0, nullptr, 0, 0, nullptr, &out, nullptr); },
       ERROR_INVALID_HANDLE},
      {"create with empty component",
       [&] { return RegCreateKeyExW(HKEY_CLASSES_ROOT, L"A\\\\B", 0, nullptr, 0, 0, nullptr, &out, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"create with over-long name",
       [&] {
         // One character over the 255 that a key name may have.
         std::wstring longname(256, L'k');
         return RegCreateKeyExW(HKEY_CLASSES_ROOT, longname.c_str(), 0, nullptr, 0, 0, nullptr, &out, nullptr);
       },
       ERROR_INVALID_PARAMETER},
      {"close unknown handle", [&] { return RegCloseKey(bogus); }, ERROR_INVALID_HANDLE},
      {"query missing value", [&] { return RegQueryValueExW(present, L"Nope", nullptr, nullptr, buf, &size); },
       ERROR_FILE_NOT_FOUND},
      {"query data without size", [&] { return RegQueryValueExW(present, L"", nullptr, nullptr, buf, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"dword of wrong size",
       [&] {
         // The value itself is fine; the 2 passed as its size is wrong, since a REG_DWORD takes
         // exactly 4 bytes.
         DWORD v = 1;
         return RegSetValueExW(present, L"D", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 2);
       },
       ERROR_INVALID_PARAMETER},
      {"delete missing value", [&] { return RegDeleteValueW(present, L"Nope"); }, ERROR_FILE_NOT_FOUND},
      {"delete missing key", [&] { return RegDeleteKeyW(HKEY_CLASSES_ROOT, L"Nope"); }, ERROR_FILE_NOT_FOUND},
      {"delete key with subkeys", [&] { return RegDeleteKeyW(HKEY_CLASSES_ROOT, L"Present"); }, ERROR_ACCESS_DENIED},
      {"delete the root", [&] { return RegDeleteKeyW(HKEY_CLASSES_ROOT, L""); }, ERROR_ACCESS_DENIED},
      {"delete tree of missing key", [&] { return RegDeleteTreeW(HKEY_CLASSES_ROOT, L"Nope"); }, ERROR_FILE_NOT_FOUND},
      {"empty the whole root", [&] { return RegDeleteTreeW(HKEY_CLASSES_ROOT, nullptr); }, ERROR_ACCESS_DENIED},
      {"enumerate past the end",
       [&] {
         // Child is at index 0 and is the only subkey, so index 1 is the first one past the end.
         wchar_t name[8];
         DWORD chars = 8;
         return RegEnumKeyExW(present, 1, name, &chars, nullptr, nullptr, nullptr, nullptr);
       },
       ERROR_NO_MORE_ITEMS},
      {"enumerate into small buffer",
       [&] {
         wchar_t name[5];
         DWORD chars = 5;  // "Child" needs 6 with its zero
         return RegEnumKeyExW(present, 0, name, &chars, nullptr, nullptr, nullptr, nullptr);
       },
       ERROR_MORE_DATA},
      {"set default of non-string type",
       [&] { return RegSetValueW(HKEY_CLASSES_ROOT, L"Present", REG_DWORD, L"x", 0); }, ERROR_INVALID_PARAMETER},
      {"query default of missing subkey",
       [&] {
         // A null buffer with a size pointer is a valid way to ask for the size, so only the
         // missing key can make this fail.
         LONG cb = 0;
         return RegQueryValueW(HKEY_CLASSES_ROOT, L"Nope", nullptr, &cb);
       },
       ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
  EXPECT_EQ(RegCloseKey(present), ERROR_SUCCESS);
  // A handle is good for one close. The predefined root is the exception: closing it succeeds and
  // does nothing.
  EXPECT_EQ(RegCloseKey(present), ERROR_INVALID_HANDLE) << "closed handles stay closed";
  EXPECT_EQ(RegCloseKey(HKEY_CLASSES_ROOT), ERROR_SUCCESS);
}

TEST_F(RegApi, QueryValueFollowsSizeRules) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, L"Sizes", &key), ERROR_SUCCESS);
  // Counted without the zero: stored with one anyway.
  ASSERT_EQ(RegSetValueExW(key, L"S", 0, REG_SZ, Bytes(L"abc"), 3 * sizeof(wchar_t)), ERROR_SUCCESS);
  DWORD dword = 0xDEADBEEF;
  ASSERT_EQ(RegSetValueExW(key, L"D", 0, REG_DWORD, reinterpret_cast<BYTE*>(&dword), 4), ERROR_SUCCESS);

  // Three characters were passed in, and the stored value counts four because of the added zero.
  const DWORD needed = 4 * sizeof(wchar_t);
  DWORD type = 0, size = 0;
  // A null buffer asks only for type and size, and that is a success, not ERROR_MORE_DATA.
  ASSERT_EQ(RegQueryValueExW(key, L"S", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, needed);

  wchar_t buf[8];
  // Filled with a marker so that a partial copy would show in the next check.
  std::fill(std::begin(buf), std::end(buf), L'#');
  // One byte short. The call must fail and still report the full size, so that a caller can
  // allocate and ask again.
  size = needed - 1;
  EXPECT_EQ(RegQueryValueExW(key, L"S", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, needed);
  EXPECT_EQ(buf[0], L'#') << "nothing copied on ERROR_MORE_DATA";

  // `size` is both input and output, so it is set to the buffer's room again before each call that
  // copies data.
  size = sizeof buf;
  ASSERT_EQ(RegQueryValueExW(key, L"S", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
  EXPECT_EQ(size, needed);
  EXPECT_STREQ(buf, L"abc");

  DWORD got = 0;
  size = sizeof got;
  // Lower-case "d" finds the value stored as "D": value names ignore case as key names do.
  ASSERT_EQ(RegQueryValueExW(key, L"d", nullptr, &type, reinterpret_cast<BYTE*>(&got), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(got, 0xDEADBEEF);

  // The default-value convenience counts bytes too, and a key without a default gives "".
  ASSERT_EQ(RegSetValueW(key, L"Sub", REG_SZ, L"hello", 0), ERROR_SUCCESS);
  LONG cb = 0;
  // RegSetValueW was given a length of 0 and stored the whole text up to its zero, so "hello"
  // takes 6 characters here.
  ASSERT_EQ(RegQueryValueW(key, L"Sub", nullptr, &cb), ERROR_SUCCESS);
  EXPECT_EQ(cb, static_cast<LONG>(6 * sizeof(wchar_t)));
  // Room for two characters, too few for "hello" and its zero.
  cb = 2 * sizeof(wchar_t);
  EXPECT_EQ(RegQueryValueW(key, L"Sub", buf, &cb), ERROR_MORE_DATA);
  cb = sizeof buf;
  ASSERT_EQ(RegQueryValueW(key, L"Sub", buf, &cb), ERROR_SUCCESS);
  EXPECT_STREQ(buf, L"hello");
  cb = sizeof buf;
  // Sizes holds the values S and D but no default. This call answers that with success and an
  // empty string, whereas RegQueryValueExW reports a missing named value as an error.
  ASSERT_EQ(RegQueryValueW(HKEY_CLASSES_ROOT, L"Sizes", buf, &cb), ERROR_SUCCESS);
  EXPECT_STREQ(buf, L"");
  RegCloseKey(key);
}

TEST_F(RegApi, EnumerationAndInfoDescribeTheKey) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, L"Enum", &key), ERROR_SUCCESS);
  // Created out of order, so that the sorted list expected below cannot be mistaken for creation
  // order.
  for (const wchar_t* sub : {L"beta", L"Alpha", L"gamma"}) {
    HKEY child = nullptr;
    ASSERT_EQ(RegCreateKeyW(key, sub, &child), ERROR_SUCCESS);
    RegCloseKey(child);
  }
  ASSERT_EQ(RegSetValueExW(key, L"Zed", 0, REG_SZ, Bytes(L"1"), ByteSize(L"1")), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, L"", 0, REG_SZ, Bytes(L"default"), ByteSize(L"default")), ERROR_SUCCESS);
  // The new data goes into the existing value, which keeps its first spelling and its place: index
  // 0 below is still "Zed", now with the data "22".
  ASSERT_EQ(RegSetValueExW(key, L"zed", 0, REG_SZ, Bytes(L"22"), ByteSize(L"22")), ERROR_SUCCESS)
      << "replaces Zed, whose name compares equal";

  std::vector<std::wstring> keys;
  wchar_t name[32];
  for (DWORD i = 0;; ++i) {
    // Set anew on each pass, because the call overwrites it with the length of the name it
    // returned.
    DWORD chars = 32;
    LONG err = RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
    // The only normal way out of the loop. Any other error ends the test through the assertion
    // instead of looping on.
    if (err == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(err, ERROR_SUCCESS);
    keys.push_back(name);
  }
  EXPECT_EQ(keys, (std::vector<std::wstring>{L"Alpha", L"beta", L"gamma"}));

  DWORD chars = 32, type = 0, size = 0;
  ASSERT_EQ(RegEnumValueW(key, 0, name, &chars, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_STREQ(name, L"Zed");
  // "22" and its zero. Had the older "1" still been there, this would be two characters.
  EXPECT_EQ(size, 3 * sizeof(wchar_t));
  // Too small on purpose: index 1 is the default value, "default", which needs 7 characters and a
  // zero.
  wchar_t data[2];
  chars = 32;
  size = sizeof data;
  EXPECT_EQ(RegEnumValueW(key, 1, name, &chars, nullptr, &type, reinterpret_cast<BYTE*>(data), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 8 * sizeof(wchar_t));
  chars = 32;
  // Two values were left by three writes, so index 2 is already past the end.
  EXPECT_EQ(RegEnumValueW(key, 2, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  // The maximum name lengths are in characters without the zero: 5 for Alpha or gamma, 3 for Zed.
  // The maximum data size is in bytes with the zero: 8 characters for "default". A buffer sized
  // from a name length needs one character more.
  DWORD subkeys = 0, max_subkey = 0, values = 0, max_name = 0, max_data = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &max_subkey, nullptr, &values, &max_name,
                             &max_data, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subkeys, 3u);
  EXPECT_EQ(max_subkey, 5u);
  EXPECT_EQ(values, 2u);
  EXPECT_EQ(max_name, 3u);
  EXPECT_EQ(max_data, 8 * sizeof(wchar_t));
  RegCloseKey(key);
}

TEST_F(RegApi, DeletingKeysAndTreesAndUsingTheirHandlesAfterwards) {
  ASSERT_EQ(Put(L"Tree\\A\\Deep", L"1"), ERROR_SUCCESS);
  ASSERT_EQ(Put(L"Tree\\B", L"2"), ERROR_SUCCESS);
  ASSERT_EQ(PutNamed(L"Tree", L"Kept?", L"no"), ERROR_SUCCESS);
  // Opened before its key is deleted, to serve as the stale handle further down.
  HKEY deep = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Tree\\A\\Deep", 0, KEY_ALL_ACCESS, &deep), ERROR_SUCCESS);

  // B has no subkeys, so the plain delete may remove it. A has one and needs RegDeleteTreeW, which
  // takes Deep along with it.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, L"Tree\\B"), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(L"Tree\\B"));
  EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, L"tree\\a"), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(L"Tree\\A"));

  DWORD size = 0;
  // The handle itself is still valid, so the error is ERROR_KEY_DELETED and not
  // ERROR_INVALID_HANDLE, and closing it below still succeeds.
  EXPECT_EQ(RegQueryValueExW(deep, L"", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(RegSetValueExW(deep, L"x", 0, REG_SZ, Bytes(L"1"), ByteSize(L"1")), ERROR_KEY_DELETED);
  EXPECT_FALSE(Exists(L"Tree\\A\\Deep")) << "a write through a stale handle must not bring the key back";
  EXPECT_EQ(RegCloseKey(deep), ERROR_SUCCESS);

  // A NULL subkey empties the key and keeps it.
  HKEY tree = nullptr;
  // Puts a subkey back beside the value "Kept?", so that emptying the key has one of each to
  // remove.
  ASSERT_EQ(Put(L"Tree\\C", L"3"), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Tree", 0, KEY_ALL_ACCESS, &tree), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteTreeW(tree, nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(Exists(L"Tree"));
  EXPECT_FALSE(Exists(L"Tree\\C"));
  // "<missing>" is what the Get helper returns when there is no such value, which keeps it apart
  // from an empty string.
  EXPECT_EQ(Get(L"Tree", L"Kept?"), L"<missing>");
  // An empty subkey deletes the handle's own key.
  EXPECT_EQ(RegDeleteKeyW(tree, L""), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(L"Tree"));
  RegCloseKey(tree);
}

TEST_F(RegApi, TheFileIsReadableTextAndKeepsAwkwardDataExactly) {
  // Mixes the characters that a quoted, line-based text has to escape with ones outside ASCII, the
  // last of them outside the 16-bit range. The space after \x7f matters: a hex escape runs on over
  // any hex digits that follow it.
  const std::wstring awkward = L"quote\" back\\slash new\nline tab\t bell\a del\x7f \u00e9\u4e2d\U0001F3B5 end";
  ASSERT_EQ(PutNamed(L"CLSID\\{5EA71427-D7CD-4486-BB57-5E7EA0BC3F20}", L"Name \"with\" quotes", awkward),
            ERROR_SUCCESS);
  ASSERT_EQ(Put(L"CLSID\\{5EA71427-D7CD-4486-BB57-5E7EA0BC3F20}\\InprocServer32", L"Z:\\opt\\orvik\\a.so"),
            ERROR_SUCCESS);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{5EA71427-D7CD-4486-BB57-5E7EA0BC3F20}", 0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  DWORD number = 42;
  ASSERT_EQ(RegSetValueExW(key, L"N", 0, REG_DWORD, reinterpret_cast<BYTE*>(&number), 4), ERROR_SUCCESS);
  // Holds a zero byte and bytes that are not valid UTF-8, so the data survives only if it is never
  // treated as text.
  const BYTE blob[] = {0, 1, 0xfe, 0xff};
  ASSERT_EQ(RegSetValueExW(key, L"B", 0, REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);
  RegCloseKey(key);

  const std::string text = RegistryText();
  // Searching backwards from position 0 can match only at the very start, so this demands that the
  // header is the first line.
  EXPECT_EQ(text.rfind("ORVIK-REGISTRY 1\n", 0), 0u) << text;
  // Read past the C++ escapes: the file keeps single backslashes in the key name within brackets,
  // but doubles them inside quoted data. The @ stands for the default value.
  EXPECT_NE(
      text.find("[CLSID\\{5EA71427-D7CD-4486-BB57-5E7EA0BC3F20}\\InprocServer32]\n@=\"Z:\\\\opt\\\\orvik\\\\a.so\""),
      std::string::npos)
      << text;
  // 42 is 2a in hex, padded to eight digits.
  EXPECT_NE(text.find("\"N\"=dword:0000002a"), std::string::npos) << text;
  // The number in hex(3) is the value type, REG_BINARY; the bytes follow as pairs of hex digits.
  EXPECT_NE(text.find("\"B\"=hex(3):00,01,fe,ff"), std::string::npos) << text;

  ReloadFromCopy();
  // The name has quotes inside and is asked for in another case, so both the unescaping of names
  // and the caseless match must hold after the reload.
  EXPECT_EQ(Get(L"CLSID\\{5EA71427-D7CD-4486-BB57-5E7EA0BC3F20}", L"name \"WITH\" quotes"), awkward);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{5EA71427-D7CD-4486-BB57-5E7EA0BC3F20}", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  BYTE got[8];
  DWORD type = 0, size = sizeof got;
  ASSERT_EQ(RegQueryValueExW(key, L"B", nullptr, &type, got, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  // The buffer has room for 8 bytes, so the 4 must come from the stored value. It is an assertion
  // because the comparison after it makes sense only for equal sizes.
  ASSERT_EQ(size, sizeof blob);
  EXPECT_EQ(std::memcmp(got, blob, sizeof blob), 0);
  RegCloseKey(key);
}

TEST_F(RegApi, MissingFileIsEmptyAndFirstChangeCreatesDirectories) {
  // Neither directory exists yet. The fixture's own path and the variable are changed together, so
  // that its helpers and the registry calls mean the same file.
  file_ = dir_ + "/nested/deeper/registry";
  setenv("ORVIK_REGISTRY", file_.c_str(), 1);
  // Reading must treat the absent file as a registry without keys: the open below reports a key
  // not found, not a failure to read.
  EXPECT_FALSE(Exists(L"CLSID"));
  HKEY out = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID", 0, KEY_READ, &out), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(Put(L"CLSID", L"x"), ERROR_SUCCESS);
  EXPECT_EQ(Get(L"CLSID"), L"x");
  // The write had to make both directories before it could make the file.
  EXPECT_TRUE(std::filesystem::exists(file_));
}

TEST_F(RegApi, DefaultLocationFollowsXdgDataHome) {
  // The variable naming the file outright takes precedence, so it has to be gone before the
  // default location can show.
  unsetenv("ORVIK_REGISTRY");
  setenv("XDG_DATA_HOME", dir_.c_str(), 1);
  EXPECT_EQ(orvik::platform::RegistryFilePath(), dir_ + "/orvik/registry");
  // With this one gone too, the path falls back to .local/share below the home directory.
  unsetenv("XDG_DATA_HOME");
  const char* home = getenv("HOME");
  // HOME may be unset where the tests run, and then there is no expected path to compare with.
  if (home) {
    EXPECT_EQ(orvik::platform::RegistryFilePath(), std::string(home) + "/.local/share/orvik/registry");
  }
}

}  // namespace
}  // namespace orvik::testing
