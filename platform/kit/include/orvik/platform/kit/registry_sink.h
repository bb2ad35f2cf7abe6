// The registry operations the registrar needs, as an interface: the registry layer implements it
// over its Reg...W calls; tests implement it in memory. Paths are backslash-separated key paths
// below a root ("CLSID\{...}\InprocServer32"); a value name that is empty means the key's default
// (unnamed) value. Implementations decide their own thread-safety; the registrar calls one sink
// from one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "orvik/platform/win32/types.h"

namespace orvik::kit {

enum class RegistryRoot { ClassesRoot, CurrentUser, LocalMachine, Users, CurrentConfig };

class RegistrySink {
 public:
  virtual ~RegistrySink() = default;

  // Creates the key and any missing parents; S_OK also when it already exists.
  virtual HRESULT CreateKey(RegistryRoot root, std::wstring_view path) = 0;
  virtual bool KeyExists(RegistryRoot root, std::wstring_view path) = 0;
  // The key must exist.
  virtual HRESULT SetStringValue(RegistryRoot root, std::wstring_view path, std::wstring_view name,
                                 std::wstring_view value) = 0;
  virtual HRESULT SetDwordValue(RegistryRoot root, std::wstring_view path, std::wstring_view name, DWORD value) = 0;
  // S_OK when deleted, S_FALSE when there was no such value or key.
  virtual HRESULT DeleteValue(RegistryRoot root, std::wstring_view path, std::wstring_view name) = 0;
  // Deletes the key with everything below it. S_OK when deleted, S_FALSE when it did not exist.
  virtual HRESULT DeleteKeyTree(RegistryRoot root, std::wstring_view path) = 0;
  virtual bool KeyHasSubkeysOrValues(RegistryRoot root, std::wstring_view path) = 0;
};

}  // namespace orvik::kit
