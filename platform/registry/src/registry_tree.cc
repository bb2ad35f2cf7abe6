// The registry file's text form. The format is described in registry.h; the parser reads every
// byte through bounds-checked cursors and rejects anything it does not understand, so a damaged
// file is reported instead of being half-read.
#include "registry_tree.h"

#include <cstdio>
#include <cstring>

#include "orvik/platform/registry/registry.h"
#include "utf8.h"

namespace orvik::platform::registry_internal {
namespace {

constexpr std::string_view kHeader = "ORVIK-REGISTRY 1";
constexpr std::string_view kTrailer = "END";

// Only a to z are folded, whatever the locale, so names that differ in the case of an accented
// letter stay two different names.
wchar_t FoldChar(wchar_t c) {
  return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

// Reader and writer share this test: AppendQuoted escapes what fails it, and ParseQuoted refuses
// the same characters when they appear raw. Surrogates and values past 0x10FFFF fail because UTF-8
// cannot carry them.
bool IsPlainChar(uint32_t c) {
  return c >= 0x20 && c != 0x7F && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

// Line ends are always escaped here, so a quoted string stays on one line, which the line-by-line
// reading in ParseRegistry depends on.
void AppendQuoted(std::string& out, std::wstring_view text) {
  out.push_back('"');
  for (wchar_t wc : text) {
    const auto c = static_cast<uint32_t>(wc);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (!IsPlainChar(c)) {
      // The longest escape is three characters, eight hex digits, a brace and the terminator, 13
      // bytes in all.
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%X}", c);
      out += buf;
    } else {
      AppendUtf8(out, c);
    }
  }
  out.push_back('"');
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads 1 to `max_digits` hex digits at line[*pos].
bool ParseHex(std::string_view line, size_t* pos, size_t max_digits, uint32_t* value) {
  size_t digits = 0;
  uint32_t v = 0;
  while (*pos < line.size() && HexDigit(line[*pos]) >= 0) {
    // The count is checked before the shift, so with a limit of 8 no digit is pushed out of the
    // 32-bit value. A digit too many is a failure, not the start of the next token; *value is then
    // left unset.
    if (++digits > max_digits) return false;
    v = (v << 4) | static_cast<uint32_t>(HexDigit(line[*pos]));
    ++*pos;
  }
  *value = v;
  return digits > 0;
}

// A quoted string starting at line[*pos] == '"'; leaves *pos after the closing quote.
bool ParseQuoted(std::string_view line, size_t* pos, std::wstring* out, const char** why) {
  out->clear();
  // The opening quote is skipped unchecked, so callers must have seen it at *pos.
  ++*pos;
  while (true) {
    if (*pos >= line.size()) {
      *why = "unterminated string";
      return false;
    }
    const char c = line[*pos];
    if (c == '"') {
      ++*pos;
      return true;
    }
    if (c == '\\') {
      if (++*pos >= line.size()) {
        *why = "unterminated string";
        return false;
      }
      const char e = line[(*pos)++];
      switch (e) {
        case '\\':
          out->push_back(L'\\');
          break;
        case '"':
          out->push_back(L'"');
          break;
        case 'n':
          out->push_back(L'\n');
          break;
        case 'r':
          out->push_back(L'\r');
          break;
        case 't':
          out->push_back(L'\t');
          break;
        case 'u': {
          uint32_t cp = 0;
          if (*pos >= line.size() || line[*pos] != '{') {
            *why = "bad \\u escape";
            return false;
          }
          ++*pos;
          // Unlike raw text, an escape may name a control character, a surrogate or a number
          // beyond Unicode. That lets string data which is not proper text survive being written
          // and read back.
          if (!ParseHex(line, pos, 8, &cp) || *pos >= line.size() || line[*pos] != '}' || cp > 0x7FFFFFFFu) {
            *why = "bad \\u escape";
            return false;
          }
          ++*pos;
          out->push_back(static_cast<wchar_t>(cp));
          break;
        }
        default:
          *why = "unknown escape";
          return false;
      }
      continue;
    }
    uint32_t cp = 0;
    if (!DecodeUtf8(line, pos, &cp)) {
      *why = "invalid UTF-8";
      return false;
    }
    if (!IsPlainChar(cp)) {
      *why = "control character in string";
      return false;
    }
    out->push_back(static_cast<wchar_t>(cp));
  }
}

// Key names are written between brackets without escapes, so control characters, line ends among
// them, cannot be allowed. A backslash would read as a path separator. A closing bracket is fine,
// since the parser takes only the last character of the line as the end.
bool ValidKeyName(std::wstring_view name) {
  if (name.empty() || name.size() > 255) return false;
  for (wchar_t c : name) {
    if (c == L'\\' || !IsPlainChar(static_cast<uint32_t>(c))) return false;
  }
  return true;
}

// Stores the lowest byte first on any host: 0x12345678 becomes 78 56 34 12. SerializeKey reads the
// bytes back in the same order.
void PutDword(std::vector<BYTE>* data, uint32_t v) {
  data->resize(4);
  for (int i = 0; i < 4; ++i) (*data)[i] = static_cast<BYTE>(v >> (8 * i));
}

// The value part after '=': a string, expand:, dword: or hex.
bool ParseData(std::string_view line, size_t pos, DWORD* type, std::vector<BYTE>* data, const char** why) {
  // substr throws if pos is past the end. The caller passes the position just after an '=', which
  // is at most line.size(), so an empty value part simply matches no prefix.
  auto starts = [&](std::string_view prefix) { return line.substr(pos, prefix.size()) == prefix; };
  std::wstring text;
  if (starts("\"") || starts("expand:\"")) {
    *type = starts("\"") ? REG_SZ : REG_EXPAND_SZ;
    // Skips "expand:" so that pos rests on the quote, as ParseQuoted requires.
    if (*type == REG_EXPAND_SZ) pos += 7;
    if (!ParseQuoted(line, &pos, &text, why)) return false;
    *data = StringData(text);
  } else if (starts("dword:")) {
    pos += 6;
    uint32_t v = 0;
    if (!ParseHex(line, &pos, 8, &v)) {
      *why = "bad dword";
      return false;
    }
    *type = REG_DWORD;
    PutDword(data, v);
  } else if (starts("hex")) {
    pos += 3;
    *type = REG_BINARY;
    // The type in parentheses is itself hexadecimal and may be any 32-bit number; without it,
    // "hex:" means REG_BINARY.
    if (pos < line.size() && line[pos] == '(') {
      ++pos;
      uint32_t t = 0;
      if (!ParseHex(line, &pos, 8, &t) || pos >= line.size() || line[pos] != ')') {
        *why = "bad hex type";
        return false;
      }
      ++pos;
      *type = t;
    }
    if (pos >= line.size() || line[pos] != ':') {
      *why = "bad hex value";
      return false;
    }
    ++pos;
    data->clear();
    // Nothing after the colon is valid and gives empty data.
    while (pos < line.size()) {
      uint32_t b = 0;
      size_t start = pos;
      // ParseHex alone would accept a single digit, so the distance moved is checked too: "0a,ff"
      // gives two bytes, "a,ff" is refused.
      if (!ParseHex(line, &pos, 2, &b) || pos - start != 2) {
        *why = "bad hex byte";
        return false;
      }
      data->push_back(static_cast<BYTE>(b));
      if (pos < line.size()) {
        // A comma must have something after it, so a list cut off at "0a," is refused.
        if (line[pos] != ',' || pos + 1 >= line.size()) {
          *why = "bad hex byte list";
          return false;
        }
        ++pos;
      }
    }
  } else {
    *why = "unknown value form";
    return false;
  }
  if (pos != line.size()) {
    *why = "text after value";
    return false;
  }
  return true;
}

// Writes a key, then its children depth first, each under its full path. Every key below the root
// gets a line even with no values, or empty keys would vanish on the next load. The root appears,
// as "[]", only when it has values of its own.
void SerializeKey(const Key& key, const std::string& path, bool is_root, std::string& out) {
  if (!is_root || !key.values.empty()) {
    out += "\n[" + path + "]\n";
    for (const Value& v : key.values) {
      // The default value has an empty name and is written as @, because the parser refuses an
      // empty quoted name.
      if (v.name.empty()) {
        out += "@";
      } else {
        AppendQuoted(out, v.name);
      }
      out += "=";
      // The quoted form is used only if reading it back would rebuild the same bytes, that is,
      // text plus exactly one terminator. A string stored with no terminator, with two, or with a
      // stray odd byte goes out as hex with its type, so nothing is lost.
      const bool canonical_string =
          v.data.size() % sizeof(wchar_t) == 0 && !v.data.empty() && StringData(DataString(v.data)) == v.data;
      if ((v.type == REG_SZ || v.type == REG_EXPAND_SZ) && canonical_string) {
        if (v.type == REG_EXPAND_SZ) out += "expand:";
        AppendQuoted(out, DataString(v.data));
      } else if (v.type == REG_DWORD && v.data.size() == 4) {
        char buf[16];
        uint32_t d = 0;
        for (int i = 3; i >= 0; --i) d = (d << 8) | v.data[i];
        std::snprintf(buf, sizeof buf, "dword:%08x", d);
        out += buf;
      } else {
        // "hex(", eight digits, "):" and the terminator need 15 bytes.
        char buf[24];
        std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
        out += buf;
        for (size_t i = 0; i < v.data.size(); ++i) {
          std::snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", v.data[i]);
          out += buf;
        }
      }
      out += "\n";
    }
  }
  for (const auto& [folded, child] : key.children) {
    // Children of the root get no leading backslash, since the parser would see an empty first
    // part and reject it. The stored name is used, not the folded map key, so the original
    // spelling is kept.
    std::string child_path = is_root ? EncodeUtf8(child->name) : path + "\\" + EncodeUtf8(child->name);
    SerializeKey(*child, child_path, false, out);
  }
}

}  // namespace

std::wstring FoldName(std::wstring_view name) {
  std::wstring out(name);
  for (wchar_t& c : out) c = FoldChar(c);
  return out;
}

// Must agree with FoldName: children are found by folded name, values by this comparison, and both
// have to ignore case alike.
bool NamesEqual(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldChar(a[i]) != FoldChar(b[i])) return false;
  }
  return true;
}

bool IsValidKeyName(std::wstring_view name) {
  return ValidKeyName(name);
}

// The child comes back modifiable even from a const key; FindPath relies on this.
Key* Key::Child(std::wstring_view name) const {
  auto it = children.find(FoldName(name));
  return it == children.end() ? nullptr : it->second.get();
}

Key* Key::EnsureChild(std::wstring_view name, bool* created) {
  // Indexing inserts an empty slot when the name is absent, so a null slot means a new key. An
  // existing child keeps the spelling it was created with. The name is not validated here;
  // EnsurePath and ParseRegistry do that first.
  auto& slot = children[FoldName(name)];
  *created = slot == nullptr;
  if (!slot) {
    slot = std::make_unique<Key>();
    slot->name = std::wstring(name);
  }
  return slot.get();
}

// The map owns its children, so the whole subtree goes and pointers into it become invalid.
bool Key::RemoveChild(std::wstring_view name) {
  return children.erase(FoldName(name)) > 0;
}

Value* Key::FindValue(std::wstring_view name) {
  for (Value& v : values) {
    if (NamesEqual(v.name, name)) return &v;
  }
  return nullptr;
}

const Value* Key::FindValue(std::wstring_view name) const {
  return const_cast<Key*>(this)->FindValue(name);
}

// A value that exists under another casing keeps its old name and its place; a new one goes to the
// end. When a file repeats a name within a key, the last line therefore wins.
void Key::SetValue(std::wstring_view name, DWORD type, std::vector<BYTE> data) {
  if (Value* v = FindValue(name)) {
    v->type = type;
    v->data = std::move(data);
    return;
  }
  values.push_back(Value{std::wstring(name), type, std::move(data)});
}

bool Key::RemoveValue(std::wstring_view name) {
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (NamesEqual(it->name, name)) {
      values.erase(it);
      return true;
    }
  }
  return false;
}

namespace {
// Calls fn for each part and stops once it returns false. An empty path has no parts and one
// trailing backslash is ignored, but a doubled backslash yields an empty part.
template <typename Fn>
bool ForEachPart(std::wstring_view path, Fn fn) {
  size_t p = 0;
  while (p < path.size()) {
    size_t q = path.find(L'\\', p);
    if (q == std::wstring_view::npos) q = path.size();
    if (!fn(path.substr(p, q - p), q == path.size())) return false;
    p = q + 1;
  }
  return true;
}
}  // namespace

// An empty path gives the root itself. The lambda stops at the first missing part, so Child is not
// called on a null key. The result is modifiable although root is const, so a caller holding a
// const tree must not write through it.
Key* FindPath(const Key& root, std::wstring_view path) {
  Key* key = const_cast<Key*>(&root);
  ForEachPart(path, [&](std::wstring_view part, bool) {
    key = key->Child(part);
    return key != nullptr;
  });
  return key;
}

Key* EnsurePath(Key& root, std::wstring_view path) {
  Key* key = &root;
  bool ok = ForEachPart(path, [&](std::wstring_view part, bool) {
    if (!ValidKeyName(part)) return false;
    bool created = false;
    key = key->EnsureChild(part, &created);
    return true;
  });
  return ok ? key : nullptr;
}

// For "A\B\C" the parent is "A\B" and the child C; with no backslash the parent is the root.
// Returns false if either is absent.
bool RemovePath(Key& root, std::wstring_view path) {
  size_t slash = path.rfind(L'\\');
  Key* parent = slash == std::wstring_view::npos ? &root : FindPath(root, path.substr(0, slash));
  if (parent == nullptr) return false;
  return parent->RemoveChild(slash == std::wstring_view::npos ? path : path.substr(slash + 1));
}

// A value of another type is treated like a missing one.
const Value* FindString(const Key& key, std::wstring_view name) {
  const Value* v = key.FindValue(name);
  return v && (v->type == REG_SZ || v->type == REG_EXPAND_SZ) ? v : nullptr;
}

std::vector<BYTE> StringData(std::wstring_view text) {
  // The extra zeroed element is the terminator, so even empty text gives sizeof(wchar_t) bytes,
  // not none.
  std::vector<BYTE> data((text.size() + 1) * sizeof(wchar_t), 0);
  if (!text.empty()) std::memcpy(data.data(), text.data(), text.size() * sizeof(wchar_t));
  return data;
}

// Drops bytes that do not fill a whole wchar_t and every trailing zero, but keeps zeros inside the
// text. Different data can thus give the same text, which is why SerializeKey checks the round
// trip.
std::wstring DataString(const std::vector<BYTE>& data) {
  std::wstring text(data.size() / sizeof(wchar_t), L'\0');
  if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

bool ParseRegistry(std::string_view text, Key* root, std::string* error) {
  *root = Key();
  Key* current = nullptr;
  bool ended = false;
  size_t line_no = 0;
  size_t start = 0;
  // Empties the tree again, so a caller never sees the keys read before the bad line.
  auto fail = [&](const char* why) {
    *error = "line " + std::to_string(line_no) + ": " + why;
    *root = Key();
    return false;
  };
  if (text.empty()) {
    line_no = 1;
    return fail("empty file (truncated)");
  }
  while (start < text.size()) {
    ++line_no;
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) return fail("last line has no line end (truncated)");
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line_no == 1) {
      if (line != kHeader) return fail("not a registry file of this format (bad first line)");
      continue;
    }
    // After END only blank lines are accepted, not even comments.
    if (ended) {
      if (!line.empty()) return fail("text after END");
      continue;
    }
    // Comment lines are not kept in the tree, so the next rewrite of the file drops them.
    if (line.empty() || line[0] == ';') continue;
    if (line == kTrailer) {
      ended = true;
      continue;
    }
    const char* why = "unexpected line";
    if (line[0] == '[') {
      // For a lone "[" the last character is the bracket itself, so it fails here; past this check
      // the line has at least two characters and the substr below cannot underflow.
      if (line.back() != ']') return fail("key line without closing bracket");
      std::wstring path;
      if (!DecodeUtf8All(line.substr(1, line.size() - 2), &path)) return fail("invalid UTF-8 in key name");
      current = root;
      size_t p = 0;
      // The <= lets a trailing backslash produce an empty last part, which ValidKeyName refuses;
      // ForEachPart would let it pass. "[]" skips the loop and leaves current at the root. Parents
      // need no line of their own, as each part is created on the way down.
      while (!path.empty() && p <= path.size()) {
        size_t q = path.find(L'\\', p);
        if (q == std::wstring::npos) q = path.size();
        std::wstring_view part = std::wstring_view(path).substr(p, q - p);
        if (!ValidKeyName(part)) return fail("bad key name");
        bool created = false;
        current = current->EnsureChild(part, &created);
        p = q + 1;
      }
      continue;
    }
    if (line[0] == '@' || line[0] == '"') {
      if (current == nullptr) return fail("value before any key");
      std::wstring name;
      size_t pos = 1;
      if (line[0] == '"') {
        pos = 0;
        if (!ParseQuoted(line, &pos, &name, &why)) return fail(why);
        if (name.empty()) return fail("empty value name (the default value is written @)");
      }
      if (pos >= line.size() || line[pos] != '=') return fail("value without '='");
      DWORD type = 0;
      std::vector<BYTE> data;
      if (!ParseData(line, pos + 1, &type, &data, &why)) return fail(why);
      current->SetValue(name, type, std::move(data));
      continue;
    }
    return fail(why);
  }
  // Catches a file cut exactly at a line end, which the line-end check above cannot notice.
  if (!ended) return fail("END line missing (truncated)");
  return true;
}

std::string SerializeRegistry(const Key& root) {
  std::string out(kHeader);
  out += "\n";
  SerializeKey(root, std::string(), true, out);
  out += "\n";
  out += kTrailer;
  out += "\n";
  return out;
}

}  // namespace orvik::platform::registry_internal
