// Wide paths, UTF-8 conversion and the drive table that maps drive letters to directories.
// The table is parsed from ORVIK_DRIVES on first use and guarded by one mutex; lookups copy
// nothing but the matching root.
#include "orvik/platform/win32/paths.h"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <mutex>

#include "orvik/platform/win32/checked_mutex.h"
#include "orvik/platform/win32/utf8.h"
#include "path_internal.h"

namespace orvik::platform {
namespace {

// Invalid UTF-8 bytes become U+DC80..U+DCFF and are turned back into the same bytes, so a file
// name that is not valid UTF-8 survives a round trip through a wide string.
constexpr wchar_t kEscapeBase = 0xDC80;

struct DriveTable {
  // Index 0 is 'A'; an empty root means the letter is not mapped.
  std::array<std::string, 26> roots;
};

constinit CheckedMutex g_drive_mu;
bool g_drive_loaded = false;
// Never destroyed, so a thread still converting paths while the process exits finds it intact.
DriveTable& g_drives = *new DriveTable();

// Removes trailing slashes, keeping "/" itself.
std::string TrimRoot(std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

DriveTable ParseDriveTable(const char* setting) {
  DriveTable table;
  bool any = false;
  if (setting != nullptr) {
    std::string text(setting);
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find(';', start);
      if (end == std::string::npos) end = text.size();
      std::string entry = text.substr(start, end - start);
      start = end + 1;
      // "C=/mnt/c": one ASCII letter, '=', an absolute directory.
      if (entry.size() < 3 || entry[1] != '=' || entry[2] != '/') continue;
      char letter = entry[0];
      if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
      if (letter < 'A' || letter > 'Z') continue;
      table.roots[letter - 'A'] = TrimRoot(entry.substr(2));
      any = true;
    }
  }
  if (!any) table.roots['Z' - 'A'].push_back('/');  // the default table, Z=/
  return table;
}

const DriveTable& Drives_Locked() {
  ORVIK_ASSERT_HELD(g_drive_mu);
  if (!g_drive_loaded) {
    g_drives = ParseDriveTable(std::getenv("ORVIK_DRIVES"));
    g_drive_loaded = true;
  }
  return g_drives;
}

std::string CurrentDirectory() {
  std::string buf(256, '\0');
  for (;;) {
    if (getcwd(buf.data(), buf.size()) != nullptr) {
      buf.resize(std::char_traits<char>::length(buf.c_str()));
      return buf;
    }
    if (errno != ERANGE || buf.size() > (1u << 20)) return std::string();
    buf.resize(buf.size() * 2);
  }
}

// Joins a directory and a relative remainder with exactly one slash between them.
std::string JoinPath(const std::string& dir, const std::string& rest) {
  if (rest.empty()) return dir;
  if (dir.empty() || dir.back() == '/') return dir + rest;
  return dir + "/" + rest;
}

using utf8::AppendUtf8;

}  // namespace

std::string WideToUtf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    uint32_t cp = static_cast<uint32_t>(wc);
    if (cp >= kEscapeBase && cp <= kEscapeBase + 0x7F) {
      out.push_back(static_cast<char>(cp - kEscapeBase + 0x80));  // an escaped raw byte
    } else if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      AppendUtf8(out, 0xFFFD);
    } else {
      AppendUtf8(out, cp);
    }
  }
  return out;
}

std::wstring Utf8ToWide(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    unsigned char b = s[i];
    size_t len = 0;
    uint32_t cp = 0;
    uint32_t min = 0;
    if (b < 0x80) {
      out.push_back(static_cast<wchar_t>(b));
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, cp = b & 0x07, min = 0x10000;
    }
    bool ok = len != 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) {
        ok = false;
      } else {
        cp = (cp << 6) | (s[i + k] & 0x3F);
      }
    }
    // Overlong forms, surrogates and values past U+10FFFF are not valid UTF-8.
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      out.push_back(static_cast<wchar_t>(kEscapeBase + (b - 0x80)));
      ++i;
      continue;
    }
    out.push_back(static_cast<wchar_t>(cp));
    i += len;
  }
  return out;
}

std::optional<std::string> ToNativePath(const std::wstring& path) {
  DWORD err = ERROR_SUCCESS;
  return internal::NativePathOrError(path, &err);
}

std::wstring ToDrivePath(const std::string& native) {
  std::string abs = native;
  if (abs.empty() || abs[0] != '/') abs = JoinPath(CurrentDirectory(), abs);

  int best = -1;
  size_t best_len = 0;
  std::string root;
  {
    std::lock_guard<CheckedMutex> lock(g_drive_mu);
    const DriveTable& table = Drives_Locked();
    for (int i = 0; i < 26; ++i) {
      const std::string& r = table.roots[i];
      if (r.empty()) continue;
      bool matches = r == "/" || (abs.compare(0, r.size(), r) == 0 && (abs.size() == r.size() || abs[r.size()] == '/'));
      // Longest root wins; on a tie the earlier letter does, so the answer is stable.
      if (matches && (best < 0 || r.size() > best_len)) {
        best = i;
        best_len = r.size();
        root = r;
      }
    }
  }

  std::string rest;
  if (best < 0) {
    rest = abs;  // no mapping: keep the POSIX path, with the separators code expects
  } else {
    rest = root == "/" ? abs.substr(1) : abs.substr(std::min(abs.size(), root.size() + 1));
  }
  std::wstring out;
  if (best >= 0) {
    out.push_back(static_cast<wchar_t>(L'A' + best));
    out += L":\\";
  }
  for (wchar_t c : Utf8ToWide(rest)) out.push_back(c == L'/' ? L'\\' : c);
  return out;
}

void ReloadDriveTable() {
  std::lock_guard<CheckedMutex> lock(g_drive_mu);
  g_drive_loaded = false;
}

namespace internal {

std::optional<std::string> NativePathOrError(const std::wstring& path, DWORD* error) {
  if (path.empty() || path.find(L'\0') != std::wstring::npos) {
    *error = ERROR_PATH_NOT_FOUND;
    return std::nullopt;
  }
  std::wstring p = path;
  for (wchar_t& c : p) {
    if (c == L'\\') c = L'/';
  }
  // "\\?\C:\..." is the long-path spelling of "C:\...".
  if (p.rfind(L"//?/", 0) == 0) p.erase(0, 4);

  if (p.size() >= 2 && p[1] == L':' && ((p[0] >= L'A' && p[0] <= L'Z') || (p[0] >= L'a' && p[0] <= L'z'))) {
    int index = (p[0] >= L'a' ? p[0] - L'a' : p[0] - L'A');
    std::string root;
    {
      std::lock_guard<CheckedMutex> lock(g_drive_mu);
      root = Drives_Locked().roots[index];
    }
    if (root.empty()) {
      *error = ERROR_PATH_NOT_FOUND;  // what Windows reports for a drive that does not exist
      return std::nullopt;
    }
    std::string rest = WideToUtf8(p.substr(2));
    size_t skip = rest.find_first_not_of('/');
    rest = skip == std::string::npos ? std::string() : rest.substr(skip);
    return JoinPath(root, rest);
  }
  std::string native = WideToUtf8(p);
  if (native[0] == '/') return native;
  std::string cwd = CurrentDirectory();
  if (cwd.empty()) {
    *error = ERROR_PATH_NOT_FOUND;
    return std::nullopt;
  }
  return JoinPath(cwd, native);
}

std::optional<std::string> NativePathOrSetError(LPCWSTR path) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  DWORD err = ERROR_SUCCESS;
  auto native = NativePathOrError(std::wstring(path), &err);
  if (!native) SetLastError(err);
  return native;
}

}  // namespace internal
}  // namespace orvik::platform
