// The in-memory form of the registry file: a tree of keys with values, its parser and its writer.
// Not thread-safe by itself; the store serialises access.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orvik/platform/win32/types.h"

namespace orvik::platform::registry_internal {

// Names compare with ASCII letters folded to upper case, as the registry does.
std::wstring FoldName(std::wstring_view name);
bool NamesEqual(std::wstring_view a, std::wstring_view b);
// A key name component: 1 to 255 characters, no backslash, no control character.
bool IsValidKeyName(std::wstring_view name);

struct Value {
  std::wstring name;  // empty: the key's default value
  DWORD type = 0;
  std::vector<BYTE> data;  // exactly what RegQueryValueExW hands out
};

struct Key {
  std::wstring name;
  std::vector<Value> values;                              // creation order
  std::map<std::wstring, std::unique_ptr<Key>> children;  // by folded name

  Key* Child(std::wstring_view name) const;
  // The child, created when missing (*created says which).
  Key* EnsureChild(std::wstring_view name, bool* created);
  bool RemoveChild(std::wstring_view name);
  Value* FindValue(std::wstring_view name);
  const Value* FindValue(std::wstring_view name) const;
  void SetValue(std::wstring_view name, DWORD type, std::vector<BYTE> data);
  bool RemoveValue(std::wstring_view name);
};

// Backslash-separated paths below a key, for the registration functions that change many keys
// in one ChangeRegistry. EnsurePath returns nullptr for a path with an invalid name.
Key* FindPath(const Key& root, std::wstring_view path);
Key* EnsurePath(Key& root, std::wstring_view path);
// Removes the key at `path` with everything below it; false when it was not there.
bool RemovePath(Key& root, std::wstring_view path);
// The key's default or named string value, or nullptr when absent or not a string.
const Value* FindString(const Key& key, std::wstring_view name);

// String data as stored: the characters followed by one zero, in WCHAR units.
std::vector<BYTE> StringData(std::wstring_view text);
// The characters of string data, without trailing zeros.
std::wstring DataString(const std::vector<BYTE>& data);

// Parses a whole file. On failure returns false with `error` naming the line and the fault.
bool ParseRegistry(std::string_view text, Key* root, std::string* error);
std::string SerializeRegistry(const Key& root);

}  // namespace orvik::platform::registry_internal
