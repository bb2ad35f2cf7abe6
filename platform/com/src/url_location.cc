// Moniker names to file locations. Kept free of any file access so it can be checked on its own.

#include "url_location.h"

#include <optional>

namespace orvik::platform {
namespace {

bool IsAsciiLetter(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}
bool IsAsciiDigit(wchar_t c) {
  return c >= L'0' && c <= L'9';
}
wchar_t AsciiLower(wchar_t c) {
  return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

bool EqualsIgnoringCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  return -1;
}

// Length of the scheme when `name` starts with "scheme:", else 0. One letter before the colon is
// a drive, not a scheme.
size_t SchemeLength(std::wstring_view name) {
  if (name.empty() || !IsAsciiLetter(name[0])) return 0;
  size_t i = 1;
  while (i < name.size() &&
         (IsAsciiLetter(name[i]) || IsAsciiDigit(name[i]) || name[i] == L'+' || name[i] == L'-' || name[i] == L'.')) {
    ++i;
  }
  if (i < 2 || i >= name.size() || name[i] != L':') return 0;
  return i;
}

void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool IsScalarValue(char32_t c) {
  return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// Strict UTF-8 to wide characters: no overlong forms, surrogates or values past U+10FFFF.
std::optional<std::wstring> DecodeUtf8(const std::string& bytes) {
  std::wstring out;
  size_t i = 0;
  while (i < bytes.size()) {
    auto b0 = static_cast<unsigned char>(bytes[i]);
    size_t extra;
    char32_t c;
    char32_t minimum;
    if (b0 < 0x80) {
      extra = 0, c = b0, minimum = 0;
    } else if ((b0 & 0xE0) == 0xC0) {
      extra = 1, c = b0 & 0x1F, minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      extra = 2, c = b0 & 0x0F, minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      extra = 3, c = b0 & 0x07, minimum = 0x10000;
    } else {
      return std::nullopt;
    }
    if (bytes.size() - i - 1 < extra) return std::nullopt;
    for (size_t k = 1; k <= extra; ++k) {
      auto b = static_cast<unsigned char>(bytes[i + k]);
      if ((b & 0xC0) != 0x80) return std::nullopt;
      c = (c << 6) | (b & 0x3F);
    }
    if (c < minimum || !IsScalarValue(c)) return std::nullopt;
    out.push_back(static_cast<wchar_t>(c));
    i += extra + 1;
  }
  return out;
}

// Percent escapes are bytes of UTF-8; characters outside ASCII may also stand unescaped.
std::optional<std::wstring> PercentDecode(std::wstring_view text) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    wchar_t c = text[i];
    if (c == L'%') {
      if (text.size() - i < 3) return std::nullopt;
      int hi = HexValue(text[i + 1]);
      int lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      char byte = static_cast<char>(hi * 16 + lo);
      if (byte == 0) return std::nullopt;  // A NUL would silently cut the path short.
      bytes.push_back(byte);
      i += 2;
    } else {
      auto value = static_cast<char32_t>(c);
      if (value == 0 || !IsScalarValue(value)) return std::nullopt;
      AppendUtf8(value, &bytes);
    }
  }
  return DecodeUtf8(bytes);
}

bool StartsWithDrive(std::wstring_view text) {
  return text.size() >= 2 && IsAsciiLetter(text[0]) && (text[1] == L':' || text[1] == L'|') &&
         (text.size() == 2 || text[2] == L'/' || text[2] == L'\\');
}

// "C:/music/a.m3u" (or the old "C|/...") to "C:\music\a.m3u".
std::wstring ToDrivePath(std::wstring_view text) {
  std::wstring out;
  out.push_back(text[0]);
  out.push_back(L':');
  if (text.size() == 2) {
    out.push_back(L'\\');
    return out;
  }
  for (size_t i = 2; i < text.size(); ++i) out.push_back(text[i] == L'/' ? L'\\' : text[i]);
  return out;
}

HRESULT ParseFileUrl(std::wstring_view rest, UrlLocation* out) {
  // The query and the fragment are not part of the file's name.
  size_t end = rest.find_first_of(L"?#");
  if (end != std::wstring_view::npos) rest = rest.substr(0, end);

  std::wstring_view path = rest;
  if (rest.substr(0, 2) == L"//") {
    std::wstring_view after = rest.substr(2);
    size_t slash = after.find(L'/');
    std::wstring_view host = after.substr(0, slash);
    path = slash == std::wstring_view::npos ? std::wstring_view() : after.substr(slash);
    if (StartsWithDrive(host)) {
      path = after;  // file://C:/music/a.m3u: the drive where the host would stand.
    } else if (!host.empty() && !EqualsIgnoringCase(host, L"localhost")) {
      out->kind = UrlLocation::Kind::kRemoteHost;
      return S_OK;
    } else if (path.empty()) {
      path = L"/";
    }
  }

  std::optional<std::wstring> decoded = PercentDecode(path);
  if (!decoded) return MK_E_SYNTAX;
  std::wstring_view local = *decoded;
  if (!local.empty() && local[0] == L'/' && StartsWithDrive(local.substr(1))) {
    out->path = ToDrivePath(local.substr(1));
  } else if (StartsWithDrive(local)) {
    out->path = ToDrivePath(local);
  } else if (!local.empty() && local[0] == L'/') {
    out->path = std::wstring(local);
  } else {
    return MK_E_SYNTAX;  // "file:relative" names no file.
  }
  out->kind = UrlLocation::Kind::kLocalPath;
  return S_OK;
}

}  // namespace

HRESULT ParseUrlLocation(std::wstring_view name, UrlLocation* out) {
  *out = UrlLocation();
  if (name.empty()) return MK_E_SYNTAX;
  size_t scheme = SchemeLength(name);
  if (scheme == 0) {
    // A plain path; the file API decides what it names.
    out->kind = UrlLocation::Kind::kLocalPath;
    out->path = std::wstring(name);
    return S_OK;
  }
  if (!EqualsIgnoringCase(name.substr(0, scheme), L"file")) {
    out->kind = UrlLocation::Kind::kUnsupportedScheme;
    return S_OK;
  }
  return ParseFileUrl(name.substr(scheme + 1), out);
}

}  // namespace orvik::platform
