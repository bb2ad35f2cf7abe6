// Parser of the kit's registry-script format (grammar in registrar.h). Reads the text once, never
// past its end, and builds the whole tree before the registrar writes anything.

#include <cwctype>

#include "orvik/platform/kit/registrar.h"

namespace orvik::kit {
namespace {

// Nesting deeper than this is refused rather than recursed into.
constexpr int kMaxDepth = 64;

// Thrown by Parser::Fail and caught in ParseRegistryScript, so it never leaves this source file.
// The position is an index into the script text.
struct ParseFailure {
  size_t pos;
  std::wstring message;
};

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
  }
  return true;
}

// Recursive descent over one shared cursor, pos_, which each method leaves just past what it
// consumed. Text and replacements are held by view and reference, so both must outlive the parser.
// The cursor is never rewound to the start, so one object parses one script.
class Parser {
 public:
  Parser(std::wstring_view text, const ReplacementMap& repl) : text_(text), repl_(repl) {}

  std::vector<ScriptRoot> ParseScript() {
    std::vector<ScriptRoot> roots;
    for (;;) {
      SkipSpace();
      if (AtEnd()) break;
      size_t at = pos_;
      Token t = ReadWord();
      ScriptRoot root;
      // The root name is compared after replacement, so a replacement may supply it.
      if (!RootFromName(t.text, &root.root)) Fail(at, L"unknown root key '" + t.text + L"'");
      Expect(L'{', L"'{' after the root key");
      root.keys = ParseKeys(1);
      roots.push_back(std::move(root));
    }
    return roots;
  }

  // Byte offset to line and column.
  void Locate(size_t pos, ScriptError* e) const {
    e->line = 1;
    e->column = 1;
    for (size_t i = 0; i < pos && i < text_.size(); ++i) {
      if (text_[i] == L'\n') {
        ++e->line;
        e->column = 1;
      } else {
        ++e->column;
      }
    }
  }

 private:
  struct Token {
    std::wstring text;
    bool quoted = false;
  };

  // Being noreturn lets ParseValue end in a call to it without returning a value.
  [[noreturn]] void Fail(size_t at, std::wstring message) { throw ParseFailure{at, std::move(message)}; }

  bool AtEnd() const { return pos_ >= text_.size(); }
  // The null character at the end matches none of the delimiters tested for, so callers can
  // compare without checking AtEnd first.
  wchar_t Peek() const { return AtEnd() ? L'\0' : text_[pos_]; }

  void SkipSpace() {
    while (!AtEnd() && std::iswspace(static_cast<wint_t>(text_[pos_]))) ++pos_;
  }

  void Expect(wchar_t c, const wchar_t* what) {
    SkipSpace();
    if (Peek() != c) Fail(pos_, std::wstring(L"expected ") + what);
    ++pos_;
  }

  // A quoted string ('' inside stands for one quote) or an unquoted run up to white space or
  // '='. Replacements are applied to both.
  Token ReadWord() {
    SkipSpace();
    size_t start = pos_;
    if (AtEnd()) Fail(pos_, L"unexpected end of script");
    Token t;
    std::wstring raw;
    if (Peek() == L'\'') {
      t.quoted = true;
      ++pos_;
      for (;;) {
        // The error points at the opening quote, since the end of the script says little about
        // where the string began.
        if (AtEnd()) Fail(start, L"unterminated quoted string");
        wchar_t c = text_[pos_++];
        if (c == L'\'') {
          if (Peek() == L'\'') {
            raw.push_back(L'\'');
            ++pos_;
            continue;
          }
          break;
        }
        raw.push_back(c);
      }
    } else {
      // An unquoted name may start with '{' ({GUID} keys); a lone '{' or '}' is a brace.
      wchar_t c = Peek();
      if (c == L'=' || c == L'}') Fail(pos_, std::wstring(L"unexpected '") + c + L"'");
      // Braces don't end an unquoted run, which keeps {GUID} whole but means a brace used as
      // punctuation needs white space before it: "HKCR{" is one word and fails as an unknown root,
      // and "d 5}" is a bad number.
      while (!AtEnd() && !std::iswspace(static_cast<wint_t>(Peek())) && Peek() != L'=' && Peek() != L'\'') {
        raw.push_back(text_[pos_++]);
      }
      if (raw == L"{") Fail(start, L"unexpected '{'");
    }
    // Quotes are resolved before replacement, so a quote inside a replacement's text is plain data
    // and can't end the string.
    t.text = Replace(raw, start);
    return t;
  }

  // Inserted text is not scanned again, so a '%' in a replacement stays literal. With X mapped to
  // q, "a%%b%X%" becomes "a%bq": the empty name between the first pair yields '%', the second pair
  // is looked up. Errors point at the start of the word, as offsets in raw don't match the script.
  std::wstring Replace(const std::wstring& raw, size_t at) {
    std::wstring out;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != L'%') {
        out.push_back(raw[i]);
        continue;
      }
      size_t end = raw.find(L'%', i + 1);
      if (end == std::wstring::npos) Fail(at, L"unmatched '%'");
      std::wstring name = raw.substr(i + 1, end - i - 1);
      if (name.empty()) {
        out.push_back(L'%');
      } else {
        auto it = repl_.find(name);
        if (it == repl_.end()) Fail(at, L"no replacement for %" + name + L"%");
        out += it->second;
      }
      // Resumes after the closing '%', which would otherwise open a new pair.
      i = end;
    }
    return out;
  }

  // Accepts the short or long name in any letter case; *r is left alone when nothing matches.
  static bool RootFromName(const std::wstring& n, RegistryRoot* r) {
    struct Name {
      const wchar_t* shortName;
      const wchar_t* longName;
      RegistryRoot root;
    };
    static constexpr Name kRoots[] = {
        {L"HKCR", L"HKEY_CLASSES_ROOT", RegistryRoot::ClassesRoot},
        {L"HKCU", L"HKEY_CURRENT_USER", RegistryRoot::CurrentUser},
        {L"HKLM", L"HKEY_LOCAL_MACHINE", RegistryRoot::LocalMachine},
        {L"HKU", L"HKEY_USERS", RegistryRoot::Users},
        {L"HKCC", L"HKEY_CURRENT_CONFIG", RegistryRoot::CurrentConfig},
    };
    for (const Name& k : kRoots) {
      if (EqualsNoCase(n, k.shortName) || EqualsNoCase(n, k.longName)) {
        *r = k.root;
        return true;
      }
    }
    return false;
  }

  ScriptValue ParseValue() {
    size_t at = pos_;
    Token type = ReadWord();
    ScriptValue v;
    // A quoted 's' or 'd' is not a type letter; quoting turns off keyword meaning here as it does
    // in ParseKey and ParseBody.
    if (!type.quoted && EqualsNoCase(type.text, L"s")) {
      SkipSpace();
      size_t valueAt = pos_;
      Token t = ReadWord();
      if (!t.quoted) Fail(valueAt, L"a string value must be quoted");
      v.type = ScriptValue::Type::String;
      v.text = std::move(t.text);
      return v;
    }
    if (!type.quoted && EqualsNoCase(type.text, L"d")) {
      SkipSpace();
      size_t valueAt = pos_;
      Token t = ReadWord();
      v.type = ScriptValue::Type::Dword;
      if (!ParseNumber(t.text, &v.number)) Fail(valueAt, L"bad number '" + t.text + L"'");
      return v;
    }
    Fail(at, L"unknown value type '" + type.text + L"' (s or d)");
  }

  // Takes decimal or 0x-prefixed hex without a sign; *out is set only on success. "0x1F" gives 1 *
  // 16 + 15 = 31. A bare "0x" is too short for the prefix test, so it is read as decimal and fails
  // at 'x'.
  static bool ParseNumber(const std::wstring& s, DWORD* out) {
    uint64_t value = 0;
    size_t i = 0;
    unsigned base = 10;
    if (s.size() > 2 && s[0] == L'0' && (s[1] == L'x' || s[1] == L'X')) {
      base = 16;
      i = 2;
    }
    if (i >= s.size()) return false;
    for (; i < s.size(); ++i) {
      wchar_t c = s[i];
      unsigned digit;
      if (c >= L'0' && c <= L'9') {
        digit = static_cast<unsigned>(c - L'0');
      } else if (base == 16 && c >= L'a' && c <= L'f') {
        digit = static_cast<unsigned>(c - L'a' + 10);
      } else if (base == 16 && c >= L'A' && c <= L'F') {
        digit = static_cast<unsigned>(c - L'A' + 10);
      } else {
        return false;
      }
      if (digit >= base) return false;
      value = value * base + digit;
      // Checked after each digit, so value stays within 32 bits before the next multiply and the
      // 64-bit sum can't wrap. 4294967296 is refused at its last digit.
      if (value > 0xFFFFFFFFu) return false;
    }
    *out = static_cast<DWORD>(value);
    return true;
  }

  // Entries up to the closing '}' of the current block.
  std::vector<ScriptKey> ParseKeys(int depth) {
    // ParseKeys starts at depth 1 and each key body adds one, so keys may sit at levels 1 to 64; a
    // body under a level 64 key is refused, even an empty one.
    if (depth > kMaxDepth) Fail(pos_, L"keys nested too deeply");
    std::vector<ScriptKey> keys;
    for (;;) {
      SkipSpace();
      if (AtEnd()) Fail(pos_, L"missing '}'");
      if (Peek() == L'}') {
        ++pos_;
        return keys;
      }
      keys.push_back(ParseKey(depth));
    }
  }

  // One key with its optional default value and body.
  ScriptKey ParseKey(int depth) {
    ScriptKey key;
    size_t at = pos_;
    Token t = ReadWord();
    // Flag words count only when unquoted, so a key really named Delete has to be written
    // 'Delete'.
    if (!t.quoted) {
      if (EqualsNoCase(t.text, L"NoRemove")) {
        key.flag = ScriptKey::Flag::NoRemove;
      } else if (EqualsNoCase(t.text, L"ForceRemove")) {
        key.flag = ScriptKey::Flag::ForceRemove;
      } else if (EqualsNoCase(t.text, L"Delete")) {
        key.flag = ScriptKey::Flag::Delete;
      }
      if (key.flag != ScriptKey::Flag::None) {
        // Moves the error position from the flag word to the name that must follow it.
        at = pos_;
        t = ReadWord();
      }
    }
    // After a flag word, val is taken as an ordinary key name.
    if (!t.quoted && key.flag == ScriptKey::Flag::None && EqualsNoCase(t.text, L"val")) {
      Fail(at, L"'val' outside a key");
    }
    // An empty name at the top level would make the registrar's Join return an empty path, which
    // is the root itself rather than a key below it.
    if (t.text.empty()) Fail(at, L"empty key name");
    // Keeps one script key to one path level. Tested after replacement, so a backslash brought in
    // by a replacement is refused too.
    if (t.text.find(L'\\') != std::wstring::npos) Fail(at, L"key name contains '\\'");
    key.name = std::move(t.text);
    SkipSpace();
    if (Peek() == L'=') {
      ++pos_;
      key.defaultValue = ParseValue();
      key.hasDefault = true;
      SkipSpace();
    }
    if (Peek() == L'{') {
      ++pos_;
      ParseBody(&key, depth + 1);
    }
    return key;
  }

  void ParseBody(ScriptKey* key, int depth) {
    if (depth > kMaxDepth) Fail(pos_, L"keys nested too deeply");
    for (;;) {
      SkipSpace();
      if (AtEnd()) Fail(pos_, L"missing '}'");
      if (Peek() == L'}') {
        ++pos_;
        return;
      }
      // Only the first word tells a value from a subkey. If it isn't val, the cursor goes back so
      // that ParseKey can read the word again, along with any flag.
      size_t save = pos_;
      Token t = ReadWord();
      if (!t.quoted && EqualsNoCase(t.text, L"val")) {
        Token name = ReadWord();
        Expect(L'=', L"'=' after the value name");
        ScriptValue v = ParseValue();
        key->values.emplace_back(std::move(name.text), std::move(v));
        continue;
      }
      pos_ = save;
      key->subkeys.push_back(ParseKey(depth));
    }
  }

  std::wstring_view text_;
  const ReplacementMap& repl_;
  size_t pos_ = 0;
};

}  // namespace

HRESULT ParseRegistryScript(std::wstring_view text, const ReplacementMap& replacements, std::vector<ScriptRoot>* out,
                            ScriptError* error) {
  // Built outside the try block so the handler can still call Locate on it.
  Parser parser(text, replacements);
  try {
    *out = parser.ParseScript();
  } catch (const ParseFailure& f) {
    if (error) {
      parser.Locate(f.pos, error);
      error->message = f.message;
    }
    // A failed parse leaves no roots in *out, not even those the caller had there before.
    out->clear();
    return kRegistrarSyntaxError;
  } catch (const std::bad_alloc&) {
    out->clear();
    return E_OUTOFMEMORY;
  }
  // Clears the error of an earlier run, so a reused ScriptError describes the latest parse.
  if (error) *error = ScriptError{};
  return S_OK;
}

}  // namespace orvik::kit
