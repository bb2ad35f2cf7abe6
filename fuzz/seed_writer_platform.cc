// Writes the seed corpora of the platform and format parsers' fuzz targets: a small registry file,
// a type library, playlists and MPEG audio streams. Usage: seed_writer_platform CORPUS_ROOT; each
// target's seeds go to CORPUS_ROOT/<target>.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "orvik/platform/registry/registry.h"
#include "orvik/platform/registry/typelib_writer.h"
#include "registry_tree.h"

namespace {

using Bytes = std::vector<uint8_t>;
std::string g_root;
// Goes false on the first failure and is never set back, so the remaining seeds are still written
// and main reports the failure through its exit status.
bool g_ok = true;

// The mkdir result is not checked because the directory normally exists after the first seed; a
// directory that really is unusable shows up as a failed fopen. An empty seed succeeds, since
// fwrite then returns 0, which equals the size.
void Write(const char* target, const char* name, const Bytes& bytes) {
  const std::string dir = g_root + "/" + target;
  mkdir(dir.c_str(), 0755);
  const std::string path = dir + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    std::perror(path.c_str());
    g_ok = false;
  }
  if (f) std::fclose(f);
}

// Writes each character's low 16 bits, low byte first, so 'a' becomes 61 00. Higher bits are
// dropped and no surrogate pairs are made, so the text must stay within 16-bit characters.
Bytes Utf16(const std::wstring& s, bool terminate) {
  Bytes b;
  for (wchar_t c : s) {
    b.push_back(static_cast<uint8_t>(c & 0xFF));
    b.push_back(static_cast<uint8_t>((c >> 8) & 0xFF));
  }
  if (terminate) b.insert(b.end(), {0, 0});
  return b;
}

// One MPEG-1 layer III frame at 128 kbit/s, 44.1 kHz, stereo: 417 bytes (418 padded).
Bytes Mp3Frame(bool padded, uint8_t fill) {
  // 144 * 128000 / 44100 is 417.96, hence 417 bytes, or 418 when bit 1 of the third byte (0x90
  // becomes 0x92) announces the padding byte. The length and that bit must agree, or the next
  // frame is not where the header says.
  Bytes b = {0xFF, 0xFB, static_cast<uint8_t>(0x90 | (padded ? 2 : 0)), 0x64};
  b.resize(padded ? 418 : 417, fill);
  return b;
}

Bytes XingFrame(uint32_t frames, uint32_t bytes) {
  Bytes b = {0xFF, 0xFB, 0x90, 0x64};
  // The tag follows the 4 header bytes and the 32 bytes of side information of an MPEG-1 stereo
  // frame.
  b.resize(36, 0);
  auto be32 = [&b](uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  b.insert(b.end(), {'X', 'i', 'n', 'g'});
  // These flags announce all four optional fields, so frames, bytes, seek table and quality must
  // all follow, in this order.
  be32(0x0F);
  be32(frames);
  be32(bytes);
  b.resize(b.size() + 100, 0);  // seek table
  be32(0);                      // quality
  const char lame[] = "LAME3.100";
  b.insert(b.end(), lame, lame + 9);
  b.resize(b.size() + 12, 0);
  // Two 12-bit numbers packed into three bytes: 0x240 is 576 and 0x040 is 64. They must start 21
  // bytes into the LAME tag, which is the 9 text bytes plus the 12 zeros above.
  b.insert(b.end(), {0x24, 0x00, 0x40});  // delay 576, padding 64
  b.resize(417, 0);
  return b;
}

void WriteRegistrySeeds() {
  namespace reg = orvik::platform::registry_internal;
  reg::Key root;
  reg::Key* clsid = reg::EnsurePath(root, L"CLSID\\{76AB2367-3118-45E7-84FB-1BE17C423CDD}");
  clsid->SetValue(L"", REG_SZ, reg::StringData(L"Player"));
  reg::Key* server = reg::EnsurePath(*clsid, L"InprocServer32");
  server->SetValue(L"", REG_SZ, reg::StringData(L"/opt/lib/liborvikdsplay.so"));
  server->SetValue(L"ThreadingModel", REG_SZ, reg::StringData(L"Both"));
  reg::Key* media = reg::EnsurePath(root, L"Media Type\\Extensions\\.mp3");
  // Little-endian, so the value is 0x00600000.
  media->SetValue(L"Merit", REG_DWORD, {0x00, 0x00, 0x60, 0x00});
  media->SetValue(L"Pattern", REG_BINARY, {0xFF, 0xFB, 0x00, 0x01, 0x7F});
  const std::string text = reg::SerializeRegistry(root);
  Write("fuzz_registry_file", "classes", Bytes(text.begin(), text.end()));
  Write("fuzz_registry_file", "empty", {});
}

void WriteTypeLibSeeds() {
  using namespace orvik::platform;
  const char* source =
      "library SeedLibrary\n"
      "uuid {11111111-2222-3333-4444-555555555555}\n"
      "version 1.0\n"
      "lcid 0x409\n"
      "help \"Seed \\\"library\\\"\"\n"
      "interface ISeed\n"
      "uuid {11111111-2222-3333-4444-555555555556}\n"
      "flags dual oleautomation\n"
      "inherits 7\n"
      "methods Open Play Stop\n"
      "coclass Seed\n"
      "uuid {11111111-2222-3333-4444-555555555557}\n"
      "implements ISeed default\n";
  TypeLibDescription lib;
  std::string error;
  // A refused source skips both type library seeds, but the other corpora are still written.
  if (FAILED(ParseTypeLibSource(source, &lib, &error))) {
    std::fprintf(stderr, "seed type library: %s\n", error.c_str());
    g_ok = false;
    return;
  }
  const std::vector<BYTE> bytes = SerializeTypeLib(lib);
  Write("fuzz_typelib", "library", Bytes(bytes.begin(), bytes.end()));
  Write("fuzz_typelib", "empty_library", [] {
    TypeLibDescription empty;
    empty.name = L"E";
    const std::vector<BYTE> b = SerializeTypeLib(empty);
    return Bytes(b.begin(), b.end());
  }());
}

void WritePlaylistSeeds() {
  Write("fuzz_playlist_reader", "entry", Utf16(L"/music/song.mp3", true));
  Write("fuzz_playlist_reader", "unterminated", Utf16(std::wstring(140, L'a'), false));
  // Three bytes: one whole UTF-16 unit and half of another.
  Write("fuzz_playlist_reader", "odd", {'a', 0, 'b'});
}

void WriteMpegSeeds() {
  Bytes stream;
  for (int i = 0; i < 4; ++i) {
    const Bytes f = Mp3Frame(i % 2 == 1, static_cast<uint8_t>(i));
    stream.insert(stream.end(), f.begin(), f.end());
  }
  // The last four bytes are the ID3v2 size, 7 bits each, and exclude the 10-byte header: 10 + 10
  // puts the first frame at offset 20.
  Bytes tagged = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 10};
  tagged.resize(20, 0);
  tagged.insert(tagged.end(), stream.begin(), stream.end());
  Bytes vbr = XingFrame(4, 417 * 5);
  vbr.insert(vbr.end(), stream.begin(), stream.end());
  Bytes garbage = stream;
  // Goes exactly between the first frame (417 bytes, unpadded) and the second. 0xFF 0xE0 has the
  // eleven sync bits set but the reserved layer value, so it is a false sync.
  garbage.insert(garbage.begin() + 417, {0x12, 0x34, 0xFF, 0xE0, 0x00});
  Write("fuzz_mpeg_stream_scan", "plain", stream);
  Write("fuzz_mpeg_stream_scan", "tagged", tagged);
  Write("fuzz_mpeg_stream_scan", "vbr", vbr);
  Write("fuzz_mpeg_stream_scan", "garbage", garbage);
  Write("fuzz_mpeg_vbr_header", "xing", XingFrame(100, 41700));
  Bytes info = XingFrame(7, 3000);
  info[36] = 'I', info[37] = 'n', info[38] = 'f', info[39] = 'o';
  Write("fuzz_mpeg_vbr_header", "info", info);
  Bytes vbri = Mp3Frame(false, 0);
  // Big-endian fields after the tag and its version, delay and quality: 0x1000 (4096) bytes, then
  // 0x40 (64) frames. Copying over offset 36 leaves the frame at 417 bytes.
  const uint8_t tag[] = {'V', 'B', 'R', 'I', 0, 1, 0x0F, 0xA0, 0, 0x4B, 0, 0, 0x10, 0, 0, 0, 0, 0x40};
  std::copy(std::begin(tag), std::end(tag), vbri.begin() + 36);
  Write("fuzz_mpeg_vbr_header", "vbri", vbri);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: seed_writer_platform CORPUS_ROOT\n");
    return 2;
  }
  // Must be set before the writers run, as Write builds each path from it.
  g_root = argv[1];
  mkdir(g_root.c_str(), 0755);
  WriteRegistrySeeds();
  WriteTypeLibSeeds();
  WritePlaylistSeeds();
  WriteMpegSeeds();
  return g_ok ? 0 : 1;
}
