/*
 * Keeps a registry as nested maps, with one tree of nodes per root. Paths are split at backslashes
 * and lower-cased before they are used as map keys, which is what makes lookups ignore case; value
 * texts keep theirs. The methods that write count the call first and then return the injected
 * failure, if one is set, before they touch the tree. Dump flattens a tree into sorted lines, so
 * that two states can be compared as lists.
 */
#include "memory_registry.h"

#include <algorithm>
#include <cwctype>

namespace orvik::test {
namespace {

std::wstring Lower(std::wstring_view s) {
  std::wstring out(s);
  for (auto& c : out) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return out;
}

// Empty parts are dropped, so leading, trailing and doubled backslashes make no difference, and an
// empty path gives no parts.
std::vector<std::wstring> Split(std::wstring_view path) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(L'\\', start);
    if (end == std::wstring_view::npos) end = path.size();
    if (end > start) parts.push_back(Lower(path.substr(start, end - start)));
    // Steps past the separator. For a path of 4 characters with a backslash at index 2, start goes
    // 0, 3, 5, and 5 ends the loop.
    start = end + 1;
  }
  return parts;
}

// Values stored on the root itself have an empty path, so their lines begin with the bar.
void DumpNode(const MemoryRegistry::Node& n, const std::wstring& path, std::vector<std::wstring>* out) {
  for (const auto& [name, value] : n.values) out->push_back(path + L"|" + (name.empty() ? L"@" : name) + L"=" + value);
  for (const auto& [name, child] : n.keys) {
    std::wstring p = path.empty() ? name : path + L"\\" + name;
    out->push_back(p);
    DumpNode(child, p, out);
  }
}

}  // namespace

MemoryRegistry::Node* MemoryRegistry::Find(orvik::kit::RegistryRoot root, std::wstring_view path, bool create) {
  // Indexing creates the root on first use, even for a lookup, so an empty path always finds a
  // node.
  Node* n = &roots[root];
  for (const std::wstring& part : Split(path)) {
    auto it = n->keys.find(part);
    if (it == n->keys.end()) {
      if (!create) return nullptr;
      it = n->keys.emplace(part, Node{}).first;
    }
    // Map nodes do not move when others are inserted, so this pointer stays valid while the walk
    // goes on.
    n = &it->second;
  }
  return n;
}

HRESULT MemoryRegistry::CreateKey(orvik::kit::RegistryRoot root, std::wstring_view path) {
  ++calls;
  if (FAILED(failWrites)) return failWrites;
  // Missing parents are created along the way, and a key that already exists keeps its contents.
  Find(root, path, true);
  return S_OK;
}

bool MemoryRegistry::KeyExists(orvik::kit::RegistryRoot root, std::wstring_view path) {
  return Find(root, path, false) != nullptr;
}

HRESULT MemoryRegistry::SetStringValue(orvik::kit::RegistryRoot root, std::wstring_view path, std::wstring_view name,
                                       std::wstring_view value) {
  ++calls;
  if (FAILED(failWrites)) return failWrites;
  Node* n = Find(root, path, false);
  // Setting a value does not create its key, so CreateKey has to come first.
  if (!n) return E_FAIL;
  // The prefix keeps the types apart: the text 5 is stored as s:5, the number 5 as d:5.
  n->values[Lower(name)] = L"s:" + std::wstring(value);
  return S_OK;
}

HRESULT MemoryRegistry::SetDwordValue(orvik::kit::RegistryRoot root, std::wstring_view path, std::wstring_view name,
                                      DWORD value) {
  ++calls;
  if (FAILED(failWrites)) return failWrites;
  Node* n = Find(root, path, false);
  if (!n) return E_FAIL;
  n->values[Lower(name)] = L"d:" + std::to_wstring(value);
  return S_OK;
}

HRESULT MemoryRegistry::DeleteValue(orvik::kit::RegistryRoot root, std::wstring_view path, std::wstring_view name) {
  ++calls;
  if (FAILED(failWrites)) return failWrites;
  Node* n = Find(root, path, false);
  if (!n) return S_FALSE;
  // S_FALSE means there was nothing to delete. It is a success code, so FAILED does not catch it.
  return n->values.erase(Lower(name)) ? S_OK : S_FALSE;
}

HRESULT MemoryRegistry::DeleteKeyTree(orvik::kit::RegistryRoot root, std::wstring_view path) {
  ++calls;
  if (FAILED(failWrites)) return failWrites;
  auto parts = Split(path);
  // A path without parts names the root itself, which cannot be deleted.
  if (parts.empty()) return E_INVALIDARG;
  std::wstring last = parts.back();
  parts.pop_back();
  Node* parent = &roots[root];
  // Stops at the parent, because the key has to be erased from its parent's map. Erasing it there
  // destroys everything below it too.
  for (const auto& p : parts) {
    auto it = parent->keys.find(p);
    if (it == parent->keys.end()) return S_FALSE;
    parent = &it->second;
  }
  return parent->keys.erase(last) ? S_OK : S_FALSE;
}

bool MemoryRegistry::KeyHasSubkeysOrValues(orvik::kit::RegistryRoot root, std::wstring_view path) {
  Node* n = Find(root, path, false);
  return n && (!n->keys.empty() || !n->values.empty());
}

std::vector<std::wstring> MemoryRegistry::Dump(orvik::kit::RegistryRoot root) const {
  std::vector<std::wstring> out;
  // Uses find because the method is const and indexing would add a missing root.
  auto it = roots.find(root);
  if (it != roots.end()) DumpNode(it->second, L"", &out);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace orvik::test
