// The kit registrar's RegistrySink over the registry layer's Reg...W calls of HKEY_CLASSES_ROOT:
// a module that links the kit hands an HkcrRegistrySink to its registrar. Roots other than
// ClassesRoot answer HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE), as the Reg calls do. Each call is
// one registry call, thread-safe as they are.
#pragma once

#include <string>
#include <string_view>

#include "orvik/platform/kit/registry_sink.h"
#include "orvik/platform/registry/registry.h"

namespace orvik::kit {

class HkcrRegistrySink final : public RegistrySink {
 public:
  HRESULT CreateKey(RegistryRoot root, std::wstring_view path) override {
    HKEY key = nullptr;
    if (HRESULT hr = Open(root, path, /*create=*/true, &key); FAILED(hr)) return hr;
    RegCloseKey(key);
    return S_OK;
  }
  bool KeyExists(RegistryRoot root, std::wstring_view path) override {
    HKEY key = nullptr;
    if (FAILED(Open(root, path, /*create=*/false, &key))) return false;
    RegCloseKey(key);
    return true;
  }
  HRESULT SetStringValue(RegistryRoot root, std::wstring_view path, std::wstring_view name,
                         std::wstring_view value) override {
    const std::wstring text(value);
    return Set(root, path, name, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
               static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  HRESULT SetDwordValue(RegistryRoot root, std::wstring_view path, std::wstring_view name, DWORD value) override {
    return Set(root, path, name, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  }
  HRESULT DeleteValue(RegistryRoot root, std::wstring_view path, std::wstring_view name) override {
    HKEY key = nullptr;
    HRESULT hr = Open(root, path, /*create=*/false, &key);
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return S_FALSE;
    if (FAILED(hr)) return hr;
    LONG err = RegDeleteValueW(key, std::wstring(name).c_str());
    RegCloseKey(key);
    return err == ERROR_FILE_NOT_FOUND ? S_FALSE : FromWin32(err);
  }
  HRESULT DeleteKeyTree(RegistryRoot root, std::wstring_view path) override {
    if (root != RegistryRoot::ClassesRoot) return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    if (path.empty()) return E_INVALIDARG;  // never the whole root
    LONG err = RegDeleteTreeW(HKEY_CLASSES_ROOT, std::wstring(path).c_str());
    return err == ERROR_FILE_NOT_FOUND ? S_FALSE : FromWin32(err);
  }
  bool KeyHasSubkeysOrValues(RegistryRoot root, std::wstring_view path) override {
    HKEY key = nullptr;
    if (FAILED(Open(root, path, /*create=*/false, &key))) return false;
    DWORD subkeys = 0, values = 0;
    LONG err = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                                nullptr, nullptr);
    RegCloseKey(key);
    return err == ERROR_SUCCESS && (subkeys > 0 || values > 0);
  }

 private:
  static HRESULT FromWin32(LONG err) {
    return err == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(err));
  }

  static HRESULT Open(RegistryRoot root, std::wstring_view path, bool create, HKEY* key) {
    if (root != RegistryRoot::ClassesRoot) return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    const std::wstring sub(path);
    LONG err = create ? RegCreateKeyExW(HKEY_CLASSES_ROOT, sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                        KEY_ALL_ACCESS, nullptr, key, nullptr)
                      : RegOpenKeyExW(HKEY_CLASSES_ROOT, sub.c_str(), 0, KEY_READ, key);
    return FromWin32(err);
  }

  static HRESULT Set(RegistryRoot root, std::wstring_view path, std::wstring_view name, DWORD type, const BYTE* data,
                     DWORD size) {
    HKEY key = nullptr;
    if (HRESULT hr = Open(root, path, /*create=*/false, &key); FAILED(hr)) return hr;
    LONG err = RegSetValueExW(key, std::wstring(name).c_str(), 0, type, data, size);
    RegCloseKey(key);
    return FromWin32(err);
  }
};

}  // namespace orvik::kit
