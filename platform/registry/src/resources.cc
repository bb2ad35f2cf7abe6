// FindResourceW and friends over a module's exported resource table. A resource handle is the
// address of its table entry, and its loaded form is the data itself: both live in the module's
// constant data, so nothing needs freeing.
#include "orvik/platform/registry/resources.h"

#include <string>

#include "orvik/platform/win32/errors.h"
#include "orvik/platform/win32/modules.h"

namespace {

// Tables larger than this are not something orvik_add_resources generated.
constexpr uint32_t kMaxEntries = 65536;

// The caller's type or name in table form: "#N" for numbers, the text otherwise.
std::string TableKey(LPCWSTR id) {
  if (IS_INTRESOURCE(id)) return "#" + std::to_string(reinterpret_cast<ULONG_PTR>(id));
  std::string out;
  for (const wchar_t* p = id; *p; ++p) {
    // Table keys are ASCII; anything else cannot match, so it is kept as an impossible byte.
    out.push_back(*p < 0x80 ? static_cast<char>(*p) : '\x01');
  }
  return out;
}

bool SameKey(const char* table, const std::string& wanted) {
  size_t i = 0;
  for (; table[i] && i < wanted.size(); ++i) {
    char a = table[i], b = wanted[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
    if (a != b) return false;
  }
  return table[i] == '\0' && i == wanted.size();
}

}  // namespace

HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) {
  if (lpName == nullptr || lpType == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* table = reinterpret_cast<const OrvikResourceTable*>(
      reinterpret_cast<void (*)()>(GetProcAddress(hModule, ORVIK_RESOURCE_TABLE_SYMBOL)));
  if (table == nullptr || table->magic != ORVIK_RESOURCE_TABLE_MAGIC || table->count > kMaxEntries ||
      (table->count > 0 && table->entries == nullptr)) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  const std::string type = TableKey(lpType);
  const std::string name = TableKey(lpName);
  bool type_seen = false;
  for (uint32_t i = 0; i < table->count; ++i) {
    const OrvikResourceEntry& e = table->entries[i];
    if (e.type == nullptr || e.name == nullptr || !SameKey(e.type, type)) continue;
    type_seen = true;
    if (SameKey(e.name, name)) {
      return const_cast<OrvikResourceEntry*>(&e);
    }
  }
  SetLastError(type_seen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
  return nullptr;
}

HRSRC FindResourceExW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, WORD wLanguage) {
  return FindResourceW(hModule, lpName, lpType);  // one language per resource
}

HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo) {
  if (hResInfo == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const auto* e = static_cast<const OrvikResourceEntry*>(hResInfo);
  return const_cast<unsigned char*>(e->data);
}

LPVOID LockResource(HGLOBAL hResData) {
  return hResData;
}

DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo) {
  if (hResInfo == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return static_cast<const OrvikResourceEntry*>(hResInfo)->size;
}

BOOL FreeResource(HGLOBAL hResData) {
  return FALSE;
}
