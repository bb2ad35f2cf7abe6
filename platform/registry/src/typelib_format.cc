// The binary form of a type library and the text description it is built from. The reader
// checks each field's size before reading it and caps every count, so a damaged file is reported
// as TYPE_E_INVDATAREAD and never read past its end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "orvik/platform/registry/typelib_writer.h"
#include "orvik/platform/win32/errors.h"
#include "orvik/platform/win32/paths.h"
#include "utf8.h"

namespace orvik::platform {
namespace {

using registry_internal::DecodeUtf8All;
using registry_internal::EncodeUtf8;

constexpr char kMagic[4] = {'O', 'T', 'L', 'B'};
// The reader accepts exactly this number. A change of layout needs a new one, so that readers of
// the old layout answer TYPE_E_UNSUPFORMAT instead of misreading the fields.
constexpr uint16_t kVersion = 1;
constexpr uint32_t kMaxPayload = 16u << 20;
constexpr uint32_t kMaxString = 65535;
// Counts from the file are held against these limits before the loops that use them, so a damaged
// count cannot start a huge run of allocations.
constexpr uint32_t kMaxEntries = 4096;
constexpr uint32_t kMaxMethods = 4096;
constexpr uint32_t kMaxImpls = 256;

// 32-bit FNV-1a: exclusive-or first, then multiply modulo 2^32. The result is stored after the
// payload, so changing the order or the constants makes existing files fail to load.
uint32_t Fnv1a(const BYTE* data, size_t size) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  return h;
}

// Emits integers byte by byte, low byte first, so the format does not depend on the host's byte
// order or on struct padding. 0x0102 written by U16 becomes 02 01; bits above the low 16 are
// dropped.
class Writer {
 public:
  void U16(uint32_t v) {
    for (int i = 0; i < 2; ++i) out_.push_back(static_cast<BYTE>(v >> (8 * i)));
  }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<BYTE>(v >> (8 * i)));
  }
  // The first three fields go through the integer writers and the last eight bytes are copied raw;
  // Reader::Guid must mirror this.
  void Guid(const GUID& g) {
    U32(g.Data1);
    U16(g.Data2);
    U16(g.Data3);
    out_.insert(out_.end(), g.Data4, g.Data4 + 8);
  }
  // The length prefix counts UTF-8 bytes, not characters, and no terminating zero follows: "é" is
  // stored as length 2 and then two bytes.
  void Str(const std::wstring& s) {
    std::string utf8 = EncodeUtf8(s);
    if (utf8.size() > kMaxString) utf8.resize(kMaxString);  // the reader refuses anything longer
    U32(static_cast<uint32_t>(utf8.size()));
    out_.insert(out_.end(), utf8.begin(), utf8.end());
  }
  std::vector<BYTE>& bytes() { return out_; }

 private:
  std::vector<BYTE> out_;
};

// Failure sticks: after one bad read, ok_ stays false and later reads return zero or empty without
// moving. ParseTypeLib can therefore read a run of fields and check once at the end.
class Reader {
 public:
  Reader(const BYTE* data, size_t size) : data_(data), size_(size) {}
  bool ok() const { return ok_; }
  bool at_end() const { return pos_ == size_; }
  // Take has already moved pos_ past the field, hence the offsets counted backwards from it; U32,
  // Guid and Str do the same.
  uint32_t U16() { return Take(2) ? static_cast<uint32_t>(data_[pos_ - 2] | (data_[pos_ - 1] << 8)) : 0; }
  uint32_t U32() {
    if (!Take(4)) return 0;
    const BYTE* p = data_ + pos_ - 4;
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
  }
  GUID Guid() {
    GUID g = GUID_NULL;
    g.Data1 = U32();
    g.Data2 = static_cast<uint16_t>(U16());
    g.Data3 = static_cast<uint16_t>(U16());
    if (Take(8)) std::memcpy(g.Data4, data_ + pos_ - 8, 8);
    return g;
  }
  std::wstring Str() {
    const uint32_t len = U32();
    std::wstring out;
    // The limit is tested before Take, and an oversized length, one that runs past the end and
    // invalid UTF-8 all end in the same failed state.
    if (!ok_ || len > kMaxString || !Take(len)) {
      ok_ = false;
      return out;
    }
    if (!DecodeUtf8All(std::string_view(reinterpret_cast<const char*>(data_ + pos_ - len), len), &out)) ok_ = false;
    return out;
  }
  // A count that must not exceed `max`.
  uint32_t Count(uint32_t max) {
    uint32_t n = U32();
    if (n > max) ok_ = false;
    // Returns 0 after a failure, so a loop over the count does not run at all.
    return ok_ ? n : 0;
  }

 private:
  bool Take(size_t n) {
    // pos_ never exceeds size_, so this subtraction cannot wrap, while pos_ + n might. With size_
    // 10 and pos_ 8, n = 2 succeeds; n = 3 fails and leaves pos_ where it was.
    if (!ok_ || size_ - pos_ < n) {
      ok_ = false;
      return false;
    }
    pos_ += n;
    return true;
  }
  const BYTE* data_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// --- text description ---------------------------------------------------------------------------

struct FlagName {
  const char* name;
  WORD value;
};
constexpr FlagName kTypeFlags[] = {
    {"appobject", TYPEFLAG_FAPPOBJECT},
    {"cancreate", TYPEFLAG_FCANCREATE},
    {"licensed", TYPEFLAG_FLICENSED},
    {"hidden", TYPEFLAG_FHIDDEN},
    {"control", TYPEFLAG_FCONTROL},
    {"dual", TYPEFLAG_FDUAL},
    {"nonextensible", TYPEFLAG_FNONEXTENSIBLE},
    {"oleautomation", TYPEFLAG_FOLEAUTOMATION},
    {"restricted", TYPEFLAG_FRESTRICTED},
    {"aggregatable", TYPEFLAG_FAGGREGATABLE},
};
constexpr FlagName kLibFlags[] = {{"restricted", LIBFLAG_FRESTRICTED},
                                  {"control", LIBFLAG_FCONTROL},
                                  {"hidden", LIBFLAG_FHIDDEN},
                                  {"hasdiskimage", LIBFLAG_FHASDISKIMAGE}};
constexpr FlagName kImplFlags[] = {
    {"default", IMPLTYPEFLAG_FDEFAULT}, {"source", IMPLTYPEFLAG_FSOURCE}, {"restricted", IMPLTYPEFLAG_FRESTRICTED}};

// Splits a line into words; a quoted word keeps its spaces and has \" and \\ unescaped.
bool SplitWords(std::string_view line, std::vector<std::string>* words, std::string* why) {
  words->clear();
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
      ++i;
      continue;
    }
    // A comment starts only where a word could start: a#b is one word, and a # inside quotes is
    // kept.
    if (line[i] == '#') break;
    std::string word;
    if (line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // Other backslashes are kept as they are, so "C:\new" needs no doubling. The bounds test
        // lets a backslash at the end of the line pass as an ordinary character.
        if (c == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\')) c = line[i++];
        word.push_back(c);
      }
      if (!closed) {
        *why = "unterminated string";
        return false;
      }
      // An unquoted word cannot begin with a quote, so the mark is unambiguous. It also makes the
      // empty string "" a non-empty word, which lets callers look at word[0] without a check.
      words->push_back("\"" + word);  // marks it as quoted
      continue;
    }
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') word.push_back(line[i++]);
    words->push_back(word);
  }
  return true;
}

// Base 0 lets the prefix choose: 16 and 0x10 both give 16, and a leading zero means octal, so 010
// gives 8. errno is cleared first because strtoull sets it on overflow but does not reset it; *end
// catches trailing characters such as in 12ab.
bool ParseNumber(const std::string& text, uint32_t* out) {
  if (text.empty() || text[0] == '"') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// Names and numbers may be mixed and are combined with OR: "hidden 0x200" gives 0x210 for a type.
// With no words after `from` the result is 0 and counts as success.
bool ParseFlags(const std::vector<std::string>& words, size_t from, const FlagName* names, size_t count,
                uint32_t* out) {
  *out = 0;
  for (size_t i = from; i < words.size(); ++i) {
    uint32_t number = 0;
    if (ParseNumber(words[i], &number)) {
      *out |= number;
      continue;
    }
    bool found = false;
    for (size_t n = 0; n < count; ++n) {
      if (words[i] == names[n].name) {
        *out |= names[n].value;
        found = true;
      }
    }
    if (!found) return false;
  }
  return true;
}

// The two parts are separate numbers, not a decimal fraction: "1.10" is major 1, minor 10. Only
// the first dot splits, so "1.2.3" fails on the second part "2.3".
bool ParseVersion(const std::string& text, WORD* major, WORD* minor) {
  size_t dot = text.find('.');
  uint32_t a = 0, b = 0;
  if (dot == std::string::npos || !ParseNumber(text.substr(0, dot), &a) || !ParseNumber(text.substr(dot + 1), &b) ||
      a > 0xFFFF || b > 0xFFFF)
    return false;
  *major = static_cast<WORD>(a);
  *minor = static_cast<WORD>(b);
  return true;
}

bool ParseGuidText(const std::string& text, GUID* out) {
  std::wstring wide;
  if (!DecodeUtf8All(text, &wide)) return false;
  return SUCCEEDED(CLSIDFromString(wide.c_str(), out));
}

// Drops the quote mark that SplitWords puts in front. The word must not be empty, which SplitWords
// guarantees.
std::wstring Wide(const std::string& word) {
  std::wstring out;
  DecodeUtf8All(word[0] == '"' ? std::string_view(word).substr(1) : std::string_view(word), &out);
  return out;
}

}  // namespace

// The payload is built first, because the header needs its size and the end of the file its
// checksum. The order of the fields is the format: ParseTypeLib reads them in the same sequence,
// so both must change together.
std::vector<BYTE> SerializeTypeLib(const TypeLibDescription& lib) {
  Writer p;
  p.Guid(lib.libid);
  p.U16(lib.major);
  p.U16(lib.minor);
  p.U32(lib.lcid);
  p.U32(static_cast<uint32_t>(lib.syskind));
  p.U16(lib.flags);
  // Two zero bytes that the reader skips without looking at them; they must stay in step with the
  // bare U16 read there.
  p.U16(0);
  p.U32(lib.help_context);
  p.Str(lib.name);
  p.Str(lib.help);
  p.Str(lib.help_file);
  p.U32(static_cast<uint32_t>(lib.entries.size()));
  for (const TypeLibEntry& e : lib.entries) {
    p.U32(static_cast<uint32_t>(e.kind));
    p.Guid(e.guid);
    p.U16(e.flags);
    p.U16(e.major);
    p.U16(e.minor);
    p.U16(e.inherited_methods);
    p.Str(e.name);
    p.Str(e.help);
    p.U32(static_cast<uint32_t>(e.methods.size()));
    for (const auto& m : e.methods) p.Str(m);
    p.U32(static_cast<uint32_t>(e.impls.size()));
    for (const auto& impl : e.impls) {
      p.Guid(impl.iid);
      p.U32(static_cast<uint32_t>(impl.flags));
      p.Str(impl.name);
    }
  }
  const std::vector<BYTE>& payload = p.bytes();
  Writer out;
  // The fixed part is 4 bytes of magic, 2 of version, 2 of zero and 4 of payload size, 12 in all.
  // The payload follows, then 4 bytes of checksum.
  out.bytes().insert(out.bytes().end(), kMagic, kMagic + 4);
  out.U16(kVersion);
  out.U16(0);
  out.U32(static_cast<uint32_t>(payload.size()));
  out.bytes().insert(out.bytes().end(), payload.begin(), payload.end());
  out.U32(Fnv1a(payload.data(), payload.size()));
  // bytes() returns a reference to the member, so without the move the whole buffer would be
  // copied.
  return std::move(out.bytes());
}

// Data without the magic is TYPE_E_CANTLOADLIBRARY, another version is TYPE_E_UNSUPFORMAT, and
// damage is TYPE_E_INVDATAREAD. *out is assigned only on success.
HRESULT ParseTypeLib(const BYTE* data, size_t size, TypeLibDescription* out) {
  if (out == nullptr || (data == nullptr && size > 0)) return E_INVALIDARG;
  if (size < 4 || std::memcmp(data, kMagic, 4) != 0) return TYPE_E_CANTLOADLIBRARY;
  Reader header(data + 4, size - 4);
  const uint32_t version = header.U16();
  header.U16();
  const uint32_t payload_size = header.U32();
  if (!header.ok()) return TYPE_E_INVDATAREAD;
  // Tested before the size and the checksum, since another version may place those differently and
  // should not be reported as damaged.
  if (version != kVersion) return TYPE_E_UNSUPFORMAT;
  // A good header means at least 12 bytes, so size - 12 cannot wrap. For a payload of 100 the file
  // must have 116 bytes: 104 remain after the header and exactly 4 after the payload. Missing and
  // extra bytes are both refused.
  if (payload_size > kMaxPayload || size - 12 < payload_size || size - 12 - payload_size != 4)
    return TYPE_E_INVDATAREAD;
  const BYTE* payload = data + 12;
  Reader sum(payload + payload_size, 4);
  if (sum.U32() != Fnv1a(payload, payload_size)) return TYPE_E_INVDATAREAD;

  Reader r(payload, payload_size);
  TypeLibDescription lib;
  lib.libid = r.Guid();
  lib.major = static_cast<WORD>(r.U16());
  lib.minor = static_cast<WORD>(r.U16());
  lib.lcid = r.U32();
  const uint32_t syskind = r.U32();
  lib.flags = static_cast<WORD>(r.U16());
  r.U16();
  lib.help_context = r.U32();
  lib.name = r.Str();
  lib.help = r.Str();
  lib.help_file = r.Str();
  // The range is checked before the cast, so syskind holds a known enumerator. A failed read gives
  // 0, which passes here and is caught by the final ok() test.
  if (syskind > SYS_WIN64) return TYPE_E_INVDATAREAD;
  lib.syskind = static_cast<SYSKIND>(syskind);
  const uint32_t entries = r.Count(kMaxEntries);
  for (uint32_t i = 0; i < entries && r.ok(); ++i) {
    TypeLibEntry e;
    const uint32_t kind = r.U32();
    // A read past the end gives kind 0, which is none of these three, so a truncated entry also
    // ends here, with the same error.
    if (kind != TKIND_INTERFACE && kind != TKIND_DISPATCH && kind != TKIND_COCLASS) return TYPE_E_INVDATAREAD;
    e.kind = static_cast<TYPEKIND>(kind);
    e.guid = r.Guid();
    e.flags = static_cast<WORD>(r.U16());
    e.major = static_cast<WORD>(r.U16());
    e.minor = static_cast<WORD>(r.U16());
    e.inherited_methods = static_cast<WORD>(r.U16());
    e.name = r.Str();
    e.help = r.Str();
    const uint32_t methods = r.Count(kMaxMethods);
    for (uint32_t m = 0; m < methods && r.ok(); ++m) e.methods.push_back(r.Str());
    const uint32_t impls = r.Count(kMaxImpls);
    for (uint32_t m = 0; m < impls && r.ok(); ++m) {
      TypeLibImplType impl;
      impl.iid = r.Guid();
      impl.flags = static_cast<INT>(r.U32());
      impl.name = r.Str();
      e.impls.push_back(std::move(impl));
    }
    lib.entries.push_back(std::move(e));
  }
  // Bytes left over mean that the counts and the content disagree, so they are refused as well,
  // even when the checksum matched.
  if (!r.ok() || !r.at_end()) return TYPE_E_INVDATAREAD;
  *out = std::move(lib);
  return S_OK;
}

// Reads line by line with one piece of context, `entry`. Until the first interface, dispinterface
// or coclass, directives such as uuid, version and flags describe the library; afterwards they
// describe the latest entry, and there is no way back. *out is assigned only on success.
HRESULT ParseTypeLibSource(std::string_view text, TypeLibDescription* out, std::string* error) {
  TypeLibDescription lib;
  TypeLibEntry* entry = nullptr;  // the entry being described, or nullptr for the library
  bool have_library = false;
  // Holds indexes, not pointers, because both vectors may move their elements as they grow.
  struct PendingImpl {
    size_t entry;
    size_t impl;
    size_t line;
  };
  std::vector<PendingImpl> pending;  // implements NAME without an IID: resolved at the end
  size_t line_no = 0;
  std::string why;
  auto fail = [&](const std::string& message) {
    // line_no is captured by reference, so the message names the line being handled when fail is
    // called.
    if (error) *error = "line " + std::to_string(line_no) + ": " + message;
    return E_INVALIDARG;
  };
  size_t start = 0;
  // The comparison includes text.size(), so text after the last newline, or an empty text, still
  // gets its pass. For "library A\n", 10 characters long, the second pass sees an empty line at
  // 10, and start becomes 11.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++line_no;
    std::vector<std::string> w;
    if (!SplitWords(line, &w, &why)) return fail(why);
    if (w.empty()) continue;
    const std::string& d = w[0];
    auto need = [&](size_t n) { return w.size() == n; };
    if (d == "library") {
      if (have_library || !need(2)) return fail("one 'library NAME' line, first");
      lib.name = Wide(w[1]);
      have_library = true;
      continue;
    }
    if (!have_library) return fail("the description starts with 'library NAME'");
    if (d == "interface" || d == "dispinterface" || d == "coclass") {
      if (!need(2)) return fail(d + " needs a name");
      lib.entries.emplace_back();
      // Taken again after each added entry, because growing the vector may move the earlier ones
      // and leave the old pointer dangling.
      entry = &lib.entries.back();
      entry->kind = d == "coclass" ? TKIND_COCLASS : d == "interface" ? TKIND_INTERFACE : TKIND_DISPATCH;
      // The defaults are the 3 slots of IUnknown and the 7 of IDispatch, which includes those 3.
      // An interface with another base sets its count with an inherits line after this one.
      entry->inherited_methods = d == "coclass" ? 0 : d == "interface" ? 3 : 7;
      entry->name = Wide(w[1]);
    } else if (d == "uuid") {
      GUID g;
      if (!need(2) || !ParseGuidText(w[1], &g)) return fail("uuid needs {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}");
      (entry ? entry->guid : lib.libid) = g;
    } else if (d == "version") {
      WORD a = 0, b = 0;
      if (!need(2) || !ParseVersion(w[1], &a, &b)) return fail("version needs MAJOR.MINOR");
      if (entry) {
        entry->major = a, entry->minor = b;
      } else {
        lib.major = a, lib.minor = b;
      }
    } else if (d == "help" || d == "helpfile") {
      if (!need(2) || w[1][0] != '"') return fail(d + " needs a quoted string");
      if (d == "help") {
        (entry ? entry->help : lib.help) = Wide(w[1]);
      } else if (!entry) {
        lib.help_file = Wide(w[1]);
      } else {
        return fail("helpfile belongs to the library");
      }
    } else if (d == "lcid" || d == "helpcontext") {
      uint32_t v = 0;
      if (entry || !need(2) || !ParseNumber(w[1], &v)) return fail(d + " needs a number, in the library part");
      (d == "lcid" ? lib.lcid : lib.help_context) = v;
    } else if (d == "syskind") {
      if (entry || !need(2)) return fail("syskind belongs to the library");
      // The position in this list is cast to SYSKIND, so the order must follow the enumeration:
      // win16 is 0 and win64 is 3.
      static constexpr const char* kinds[] = {"win16", "win32", "mac", "win64"};
      bool found = false;
      for (int k = 0; k < 4; ++k) {
        if (w[1] == kinds[k]) lib.syskind = static_cast<SYSKIND>(k), found = true;
      }
      if (!found) return fail("syskind is win16, win32, mac or win64");
    } else if (d == "flags") {
      uint32_t v = 0;
      bool ok = entry ? ParseFlags(w, 1, kTypeFlags, std::size(kTypeFlags), &v)
                      : ParseFlags(w, 1, kLibFlags, std::size(kLibFlags), &v);
      // A numeric flag word may have up to 32 bits, but the field has 16. Larger values are
      // refused here and not cut off by the cast.
      if (!ok || v > 0xFFFF) return fail("unknown flag");
      (entry ? entry->flags : lib.flags) = static_cast<WORD>(v);
    } else if (d == "inherits") {
      uint32_t v = 0;
      if (!entry || entry->kind == TKIND_COCLASS || !need(2) || !ParseNumber(w[1], &v) || v > 0xFFFF)
        return fail("inherits needs a slot count, in an interface");
      entry->inherited_methods = static_cast<WORD>(v);
    } else if (d == "method" || d == "methods") {
      if (!entry || entry->kind == TKIND_COCLASS || w.size() < 2) return fail(d + " belongs to an interface");
      if (d == "method" && !need(2)) return fail("method takes one name");
      for (size_t i = 1; i < w.size(); ++i) entry->methods.push_back(Wide(w[i]));
    } else if (d == "implements") {
      if (!entry || entry->kind != TKIND_COCLASS || w.size() < 2) return fail("implements belongs to a coclass");
      TypeLibImplType impl;
      impl.name = Wide(w[1]);
      size_t flags_from = 2;
      // A third word that starts with a brace is the interface id; otherwise it is already a flag.
      // "implements IFoo default" leaves the id to be found by name, and flags are read from word
      // 2 instead of 3.
      bool has_iid = w.size() > 2 && !w[2].empty() && w[2][0] == '{';
      if (has_iid) {
        if (!ParseGuidText(w[2], &impl.iid)) return fail("bad interface id");
        flags_from = 3;
      }
      uint32_t flags = 0;
      if (!ParseFlags(w, flags_from, kImplFlags, std::size(kImplFlags), &flags)) return fail("unknown flag");
      impl.flags = static_cast<INT>(flags);
      entry->impls.push_back(std::move(impl));
      if (!has_iid) pending.push_back({lib.entries.size() - 1, entry->impls.size() - 1, line_no});
    } else {
      return fail("unknown directive '" + d + "'");
    }
  }
  if (!have_library) return fail("the description starts with 'library NAME'");
  // Resolved after the whole text, so a coclass may come before the interface it implements, and
  // that interface's uuid line may be anywhere in its part.
  for (const PendingImpl& p : pending) {
    TypeLibImplType& impl = lib.entries[p.entry].impls[p.impl];
    bool found = false;
    for (const TypeLibEntry& e : lib.entries) {
      // Names must match exactly, including case. The search does not stop at a match, so of two
      // interfaces with the same name the later one supplies the id.
      if (e.kind != TKIND_COCLASS && e.name == impl.name) impl.iid = e.guid, found = true;
    }
    if (!found) {
      // Set back so that the message names the implements line and not the end of the text.
      line_no = p.line;
      return fail("no interface named '" + EncodeUtf8(impl.name) + "' in this description");
    }
  }
  *out = std::move(lib);
  return S_OK;
}

// The bytes go to a temporary file beside the target, so the rename stays within one file system
// and replaces the old file in one step. On failure the temporary file is removed and an existing
// library stays as it was.
HRESULT WriteTypeLibFile(const TypeLibDescription& lib, const std::wstring& path) {
  auto native = ToNativePath(path);
  if (!native) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  const std::vector<BYTE> bytes = SerializeTypeLib(lib);
  const std::string temp = *native + ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return HRESULT_FROM_WIN32(Win32ErrorFromErrno(errno, ErrnoWhile::kWriting));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes sets no errno; it is reported as a full disk instead of being tried
    // again without end.
    if (n <= 0) {
      const int err = n < 0 ? errno : ENOSPC;
      ::close(fd);
      ::unlink(temp.c_str());
      return HRESULT_FROM_WIN32(Win32ErrorFromErrno(err, ErrnoWhile::kWriting));
    }
    done += static_cast<size_t>(n);
  }
  // close may report a write error that was held back until then; in that case the rename is not
  // attempted.
  if (::close(fd) != 0 || ::rename(temp.c_str(), native->c_str()) != 0) {
    // Saved before unlink, which may overwrite errno.
    const int err = errno;
    ::unlink(temp.c_str());
    return HRESULT_FROM_WIN32(Win32ErrorFromErrno(err, ErrnoWhile::kWriting));
  }
  return S_OK;
}

}  // namespace orvik::platform
