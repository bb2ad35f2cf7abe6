// BSTR allocation. Memory layout of one BSTR:
//
//   [4 bytes padding][ULONG byte length][characters ...][zero bytes, at least one WCHAR]
//   ^ allocation start                  ^ the BSTR points here (8-byte aligned)
//
// The padding keeps the characters 8-byte aligned while the 32-bit length sits right before
// them, where code that reads ((ULONG*)bstr)[-1] expects it. A NULL BSTR is the empty string.

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>

#include "orvik/platform/com/automation.h"

namespace {

constexpr size_t kHeaderBytes = 8;
// Byte lengths must fit the 32-bit prefix with room for the terminator and the rounding below.
constexpr size_t kMaxByteLength = std::numeric_limits<ULONG>::max() - 2 * sizeof(WCHAR);

BSTR AllocateBytes(const void* data, size_t byte_length) {
  if (byte_length > kMaxByteLength) return nullptr;
  // Round up to whole characters, then one zero character after the last (partial) one.
  size_t rounded = (byte_length + sizeof(WCHAR) - 1) / sizeof(WCHAR) * sizeof(WCHAR);
  size_t total = kHeaderBytes + rounded + sizeof(WCHAR);
  auto* block = static_cast<unsigned char*>(std::malloc(total));
  if (!block) return nullptr;
  ULONG length = static_cast<ULONG>(byte_length);
  std::memcpy(block + kHeaderBytes - sizeof(ULONG), &length, sizeof(length));
  unsigned char* chars = block + kHeaderBytes;
  if (data) std::memcpy(chars, data, byte_length);
  std::memset(chars + byte_length, 0, total - kHeaderBytes - byte_length);
  return reinterpret_cast<BSTR>(chars);
}

unsigned char* BlockOf(BSTR bstr) {
  return reinterpret_cast<unsigned char*>(bstr) - kHeaderBytes;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* psz) {
  if (!psz) return nullptr;
  size_t chars = std::wcslen(psz);
  if (chars > kMaxByteLength / sizeof(WCHAR)) return nullptr;
  return AllocateBytes(psz, chars * sizeof(WCHAR));
}

// With a NULL source the characters are left uninitialised (only the terminator is written), as
// callers fill them in afterwards.
BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
  if (ui > kMaxByteLength / sizeof(WCHAR)) return nullptr;
  return AllocateBytes(strIn, static_cast<size_t>(ui) * sizeof(WCHAR));
}

BSTR SysAllocStringByteLen(LPCSTR psz, UINT len) {
  return AllocateBytes(psz, len);
}

// The new string is built before the old one is freed, so psz may point into *pbstr. A NULL psz
// leaves *pbstr NULL, the empty string. FALSE (and *pbstr untouched) when memory runs out.
INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
  if (!pbstr) return FALSE;
  BSTR fresh = nullptr;
  if (psz) {
    fresh = SysAllocString(psz);
    if (!fresh) return FALSE;
  }
  SysFreeString(*pbstr);
  *pbstr = fresh;
  return TRUE;
}

INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len) {
  if (!pbstr) return FALSE;
  BSTR fresh = SysAllocStringLen(psz, len);
  if (!fresh) return FALSE;
  SysFreeString(*pbstr);
  *pbstr = fresh;
  return TRUE;
}

void SysFreeString(BSTR bstrString) {
  if (bstrString) std::free(BlockOf(bstrString));
}

UINT SysStringByteLen(BSTR bstr) {
  if (!bstr) return 0;
  ULONG length;
  std::memcpy(&length, BlockOf(bstr) + kHeaderBytes - sizeof(ULONG), sizeof(length));
  return length;
}

UINT SysStringLen(BSTR pbstr) {
  return SysStringByteLen(pbstr) / sizeof(WCHAR);
}
