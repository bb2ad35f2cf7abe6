// GUID text form: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", 38 characters. Written in upper case;
// read in either case and nothing else (no missing braces, no spaces, no trailing characters).

#include "orvik/platform/com/guid.h"

#include <array>

namespace {

constexpr int kGuidTextLength = 38;
constexpr std::array<char, 16> kHexDigits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                             '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};

int HexValue(OLECHAR c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  return -1;
}

// Reads `digits` hex digits at text[pos]; false when any is not a hex digit. The caller has
// checked that the text is long enough.
bool ReadHex(LPCOLESTR text, int pos, int digits, uint32_t* value) {
  uint32_t v = 0;
  for (int i = 0; i < digits; ++i) {
    int d = HexValue(text[pos + i]);
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  *value = v;
  return true;
}

void WriteHex(uint32_t value, int digits, LPOLESTR out) {
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = static_cast<OLECHAR>(kHexDigits[value & 0xF]);
    value >>= 4;
  }
}

HRESULT ParseGuid(LPCOLESTR text, GUID* out) {
  if (!out) return E_INVALIDARG;
  *out = GUID_NULL;
  if (!text) return CO_E_CLASSSTRING;
  // Check the length first, so no character past the terminator is ever read.
  for (int i = 0; i < kGuidTextLength; ++i) {
    if (text[i] == 0) return CO_E_CLASSSTRING;
  }
  if (text[kGuidTextLength] != 0) return CO_E_CLASSSTRING;
  if (text[0] != L'{' || text[9] != L'-' || text[14] != L'-' || text[19] != L'-' || text[24] != L'-' ||
      text[37] != L'}') {
    return CO_E_CLASSSTRING;
  }
  GUID g;
  uint32_t v;
  if (!ReadHex(text, 1, 8, &v)) return CO_E_CLASSSTRING;
  g.Data1 = v;
  if (!ReadHex(text, 10, 4, &v)) return CO_E_CLASSSTRING;
  g.Data2 = static_cast<uint16_t>(v);
  if (!ReadHex(text, 15, 4, &v)) return CO_E_CLASSSTRING;
  g.Data3 = static_cast<uint16_t>(v);
  // Data4: two bytes before the last dash, six after it.
  constexpr std::array<int, 8> kByteOffsets = {20, 22, 25, 27, 29, 31, 33, 35};
  for (size_t i = 0; i < kByteOffsets.size(); ++i) {
    if (!ReadHex(text, kByteOffsets[i], 2, &v)) return CO_E_CLASSSTRING;
    g.Data4[i] = static_cast<uint8_t>(v);
  }
  *out = g;
  return S_OK;
}

}  // namespace

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
  if (!lpsz || cchMax < kGuidTextLength + 1) return 0;
  lpsz[0] = L'{';
  WriteHex(rguid.Data1, 8, lpsz + 1);
  lpsz[9] = L'-';
  WriteHex(rguid.Data2, 4, lpsz + 10);
  lpsz[14] = L'-';
  WriteHex(rguid.Data3, 4, lpsz + 15);
  lpsz[19] = L'-';
  WriteHex(rguid.Data4[0], 2, lpsz + 20);
  WriteHex(rguid.Data4[1], 2, lpsz + 22);
  lpsz[24] = L'-';
  for (int i = 0; i < 6; ++i) WriteHex(rguid.Data4[2 + i], 2, lpsz + 25 + 2 * i);
  lpsz[37] = L'}';
  lpsz[38] = 0;
  return kGuidTextLength + 1;
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
  return ParseGuid(lpsz, pclsid);
}

HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid) {
  return ParseGuid(lpsz, lpiid);
}
