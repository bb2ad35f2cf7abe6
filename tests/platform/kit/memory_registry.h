// An in-memory registry behind the kit's RegistrySink, with a call log and failure injection.
// Key names compare without case, as in the registry.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "orvik/platform/kit/registry_sink.h"

namespace orvik::test {

class MemoryRegistry : public orvik::kit::RegistrySink {
 public:
  struct Node {
    std::map<std::wstring, Node> keys;            // lower-cased name -> key
    std::map<std::wstring, std::wstring> values;  // lower-cased name -> "s:text" / "d:number"
  };

  HRESULT CreateKey(orvik::kit::RegistryRoot root, std::wstring_view path) override;
  bool KeyExists(orvik::kit::RegistryRoot root, std::wstring_view path) override;
  HRESULT SetStringValue(orvik::kit::RegistryRoot root, std::wstring_view path, std::wstring_view name,
                         std::wstring_view value) override;
  HRESULT SetDwordValue(orvik::kit::RegistryRoot root, std::wstring_view path, std::wstring_view name,
                        DWORD value) override;
  HRESULT DeleteValue(orvik::kit::RegistryRoot root, std::wstring_view path, std::wstring_view name) override;
  HRESULT DeleteKeyTree(orvik::kit::RegistryRoot root, std::wstring_view path) override;
  bool KeyHasSubkeysOrValues(orvik::kit::RegistryRoot root, std::wstring_view path) override;

  // Every key and value as lines "path" and "path|name=s:text" (name "@" for the default),
  // sorted; the whole state in one comparable list.
  std::vector<std::wstring> Dump(orvik::kit::RegistryRoot root = orvik::kit::RegistryRoot::ClassesRoot) const;

  int calls = 0;              // sink calls that could change something
  HRESULT failWrites = S_OK;  // returned by every write when set
  std::map<orvik::kit::RegistryRoot, Node> roots;

 private:
  Node* Find(orvik::kit::RegistryRoot root, std::wstring_view path, bool create);
};

}  // namespace orvik::test
