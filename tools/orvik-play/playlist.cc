/*
 * Turns the files named by the user into a flat list of entries to play, replacing each M3U or PLS
 * list with what it names. ExpandPlaylists runs an Expander, whose ExpandList reads and decodes a
 * list, parses it into Listed records and passes these to AddEntry. AddEntry resolves each to a
 * path and either adds it or, for another list, calls ExpandList again, so entries keep the order
 * of a depth-first walk. Trouble inside a list is collected as text beside the entries and does
 * not stop the expansion.
 */
#include "tools/orvik-play/playlist.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "orvik/platform/win32/paths.h"

namespace orvik::play {
namespace {

namespace fs = std::filesystem;

// Lists are text; anything larger than this is not one.
constexpr std::uintmax_t kMaxListBytes = 16u << 20;
// Deeper nesting than this is taken for a loop the canonical paths did not catch.
constexpr int kMaxDepth = 16;

// The lambda takes unsigned char because tolower is undefined for the negative values a plain char
// can hold.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The size test comes first; without it the subtraction would wrap around for a text shorter than
// the tail.
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool IsPls(const std::string& path) {
  return EndsWith(Lower(path), ".pls");
}

bool Exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// Keeps a pipe, device or folder with a list's name from being read as a list.
bool IsRegularFile(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Gives the whole file or nothing. A size that cannot be had, a file over the limit and a read
// that comes up short all return nullopt, while an empty file gives an empty string.
std::optional<std::string> ReadSmallFile(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec || size > kMaxListBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(static_cast<size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (static_cast<size_t>(in.gcount()) != bytes.size()) return std::nullopt;
  return bytes;
}

// The component's own playlist form is UTF-16 text: a byte-order mark of either order, or the
// zero bytes that UTF-16 puts beside every ASCII character.
bool LooksLikeUtf16(const std::string& bytes) {
  if (bytes.size() >= 2) {
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    const auto b1 = static_cast<unsigned char>(bytes[1]);
    if ((b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF)) return true;
  }
  return bytes.find('\0') != std::string::npos;
}

// Tells UTF-8 from Latin-1 by checking that each lead byte is followed by its continuation bytes.
// "été" in Latin-1 starts E9 74: E9 calls for two continuation bytes and 74 is not one, so the
// text is rejected.
bool IsValidUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    if (c < 0x80) {
      extra = 0;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is invalid; this also keeps the loop below within
    // bounds.
    if (i + extra >= text.size() && extra > 0) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

// Latin-1 bytes equal their code points, so a byte from 0x80 up becomes two: E9 gives C0 | 3 = C3
// and 80 | 29 = A9.
std::string Latin1ToUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(ch);
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// The list's text as UTF-8, without a byte-order mark.
std::string DecodeText(std::string bytes) {
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.erase(0, 3);
  return IsValidUtf8(bytes) ? bytes : Latin1ToUtf8(bytes);
}

// Carriage returns count as blanks here, which is how lines ending in CR LF lose the CR that
// SplitLines leaves on them.
std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Blank lines are kept so that an index plus one is the line number shown in messages. Text ending
// in a newline yields one last empty line, which the parsers skip.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t begin = 0;
  while (begin <= text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    lines.push_back(Trim(text.substr(begin, end - begin)));
    begin = end + 1;
  }
  return lines;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A percent sign without two hex digits after it stays as it is: "a%20b" gives "a b", but "100%"
// and "%zz" come through unchanged.
std::string PercentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = HexValue(text[i + 1]);
      const int lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// "scheme://" with a scheme of two or more letters (one letter is a drive).
bool HasUrlScheme(const std::string& entry) {
  const size_t colon = entry.find("://");
  if (colon == std::string::npos || colon < 2) return false;
  return std::all_of(entry.begin(), entry.begin() + static_cast<std::ptrdiff_t>(colon),
                     [](unsigned char c) { return std::isalpha(c) || c == '+' || c == '-' || c == '.'; });
}

// The separator is required, so "C:\a.mp3" is a drive path while "C:a.mp3" is taken as a relative
// name.
bool IsDrivePath(const std::string& entry) {
  return entry.size() >= 3 && std::isalpha(static_cast<unsigned char>(entry[0])) && entry[1] == ':' &&
         (entry[2] == '\\' || entry[2] == '/');
}

struct Listed {
  std::string text;  // the entry as the list has it
  std::string title;
  size_t line = 0;  // 1-based
};

// A title waits for the next entry, across blank lines and other comments, and is cleared once
// used so that it cannot stick to a later one.
std::vector<Listed> ParseM3u(const std::string& text) {
  std::vector<Listed> listed;
  std::string title;
  const std::vector<std::string> lines = SplitLines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty()) continue;
    if (line[0] == '#') {
      if (line.rfind("#EXTINF:", 0) == 0) {
        // Only the first comma separates the title, so "#EXTINF:215,One, Two" gives "One, Two".
        const size_t comma = line.find(',');
        title = comma == std::string::npos ? std::string() : Trim(line.substr(comma + 1));
      }
      continue;
    }
    listed.push_back({line, title, i + 1});
    title.clear();
  }
  return listed;
}

// Files and titles are matched by their number and may come in either order. The map sorts by that
// number, so File2 plays before File10 wherever they stand in the list; a number given twice keeps
// the later value.
std::vector<Listed> ParsePls(const std::string& text) {
  std::map<long, Listed> by_number;
  const std::vector<std::string> lines = SplitLines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const size_t eq = line.find('=');
    if (line.empty() || line[0] == '[' || line[0] == ';' || eq == std::string::npos) continue;
    const std::string key = Lower(Trim(line.substr(0, eq)));
    const std::string value = Trim(line.substr(eq + 1));
    const bool is_file = key.rfind("file", 0) == 0;
    const bool is_title = key.rfind("title", 0) == 0;
    if (!is_file && !is_title) continue;
    const std::string digits = key.substr(is_file ? 4 : 5);
    // Nine digits at most fit a 32-bit long, so stol below cannot throw.
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    Listed& entry = by_number[std::stol(digits)];
    if (is_file) {
      entry.text = value;
      entry.line = i + 1;
    } else {
      entry.title = value;
    }
  }
  std::vector<Listed> listed;
  for (auto& [number, entry] : by_number) {
    // A title without a file leaves an empty text and is dropped here. AddEntry relies on that
    // when it looks at the first character.
    if (!entry.text.empty()) listed.push_back(std::move(entry));
  }
  return listed;
}

class Expander {
 public:
  // Names from the user are passed on without checking that they exist; only entries found inside
  // lists are checked. The result is moved out, so an Expander serves for one run.
  ExpandedFiles Run(const std::vector<std::string>& files) {
    for (const std::string& file : files) {
      if (IsPlaylistName(file) && IsRegularFile(file)) {
        ExpandList(file, 0);
      } else {
        result_.entries.push_back({file, {}});
      }
    }
    return std::move(result_);
  }

 private:
  // The missing count covers entries that could not be found or are not local; an empty,
  // self-including or too deeply nested list is a problem but not a missing file.
  void Problem(const std::string& text, bool missing) {
    result_.problems.push_back(text);
    if (missing) ++result_.missing;
  }

  void ExpandList(const std::string& list, int depth) {
    std::optional<std::string> bytes = ReadSmallFile(list);
    // A list that cannot be read, or is the component's own UTF-16 form, goes to the player,
    // which reports or plays it like any other file.
    if (!bytes || LooksLikeUtf16(*bytes)) {
      result_.entries.push_back({list, {}});
      return;
    }
    std::error_code ec;
    const std::string canonical = fs::weakly_canonical(list, ec).string();
    // Must be pushed before the entries are walked and popped after them, so that it holds just
    // the chain of lists now open. The same list named twice side by side is therefore read both
    // times; only a list inside itself is refused.
    open_lists_.push_back(ec ? list : canonical);
    const std::string text = DecodeText(std::move(*bytes));
    const std::vector<Listed> listed = IsPls(list) ? ParsePls(text) : ParseM3u(text);
    if (listed.empty()) Problem(list + ": the playlist has no entries", false);
    // Relative entries are resolved against the folder of the list that names them, not the
    // working directory.
    const fs::path folder = fs::path(list).parent_path();
    for (const Listed& entry : listed) AddEntry(list, folder, entry, depth);
    open_lists_.pop_back();
  }

  void AddEntry(const std::string& list, const fs::path& folder, const Listed& entry, int depth) {
    const std::string where = list + ":" + std::to_string(entry.line) + ": \"" + entry.text + "\"";
    std::string path;
    if (entry.text.rfind("file://", 0) == 0) {
      std::string rest = entry.text.substr(7);
      if (rest.rfind("localhost/", 0) == 0) rest.erase(0, 9);
      if (rest.empty() || rest[0] != '/') {
        Problem(where + " is not a local file (skipped)", true);
        return;
      }
      path = PercentDecode(rest);
    } else if (HasUrlScheme(entry.text)) {
      Problem(where + " is not a local file (skipped)", true);
      return;
    } else if (IsDrivePath(entry.text)) {
      // A path in drive form, as lists written on Windows have: mapped as the component maps it.
      path = orvik::platform::ToNativePath(orvik::platform::Utf8ToWide(entry.text)).value_or(entry.text);
    } else if (entry.text[0] == '/') {
      path = entry.text;
    } else {
      path = (folder / entry.text).lexically_normal().string();
      // A backslash is a legal character in a file name here, so the entry is tried as written
      // first and only then with its backslashes read as separators.
      if (!Exists(path) && entry.text.find('\\') != std::string::npos) {
        std::string slashed = entry.text;
        std::replace(slashed.begin(), slashed.end(), '\\', '/');
        path = (folder / slashed).lexically_normal().string();
      }
    }
    if (!Exists(path)) {
      Problem(where + " not found (" + path + ")", true);
      return;
    }
    if (IsPlaylistName(path) && IsRegularFile(path)) {
      std::error_code ec;
      const std::string canonical = fs::weakly_canonical(path, ec).string();
      if (std::find(open_lists_.begin(), open_lists_.end(), ec ? path : canonical) != open_lists_.end()) {
        Problem(where + " is a list that includes itself (not read again)", false);
        return;
      }
      // The outermost list has depth 0, so lists at depths 0 to 15 are read and one named by a
      // list at depth 15 is refused.
      if (depth + 1 >= kMaxDepth) {
        Problem(where + ": lists nested more than " + std::to_string(kMaxDepth) + " deep (not read)", false);
        return;
      }
      // The title given to a nested list is not passed down; its entries carry their own.
      ExpandList(path, depth + 1);
      return;
    }
    result_.entries.push_back({path, entry.title});
  }

  ExpandedFiles result_;
  std::vector<std::string> open_lists_;  // canonical paths of the lists being read, outermost first
};

}  // namespace

bool IsPlaylistName(const std::string& path) {
  const std::string lower = Lower(path);
  return EndsWith(lower, ".m3u") || EndsWith(lower, ".m3u8") || EndsWith(lower, ".pls");
}

ExpandedFiles ExpandPlaylists(const std::vector<std::string>& files) {
  return Expander().Run(files);
}

}  // namespace orvik::play
