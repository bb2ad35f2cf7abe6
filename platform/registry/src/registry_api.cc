// The Reg...W calls over the registry file. A key handle stands for a path below the root, so a
// handle stays meaningful across processes changing the file; a handle whose key has gone answers
// ERROR_KEY_DELETED.
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "orvik/platform/registry/registry.h"
#include "registry_store.h"

namespace orvik::platform::registry_internal {
namespace {

using Path = std::vector<std::wstring>;

// Counted in wide characters without the terminating zero, so a name of exactly 16383 is accepted
// and one of 16384 is refused by ValueName.
constexpr size_t kMaxValueName = 16383;

std::mutex g_handles_mu;
// ResolveHandle, NewHandle and RegCloseKey take g_handles_mu before they touch this map. The
// reference it returns carries no lock of its own, so a new caller must do the same.
std::unordered_map<HKEY, Path>& Handles() {
  static auto* handles = new std::unordered_map<HKEY, Path>();  // never destroyed: used at exit
  return *handles;
}
// NewHandle adds 4 before it uses the number, so the first handle is 0x1004 and the next 0x1008. A
// closed handle therefore stays invalid instead of coming to mean some other key.
uintptr_t g_next_handle = 0x1000;  // guarded by g_handles_mu; handles are never reused

bool IsPredefined(HKEY h) {
  return h == HKEY_CLASSES_ROOT || h == HKEY_CURRENT_USER || h == HKEY_LOCAL_MACHINE || h == HKEY_USERS ||
         h == HKEY_CURRENT_CONFIG;
}

// Gives a copy of the handle's path, not a reference into the table, so the lock can be dropped
// before the registry file is read and another thread may close the handle meanwhile. The key
// itself is not looked up here; BaseKey does that against the current tree.
LONG ResolveHandle(HKEY h, Path* path) {
  path->clear();
  // The root is the empty path. This test must come before the next one, because IsPredefined is
  // also true for HKEY_CLASSES_ROOT and would turn it into an error. The other predefined keys
  // have no path here and are refused.
  if (h == HKEY_CLASSES_ROOT) return ERROR_SUCCESS;
  if (h == nullptr || IsPredefined(h)) return ERROR_INVALID_HANDLE;
  std::lock_guard<std::mutex> lock(g_handles_mu);
  auto it = Handles().find(h);
  if (it == Handles().end()) return ERROR_INVALID_HANDLE;
  *path = it->second;
  return ERROR_SUCCESS;
}

// Two opens of the same key get two separate handles, and closing one leaves the other usable. The
// callers run this after ReadRegistry or ChangeRegistry has returned, so the handle lock and the
// store's lock are not held together.
HKEY NewHandle(Path path) {
  std::lock_guard<std::mutex> lock(g_handles_mu);
  g_next_handle += 4;
  HKEY h = reinterpret_cast<HKEY>(g_next_handle);
  Handles()[h] = std::move(path);
  return h;
}

// Appends the components of a subkey path ("A\B\C"). A trailing backslash is tolerated; empty
// components and over-long names are not.
LONG AppendSubkey(LPCWSTR subkey, Path* path) {
  // A null subkey, an empty one and a lone backslash all add nothing, so the call then means the
  // open key itself.
  if (subkey == nullptr) return ERROR_SUCCESS;
  std::wstring_view rest(subkey);
  if (!rest.empty() && rest.back() == L'\\') rest.remove_suffix(1);
  if (rest.empty()) return ERROR_SUCCESS;
  size_t p = 0;
  // The bound is <= so that an empty last component is still examined. For "A\B" (size 3) p goes
  // 0, 2, 4 and the loop ends after B. For "A\\" one backslash was stripped above, leaving size 2;
  // p reaches 2 and the empty part is put to IsValidKeyName.
  while (p <= rest.size()) {
    size_t q = rest.find(L'\\', p);
    if (q == std::wstring_view::npos) q = rest.size();
    std::wstring_view part = rest.substr(p, q - p);
    // Components before the bad one are already in *path, so a caller must not use the path after
    // an error.
    if (!IsValidKeyName(part)) return ERROR_INVALID_PARAMETER;
    path->emplace_back(part);
    p = q + 1;
  }
  return ERROR_SUCCESS;
}

// The key a call names: the path of the open key h (base) and the subkey below it (sub); full,
// when asked for, is the two joined.
LONG ResolveKey(HKEY h, LPCWSTR subkey, Path* base, Path* sub, Path* full = nullptr) {
  // base and sub are kept apart so that callers can tell a handle whose key has gone
  // (ERROR_KEY_DELETED) from a subkey that is not there (ERROR_FILE_NOT_FOUND).
  if (LONG err = ResolveHandle(h, base)) return err;
  if (LONG err = AppendSubkey(subkey, sub)) return err;
  if (full) {
    *full = *base;
    full->insert(full->end(), sub->begin(), sub->end());
  }
  return ERROR_SUCCESS;
}

// The key at `path`, or nullptr.
Key* Walk(const Key& root, const Path& path) {
  // The const is cast away so that readers and changers can share this walk. Code under
  // ReadRegistry must not write through the result: it would alter the cached tree without
  // altering the file. The pointer belongs to that tree, so it must not be kept after the callback
  // returns. An empty path gives the root.
  Key* key = const_cast<Key*>(&root);
  for (const auto& part : path) {
    key = key->Child(part);
    if (key == nullptr) return nullptr;
  }
  return key;
}

// The handle's key, or ERROR_KEY_DELETED when it is gone.
LONG BaseKey(const Key& root, const Path& base, Key** out) {
  *out = Walk(root, base);
  return *out ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

LONG ValueName(LPCWSTR name, std::wstring* out) {
  // A null name and an empty name are the same value, the one RegSetValueW and RegQueryValueW work
  // on.
  out->assign(name ? name : L"");
  return out->size() > kMaxValueName ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
}

// Stored form of the caller's data: strings get exactly one terminating zero.
LONG NormaliseData(DWORD type, const BYTE* data, DWORD size, std::vector<BYTE>* out) {
  // This has to come before the vector is built from the range, which would otherwise read through
  // null. Null with size 0 passes and is stored as empty data, except for the two fixed-size types
  // below.
  if (data == nullptr && size != 0) return ERROR_NOACCESS;
  if (type == REG_DWORD && size != 4) return ERROR_INVALID_PARAMETER;
  if (type == REG_QWORD && size != 8) return ERROR_INVALID_PARAMETER;
  std::vector<BYTE> raw(data, data + size);
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    *out = StringData(DataString(raw));
  } else if (type == REG_MULTI_SZ) {
    // Drops a trailing partial character but leaves the zeros as the caller gave them. With a
    // four-byte wchar_t, 10 bytes become 8.
    raw.resize(raw.size() / sizeof(wchar_t) * sizeof(wchar_t));
    *out = std::move(raw);
  } else {
    *out = std::move(raw);
  }
  return ERROR_SUCCESS;
}

// Copies data out with the size rules of RegQueryValueExW.
LONG CopyData(const Value& v, LPDWORD type, LPBYTE data, LPDWORD size) {
  // The type is written before the size is checked, so a caller who gets ERROR_MORE_DATA still
  // learns it.
  if (type) *type = v.type;
  const DWORD needed = static_cast<DWORD>(v.data.size());
  // With no buffer the call is a size query: it succeeds and reports the bytes needed. With a
  // buffer, size is dereferenced unchecked, so callers must first reject data without size. Too
  // small a buffer gets the needed size and no bytes: 8 offered for 12 gives 12 and
  // ERROR_MORE_DATA.
  if (data != nullptr) {
    if (*size < needed) {
      *size = needed;
      return ERROR_MORE_DATA;
    }
    if (needed) std::memcpy(data, v.data.data(), needed);
  }
  if (size) *size = needed;
  return ERROR_SUCCESS;
}

// On entry *chars is the room including the terminating zero; on success it is the length without
// it. "Run" needs 4 and reports 3. When the room is too small both the buffer and *chars are left
// alone, so the needed length is not reported, unlike in CopyData.
LONG CopyName(const std::wstring& name, LPWSTR buffer, LPDWORD chars) {
  if (buffer == nullptr || chars == nullptr) return ERROR_INVALID_PARAMETER;
  if (*chars < name.size() + 1) return ERROR_MORE_DATA;
  std::memcpy(buffer, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
  *chars = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Creates the path below base; *created when any key was new.
LONG CreatePath(Key& root, const Path& base, const Path& sub, bool* created) {
  Key* key = nullptr;
  if (LONG err = BaseKey(root, base, &key)) return err;
  *created = false;
  // One new component is enough to set *created, and later ones cannot clear it. With base {S} and
  // sub {A, B} where A exists, A reports false and B true, so the result is true. An empty sub
  // creates nothing and leaves it false.
  for (const auto& part : sub) {
    bool made = false;
    key = key->EnsureChild(part, &made);
    *created = *created || made;
  }
  return ERROR_SUCCESS;
}

}  // namespace
}  // namespace orvik::platform::registry_internal

using namespace orvik::platform::registry_internal;  // NOLINT: the C entry points below use the helpers

// Works in two steps: a read that looks for the key, then a change only if it was absent. The tree
// may be altered by another process in between, so the second step checks the base again and
// decides for itself what is new.
LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions, REGSAM samDesired,
                        const LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  Path base, sub;
  Path full;
  if (LONG err = ResolveKey(hKey, lpSubKey, &base, &sub, &full)) return err;
  // Opening an existing key needs no write, so it works where the file cannot be written.
  bool exists = false;
  LONG err = ReadRegistry([&](const Key& root) {
    Key* key = nullptr;
    if (LONG e = BaseKey(root, base, &key)) return e;
    exists = Walk(*key, sub) != nullptr;
    // The cast gives the lambda's return statements one type, which return type deduction
    // requires.
    return static_cast<LONG>(ERROR_SUCCESS);
  });
  if (err != ERROR_SUCCESS) return err;
  bool created = false;
  if (!exists) {
    // If another process made the key since the read, created stays false. ChangeRegistry then
    // writes nothing and the disposition below says the key was already there.
    err = ChangeRegistry([&](Key& root, bool* changed) {
      LONG e = CreatePath(root, base, sub, &created);
      *changed = created;
      return e;
    });
    if (err != ERROR_SUCCESS) return err;
  }
  if (lpdwDisposition) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *phkResult = NewHandle(std::move(full));
  return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult) {
  return RegCreateKeyExW(hKey, lpSubKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, phkResult,
                         nullptr);
}

// Never creates anything and needs only a read. A null or empty subkey gives a second, independent
// handle to the same key.
LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) {
  if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  Path base, sub;
  if (LONG err = ResolveKey(hKey, lpSubKey, &base, &sub)) return err;
  LONG err = ReadRegistry([&](const Key& root) {
    Key* key = nullptr;
    if (LONG e = BaseKey(root, base, &key)) return e;
    return static_cast<LONG>(Walk(*key, sub) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
  });
  if (err != ERROR_SUCCESS) return err;
  // base is now extended to the full path for the new handle. This must wait until after the read,
  // whose lambda uses base by reference as the path of the open key alone.
  base.insert(base.end(), sub.begin(), sub.end());
  *phkResult = NewHandle(std::move(base));
  return ERROR_SUCCESS;
}

LSTATUS RegOpenKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult) {
  return RegOpenKeyExW(hKey, lpSubKey, 0, KEY_ALL_ACCESS, phkResult);
}

LSTATUS RegCloseKey(HKEY hKey) {
  // Predefined keys are not in the table, so closing one succeeds and does nothing. That includes
  // those ResolveHandle refuses. A null handle or one closed before finds no entry and gets
  // ERROR_INVALID_HANDLE.
  if (IsPredefined(hKey)) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> lock(g_handles_mu);
  return Handles().erase(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// The arguments are checked and the data put in stored form before ChangeRegistry is entered, so a
// bad call takes no file lock.
LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  Path base;
  std::wstring name;
  std::vector<BYTE> data;
  if (LONG err = ResolveHandle(hKey, &base)) return err;
  if (LONG err = ValueName(lpValueName, &name)) return err;
  if (LONG err = NormaliseData(dwType, lpData, cbData, &data)) return err;
  return ChangeRegistry([&](Key& root, bool* changed) {
    Key* key = nullptr;
    if (LONG e = BaseKey(root, base, &key)) return e;
    // Moving data out is sound because ChangeRegistry runs its callback at most once; a retry
    // there would store an empty value. The change is flagged even when the same data was already
    // stored, so the file is rewritten.
    key->SetValue(name, dwType, std::move(data));
    *changed = true;
    return static_cast<LONG>(ERROR_SUCCESS);
  });
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) {
  if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr)) return ERROR_INVALID_PARAMETER;
  Path base;
  std::wstring name;
  if (LONG err = ResolveHandle(hKey, &base)) return err;
  if (LONG err = ValueName(lpValueName, &name)) return err;
  return ReadRegistry([&](const Key& root) {
    Key* key = nullptr;
    if (LONG e = BaseKey(root, base, &key)) return e;
    const Value* v = key->FindValue(name);
    if (v == nullptr) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    return CopyData(*v, lpType, lpData, lpcbData);
  });
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  Path base;
  std::wstring name;
  if (LONG err = ResolveHandle(hKey, &base)) return err;
  if (LONG err = ValueName(lpValueName, &name)) return err;
  return ChangeRegistry([&](Key& root, bool* changed) {
    Key* key = nullptr;
    if (LONG e = BaseKey(root, base, &key)) return e;
    *changed = key->RemoveValue(name);
    // A missing value leaves *changed false, so the error and the decision not to write the file
    // go together.
    return static_cast<LONG>(*changed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
  });
}

// An empty, non-null subkey is accepted and deletes the key that hKey itself names. Handles to the
// deleted key stay in the table and answer ERROR_KEY_DELETED until they are closed or the key is
// created again.
LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  if (lpSubKey == nullptr) return ERROR_INVALID_PARAMETER;
  Path base, sub;
  Path full;
  if (LONG err = ResolveKey(hKey, lpSubKey, &base, &sub, &full)) return err;
  if (full.empty()) return ERROR_ACCESS_DENIED;  // the root itself
  return ChangeRegistry([&](Key& root, bool* changed) {
    Key* key = nullptr;
    if (LONG e = BaseKey(root, base, &key)) return e;
    Key* target = Walk(root, full);
    if (target == nullptr) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    // Only a key without subkeys can go; its values go with it. RegDeleteTreeW is the call that
    // removes a whole branch.
    if (!target->children.empty()) return static_cast<LONG>(ERROR_ACCESS_DENIED);
    Path parent_path(full.begin(), full.end() - 1);
    // full is not empty and its key was just found, so the parent exists and this walk cannot give
    // null. For {A, B} the parent path is {A} and the child removed is B.
    Walk(root, parent_path)->RemoveChild(full.back());
    *changed = true;
    return static_cast<LONG>(ERROR_SUCCESS);
  });
}

LSTATUS RegDeleteKeyExW(HKEY hKey, LPCWSTR lpSubKey, REGSAM samDesired, DWORD Reserved) {
  return RegDeleteKeyW(hKey, lpSubKey);
}

LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
  Path base, sub;
  Path full;
  if (LONG err = ResolveKey(hKey, lpSubKey, &base, &sub, &full)) return err;
  return ChangeRegistry([&](Key& root, bool* changed) {
    Key* key = nullptr;
    if (LONG e = BaseKey(root, base, &key)) return e;
    Key* target = Walk(root, full);
    if (target == nullptr) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    if (full.empty()) return static_cast<LONG>(ERROR_ACCESS_DENIED);  // never empty the whole root
    // sub, not full, decides this, since full also holds the handle's own path. An already empty
    // key is a success with *changed false, so nothing is written. In the other branch the named
    // key goes too, with all below it.
    if (sub.empty()) {
      // No subkey named: empty the key and keep it.
      *changed = !target->values.empty() || !target->children.empty();
      target->values.clear();
      target->children.clear();
    } else {
      Path parent_path(full.begin(), full.end() - 1);
      Walk(root, parent_path)->RemoveChild(full.back());
      *changed = true;
    }
    return static_cast<LONG>(ERROR_SUCCESS);
  });
}

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPWSTR lpClass,
                      LPDWORD lpcchClass, FILETIME* lpftLastWriteTime) {
  if (lpReserved != nullptr) return ERROR_INVALID_PARAMETER;
  Path base;
  if (LONG err = ResolveHandle(hKey, &base)) return err;
  return ReadRegistry([&](const Key& root) {
    Key* key = nullptr;
    if (LONG e = BaseKey(root, base, &key)) return e;
    // The index is a position in the tree as it is at this call. Keys added or removed between
    // calls shift the positions, so a caller deleting while it enumerates should go from the
    // highest index down or keep asking for index 0.
    if (dwIndex >= key->children.size()) return static_cast<LONG>(ERROR_NO_MORE_ITEMS);
    auto it = key->children.begin();
    std::advance(it, dwIndex);
    // The map is keyed by a folded form of the name; the name handed out is the one held in the
    // child.
    if (LONG e = CopyName(it->second->name, lpName, lpcchName)) return e;
    if (lpClass && lpcchClass && *lpcchClass > 0) lpClass[0] = L'\0';
    if (lpcchClass) *lpcchClass = 0;
    if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
    return static_cast<LONG>(ERROR_SUCCESS);
  });
}

LSTATUS RegEnumKeyW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, DWORD cchName) {
  // cchName is this function's own copy, so the length CopyName writes back does not reach the
  // caller, who relies on the terminating zero.
  return RegEnumKeyExW(hKey, dwIndex, lpName, &cchName, nullptr, nullptr, nullptr, nullptr);
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr)) return ERROR_INVALID_PARAMETER;
  Path base;
  if (LONG err = ResolveHandle(hKey, &base)) return err;
  return ReadRegistry([&](const Key& root) {
    Key* key = nullptr;
    if (LONG e = BaseKey(root, base, &key)) return e;
    if (dwIndex >= key->values.size()) return static_cast<LONG>(ERROR_NO_MORE_ITEMS);
    const Value& v = key->values[dwIndex];
    // The name and its length are written before the data is tried. If CopyData then answers
    // ERROR_MORE_DATA, *lpcchValueName already holds the length without the zero, so the caller
    // must set it to the buffer's size again before retrying.
    if (LONG e = CopyName(v.name, lpValueName, lpcchValueName)) return e;
    return CopyData(v, lpType, lpData, lpcbData);
  });
}

LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         FILETIME* lpftLastWriteTime) {
  if (lpReserved != nullptr) return ERROR_INVALID_PARAMETER;
  Path base;
  if (LONG err = ResolveHandle(hKey, &base)) return err;
  return ReadRegistry([&](const Key& root) {
    Key* key = nullptr;
    if (LONG e = BaseKey(root, base, &key)) return e;
    DWORD max_subkey = 0, max_name = 0, max_data = 0;
    // Name maxima are in wide characters without the terminating zero, while max_data below is in
    // bytes. Subkeys "Run" and "Policies" give 8, so an enumeration buffer needs 9. A key with no
    // subkeys or values leaves the maxima at 0.
    for (const auto& [folded, child] : key->children) max_subkey = std::max<DWORD>(max_subkey, child->name.size());
    for (const Value& v : key->values) {
      max_name = std::max<DWORD>(max_name, v.name.size());
      max_data = std::max<DWORD>(max_data, v.data.size());
    }
    if (lpClass && lpcchClass && *lpcchClass > 0) lpClass[0] = L'\0';
    if (lpcchClass) *lpcchClass = 0;
    if (lpcSubKeys) *lpcSubKeys = static_cast<DWORD>(key->children.size());
    if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = max_subkey;
    if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
    if (lpcValues) *lpcValues = static_cast<DWORD>(key->values.size());
    if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = max_name;
    if (lpcbMaxValueLen) *lpcbMaxValueLen = max_data;
    if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
    if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
    return static_cast<LONG>(ERROR_SUCCESS);
  });
}

LSTATUS RegSetValueW(HKEY hKey, LPCWSTR lpSubKey, DWORD dwType, LPCWSTR lpData, DWORD cbData) {
  if (dwType != REG_SZ || lpData == nullptr) return ERROR_INVALID_PARAMETER;
  Path base, sub;
  if (LONG err = ResolveKey(hKey, lpSubKey, &base, &sub)) return err;
  // The length is found from the text's own terminating zero, so lpData must have one.
  std::vector<BYTE> data = StringData(lpData);
  // One change, so the key never exists without its value.
  return ChangeRegistry([&](Key& root, bool* changed) {
    bool created = false;
    if (LONG e = CreatePath(root, base, sub, &created)) return e;
    Path full = base;
    full.insert(full.end(), sub.begin(), sub.end());
    // CreatePath has just made sure of each component in the same tree, so this walk finds the
    // key. With no subkey it is the open key itself.
    Walk(root, full)->SetValue(L"", REG_SZ, std::move(data));
    *changed = true;
    return static_cast<LONG>(ERROR_SUCCESS);
  });
}

LSTATUS RegQueryValueW(HKEY hKey, LPCWSTR lpSubKey, LPWSTR lpData, LONG* lpcbData) {
  if (lpData != nullptr && lpcbData == nullptr) return ERROR_INVALID_PARAMETER;
  Path base, sub;
  if (LONG err = ResolveKey(hKey, lpSubKey, &base, &sub)) return err;
  return ReadRegistry([&](const Key& root) {
    Key* key = nullptr;
    if (LONG e = BaseKey(root, base, &key)) return e;
    Key* target = Walk(*key, sub);
    if (target == nullptr) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    const Value* v = target->FindValue(L"");
    // A missing value, or one that is not a string, reads as an empty string with success; only a
    // missing key is an error. empty is declared outside the if so that it outlives the use of v
    // in CopyData.
    Value empty{L"", REG_SZ, StringData(L"")};
    if (v == nullptr || (v->type != REG_SZ && v->type != REG_EXPAND_SZ)) v = &empty;
    // The caller's size is signed, so a negative one is taken as 0 instead of becoming a huge
    // unsigned size that would let CopyData overrun the buffer.
    DWORD size = lpcbData ? static_cast<DWORD>(std::max<LONG>(*lpcbData, 0)) : 0;
    LONG e = CopyData(*v, nullptr, reinterpret_cast<LPBYTE>(lpData), lpcbData ? &size : nullptr);
    // Written back after a failure too, so that on ERROR_MORE_DATA the caller learns the bytes
    // needed.
    if (lpcbData) *lpcbData = static_cast<LONG>(size);
    return e;
  });
}

namespace orvik::platform {

// Takes a path from the root and no handle, so a missing key and a missing value both give
// ERROR_FILE_NOT_FOUND. *out is assigned only on success, which lets a caller preset a default;
// error may be null.
bool ReadRegistryString(const std::wstring& key_path, const std::wstring& value_name, std::wstring* out, LONG* error) {
  Path path;
  LONG err = AppendSubkey(key_path.c_str(), &path);
  if (err == ERROR_SUCCESS) {
    err = ReadRegistry([&](const Key& root) {
      Key* key = Walk(root, path);
      if (key == nullptr) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
      const Value* v = key->FindValue(value_name);
      if (v == nullptr) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
      if (v->type != REG_SZ && v->type != REG_EXPAND_SZ) return static_cast<LONG>(ERROR_INVALID_DATA);
      *out = DataString(v->data);
      return static_cast<LONG>(ERROR_SUCCESS);
    });
  }
  if (error) *error = err;
  return err == ERROR_SUCCESS;
}

}  // namespace orvik::platform
