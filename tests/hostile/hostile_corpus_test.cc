// Damaged media: each fixture format is written whole, its structure found by walking its bytes
// (RIFF chunks, ID3 tags and MPEG frames, MP4 atoms, ASF objects, Ogg pages, FLAC metadata
// blocks), and then cut at each structure boundary, bit-flipped at fixed seeds and given huge
// declared sizes. Every damaged file is opened and played through the player into a capture
// renderer under its own watchdog. A file passes when the player refuses it, reports an error, or
// plays it to a clean completion, without crashing or hanging.
//
// The default corpus is a fixed sample of every kind of damage, small enough for a quick run; set
// ORVIK_HOSTILE_FULL=1 for every boundary and more flip seeds, ORVIK_HOSTILE_VERBOSE=1 to list
// each file's outcome.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "graph_test_util.h"
#include "orvik/player_types.h"
#include "orvik/test/capture_renderer.h"
#include "orvik/test/encoded_fixtures.h"
#include "orvik/test/watchdog.h"
#include "orvik/test/wave_fixture.h"
#include "player_test_util.h"

namespace orvik::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

bool FullCorpus() {
  const char* v = std::getenv("ORVIK_HOSTILE_FULL");
  return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
}

// ---- Where a file's structures begin and end, and which fields declare sizes ----------------

// A rewrite of a few bytes at a fixed place: a size field made huge, a count made absurd.
struct Patch {
  std::string name;
  size_t offset = 0;
  Bytes bytes;
};

struct Layout {
  std::set<size_t> boundaries;  // header and structure edges (cut points)
  std::set<size_t> repeated;    // edges of repeated units (frames, pages); sampled by default
  std::vector<Patch> huge;
  // Run after a rewrite, to make checksums agree again so the damage reaches past them.
  std::function<void(Bytes&)> fix_checksums;
};

uint32_t Le32(const Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint64_t Le64(const Bytes& b, size_t at) {
  return Le32(b, at) | (static_cast<uint64_t>(Le32(b, at + 4)) << 32);
}
uint32_t Be32(const Bytes& b, size_t at) {
  return (static_cast<uint32_t>(b[at]) << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}
uint64_t Be64(const Bytes& b, size_t at) {
  return (static_cast<uint64_t>(Be32(b, at)) << 32) | Be32(b, at + 4);
}
Bytes LeBytes(uint64_t v, int n) {
  Bytes out;
  for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}
Bytes BeBytes(uint64_t v, int n) {
  Bytes out;
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}
std::string Fourcc(const Bytes& b, size_t at) {
  std::string s;
  for (size_t i = at; i < at + 4 && i < b.size(); ++i) s.push_back(b[i] >= 0x20 && b[i] < 0x7F ? char(b[i]) : '_');
  return s;
}

Layout RiffLayout(const Bytes& b) {
  Layout l;
  if (b.size() < 12) return l;
  l.boundaries.insert({4, 8, 12});
  l.huge.push_back({"riff_size", 4, LeBytes(0xFFFFFFF0, 4)});
  size_t pos = 12;
  while (pos + 8 <= b.size()) {
    const std::string id = Fourcc(b, pos);
    const uint64_t size = Le32(b, pos + 4);
    l.boundaries.insert({pos, pos + 4, pos + 8});
    l.huge.push_back({"chunk_" + id + "_size", pos + 4, LeBytes(0xFFFFFFF0, 4)});
    if (id == "fmt " && size >= 16) {
      l.huge.push_back({"fmt_channels_zero", pos + 8 + 2, LeBytes(0, 2)});
      l.huge.push_back({"fmt_rate_huge", pos + 8 + 4, LeBytes(0xFFFFFFF0, 4)});
      l.huge.push_back({"fmt_block_align_zero", pos + 8 + 12, LeBytes(0, 2)});
      l.huge.push_back({"fmt_bits_huge", pos + 8 + 14, LeBytes(0xFFF0, 2)});
      if (size >= 18) l.huge.push_back({"fmt_cbsize_huge", pos + 8 + 16, LeBytes(0xFFFF, 2)});
    }
    const uint64_t end = pos + 8 + size + (size & 1);
    if (end > b.size()) break;
    if (id == "data") {
      l.boundaries.insert(pos + 8 + size / 2);  // cut mid-data
    }
    l.boundaries.insert(end);
    pos = end;
  }
  return l;
}

// MPEG audio layer III frame length from its header, 0 when the bytes are not one.
size_t Mp3FrameBytes(const Bytes& b, size_t at) {
  static constexpr int kMpeg1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static constexpr int kMpeg2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
  static constexpr int kRates[3] = {44100, 48000, 32000};
  if (at + 4 > b.size() || b[at] != 0xFF || (b[at + 1] & 0xE0) != 0xE0 || ((b[at + 1] >> 1) & 3) != 1) return 0;
  const int version = (b[at + 1] >> 3) & 3;
  const int rate_index = (b[at + 2] >> 2) & 3;
  if (version == 1 || rate_index == 3) return 0;
  const bool mpeg1 = version == 3;
  const int index = b[at + 2] >> 4;
  const int kbps = mpeg1 ? kMpeg1[index] : kMpeg2[index];
  if (kbps == 0) return 0;
  const int rate = kRates[rate_index] / (version == 3 ? 1 : version == 2 ? 2 : 4);
  return static_cast<size_t>((mpeg1 ? 144 : 72) * kbps * 1000 / rate + ((b[at + 2] >> 1) & 1));
}

Layout Mp3Layout(const Bytes& b) {
  Layout l;
  size_t pos = 0;
  while (pos + 10 <= b.size() && std::memcmp(&b[pos], "ID3", 3) == 0) {
    const size_t size = (b[pos + 6] << 21) | (b[pos + 7] << 14) | (b[pos + 8] << 7) | b[pos + 9];
    l.boundaries.insert({pos + 3, pos + 10, pos + 10 + size});
    l.huge.push_back({"id3_size_at_" + std::to_string(pos), pos + 6, {0x7F, 0x7F, 0x7F, 0x7F}});
    l.huge.push_back({"id3_version_at_" + std::to_string(pos), pos + 3, {0xFF, 0xFF}});
    pos += 10 + size;
  }
  bool first = true;
  while (size_t n = Mp3FrameBytes(b, pos)) {
    (first ? l.boundaries : l.repeated).insert({pos, pos + 4});
    if (first) {
      // The VBR header frame: its tag, counts and LAME part.
      for (size_t at = pos + 4; at + 16 <= pos + n && at + 16 <= b.size(); ++at) {
        if (std::memcmp(&b[at], "Xing", 4) == 0 || std::memcmp(&b[at], "Info", 4) == 0) {
          l.boundaries.insert({at, at + 8, at + 16});
          l.huge.push_back({"xing_frames", at + 8, BeBytes(0xFFFFFFFF, 4)});
          l.huge.push_back({"xing_bytes", at + 12, BeBytes(0xFFFFFFFF, 4)});
          l.huge.push_back({"xing_all_flags", at + 4, BeBytes(0xFFFFFFFF, 4)});
          break;
        }
      }
      first = false;
    }
    pos += n;
    l.repeated.insert(pos);
  }
  if (!l.repeated.empty()) l.boundaries.insert(*l.repeated.rbegin());
  return l;
}

Layout Mp4Layout(const Bytes& b) {
  Layout l;
  static const std::set<std::string> kContainers = {"moov", "trak", "mdia", "minf", "stbl", "udta", "edts", "dinf"};
  std::function<void(size_t, size_t)> walk = [&](size_t pos, size_t end) {
    while (pos + 8 <= end) {
      uint64_t size = Be32(b, pos);
      const std::string type = Fourcc(b, pos + 4);
      size_t header = 8;
      if (size == 1 && pos + 16 <= end) {
        size = Be64(b, pos + 8);
        header = 16;
      } else if (size == 0) {
        size = end - pos;
      }
      l.boundaries.insert({pos, pos + 4, pos + header});
      l.huge.push_back({"atom_" + type + "_at_" + std::to_string(pos), pos, BeBytes(0xFFFFFFF0, 4)});
      if (header == 8) {
        l.huge.push_back({"atom_" + type + "_largesize_at_" + std::to_string(pos), pos, BeBytes(1, 4)});
      }
      if (size < header || pos + size > end) return;
      if (kContainers.count(type)) walk(pos + header, pos + size);
      // Sample tables: entry counts made huge.
      if ((type == "stsz" || type == "stco" || type == "stts" || type == "stsc") && size >= 16) {
        l.huge.push_back({"atom_" + type + "_count", pos + (type == "stsz" ? 16 : 12), BeBytes(0xFFFFFFF0, 4)});
      }
      pos += size;
      l.boundaries.insert(pos);
    }
  };
  walk(0, b.size());
  return l;
}

Layout AsfLayout(const Bytes& b) {
  Layout l;
  size_t pos = 0;
  bool header_object = true;
  while (pos + 24 <= b.size()) {
    const uint64_t size = Le64(b, pos + 16);
    l.boundaries.insert({pos, pos + 16, pos + 24});
    l.huge.push_back({"object_size_at_" + std::to_string(pos), pos + 16, LeBytes(0xFFFFFFFFFFFFFFF0ull, 8)});
    if (size < 24 || pos + size > b.size()) break;
    if (header_object && pos + 30 <= b.size()) {
      // The header object's children follow its 30-byte head (GUID, size, count, two reserved).
      l.boundaries.insert(pos + 30);
      l.huge.push_back({"header_object_count", pos + 24, LeBytes(0xFFFFFFFF, 4)});
      size_t child = pos + 30;
      while (child + 24 <= pos + size) {
        const uint64_t child_size = Le64(b, child + 16);
        l.boundaries.insert({child, child + 24});
        l.huge.push_back({"child_size_at_" + std::to_string(child), child + 16, LeBytes(0xFFFFFFFFFFFFFFF0ull, 8)});
        if (child_size < 24 || child + child_size > pos + size) break;
        child += child_size;
      }
      header_object = false;
    }
    pos += size;
    l.boundaries.insert(pos);
  }
  return l;
}

// The Ogg page checksum: CRC-32 with polynomial 0x04C11DB7, no reflection, zero start, over the
// page with its checksum field zeroed.
void FixOggChecksums(Bytes& b) {
  size_t pos = 0;
  while (pos + 27 <= b.size() && std::memcmp(&b[pos], "OggS", 4) == 0) {
    const size_t segments = b[pos + 26];
    if (pos + 27 + segments > b.size()) return;
    size_t end = pos + 27 + segments;
    for (size_t i = 0; i < segments; ++i) end += b[pos + 27 + i];
    end = std::min(end, b.size());
    std::fill(b.begin() + pos + 22, b.begin() + pos + 26, 0);
    uint32_t crc = 0;
    for (size_t i = pos; i < end; ++i) {
      crc ^= static_cast<uint32_t>(b[i]) << 24;
      for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    const Bytes le = LeBytes(crc, 4);
    std::copy(le.begin(), le.end(), b.begin() + pos + 22);
    pos = end;
  }
}

Layout OggLayout(const Bytes& b) {
  Layout l;
  size_t pos = 0;
  size_t last_page = 0;
  for (int page = 0; pos + 27 <= b.size() && std::memcmp(&b[pos], "OggS", 4) == 0; ++page) {
    const size_t segments = b[pos + 26];
    if (pos + 27 + segments > b.size()) break;
    size_t body = 0;
    for (size_t i = 0; i < segments; ++i) body += b[pos + 27 + i];
    auto& set = page < 3 ? l.boundaries : l.repeated;  // the header pages, then audio
    set.insert({pos, pos + 27, pos + 27 + segments});
    if (page < 3) {
      l.huge.push_back({"page" + std::to_string(page) + "_segments", pos + 26, {0xFF}});
      l.huge.push_back({"page" + std::to_string(page) + "_lacing", pos + 27, {0xFF}});
    }
    last_page = pos;
    set.insert(pos + 27 + segments + body / 2);  // cut mid-page
    pos += 27 + segments + body;
    set.insert(pos);
  }
  if (pos > 0) {
    l.huge.push_back({"last_granule_huge", last_page + 6, LeBytes(0x7FFFFFFFFFFFFFF0ull, 8)});
    l.huge.push_back({"last_granule_negative", last_page + 6, LeBytes(0x8000000000000001ull, 8)});
  }
  l.fix_checksums = FixOggChecksums;
  return l;
}

Layout FlacLayout(const Bytes& b) {
  Layout l;
  if (b.size() < 8 || std::memcmp(b.data(), "fLaC", 4) != 0) return l;
  size_t pos = 4;
  l.boundaries.insert(4);
  for (;;) {
    if (pos + 4 > b.size()) break;
    const bool last = b[pos] & 0x80;
    const int type = b[pos] & 0x7F;
    const size_t size = (b[pos + 1] << 16) | (b[pos + 2] << 8) | b[pos + 3];
    l.boundaries.insert({pos, pos + 4});
    l.huge.push_back({"block" + std::to_string(type) + "_length", pos + 1, {0xFF, 0xFF, 0xFF}});
    if (type == 0 && size >= 34 && pos + 4 + 18 <= b.size()) {
      // STREAMINFO: 36-bit total samples in the low nibble of byte 13 and bytes 14..17.
      Patch total{"streaminfo_total_samples",
                  pos + 4 + 13,
                  {static_cast<uint8_t>(b[pos + 4 + 13] | 0x0F), 0xFF, 0xFF, 0xFF, 0xFF}};
      l.huge.push_back(total);
      l.huge.push_back({"streaminfo_block_sizes", pos + 4, {0xFF, 0xFF, 0xFF, 0xFF}});
      l.huge.push_back({"streaminfo_frame_sizes", pos + 4 + 4, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}});
    }
    pos += 4 + size;
    l.boundaries.insert(pos);
    if (last) break;
  }
  if (pos < b.size()) l.boundaries.insert({pos + 2, pos + 4, pos + (b.size() - pos) / 2});
  return l;
}

// ---- The base fixtures -----------------------------------------------------------------------

constexpr int kRate = 44100;
constexpr int kFrames = kRate / 4;  // a quarter second: quick to play, several frames or pages

struct Format {
  const char* name;
  const char* extension;
  // The whole fixture, or nullopt with the reason it cannot be made here.
  std::function<std::optional<Bytes>(std::string* missing)> make;
  std::function<Layout(const Bytes&)> layout;
};

void PrintTo(const Format& f, std::ostream* os) {
  *os << f.name;
}

std::optional<Bytes> Encoded(Container container, const char* extension, std::string* missing) {
  if (!HaveEncoderFor(container)) {
    *missing = "no FFmpeg encoder for this container";
    return std::nullopt;
  }
  EncodedRecipe recipe;
  recipe.container = container;
  recipe.tone = {kRate, 2, 1000.0, 0.5, kFrames};
  const std::string path = FixturePath(std::string("hostile_base") + extension);
  if (!WriteEncoded(recipe, path)) {
    *missing = "the fixture writer failed";
    return std::nullopt;
  }
  return ReadBytes(path);
}

const Format kFormats[] = {
    {"wave", ".wav",
     [](std::string*) -> std::optional<Bytes> {
       WaveRecipe recipe;
       recipe.frames = kFrames;
       return MakeWaveFile(recipe);
     },
     RiffLayout},
    {"wave_extensible", ".wav",
     [](std::string*) -> std::optional<Bytes> {
       WaveRecipe recipe;
       recipe.frames = kFrames;
       recipe.extensible = true;
       recipe.bits = 24;
       return MakeWaveFile(recipe);
     },
     RiffLayout},
    {"mp3", ".mp3",
     [](std::string*) -> std::optional<Bytes> {
       Mp3Recipe recipe;
       recipe.tone = {kRate, 2, 1000.0, 0.5, kFrames};
       recipe.header = VbrHeader::kXing;
       recipe.id3_sizes = {256};
       return MakeMp3(recipe).bytes;
     },
     Mp3Layout},
    {"mp3_large_tag", ".mp3",
     [](std::string*) -> std::optional<Bytes> {
       Mp3Recipe recipe;
       recipe.tone = {kRate, 2, 1000.0, 0.5, kFrames};
       recipe.id3_sizes = {4096, 128};  // past what the splitter skips: the companion source reads it
       recipe.bitrate_kbps = 320;
       return MakeMp3(recipe).bytes;
     },
     Mp3Layout},
    {"mp3_in_riff", ".wav",
     [](std::string*) -> std::optional<Bytes> {
       Mp3Recipe recipe;
       recipe.tone = {kRate, 2, 1000.0, 0.5, kFrames};
       return WrapRiffWave(MakeMp3(recipe).bytes, kRate, 2, 128);
     },
     RiffLayout},
    {"m4a", ".m4a", [](std::string* m) { return Encoded(Container::kM4aAac, ".m4a", m); }, Mp4Layout},
    {"wma", ".wma", [](std::string* m) { return Encoded(Container::kAsfWma2, ".wma", m); }, AsfLayout},
    {"flac", ".flac", [](std::string* m) { return Encoded(Container::kFlac, ".flac", m); }, FlacLayout},
    {"ogg", ".ogg", [](std::string* m) { return Encoded(Container::kOggVorbis, ".ogg", m); }, OggLayout},
};

// ---- The damaged corpus ----------------------------------------------------------------------

struct Damaged {
  std::string name;
  Bytes bytes;
};

// Up to `keep` of the items, spread evenly, always with the first and the last.
template <typename T>
std::vector<T> Spread(const std::vector<T>& items, size_t keep) {
  if (items.size() <= keep || keep < 2) return items;
  std::vector<T> out;
  for (size_t i = 0; i < keep; ++i) out.push_back(items[i * (items.size() - 1) / (keep - 1)]);
  return out;
}

std::vector<Damaged> BuildCorpus(const Bytes& base, const Layout& layout) {
  const bool full = FullCorpus();
  std::vector<Damaged> corpus;

  std::set<size_t> cuts = layout.boundaries;
  std::vector<size_t> repeated(layout.repeated.begin(), layout.repeated.end());
  if (!full) repeated = Spread(repeated, 8);
  cuts.insert(repeated.begin(), repeated.end());
  std::vector<size_t> cut_list;
  for (size_t cut : cuts) {
    if (cut > 0 && cut < base.size()) cut_list.push_back(cut);
  }
  if (!full) cut_list = Spread(cut_list, 48);
  for (size_t cut : cut_list) {
    corpus.push_back({"cut_at_" + std::to_string(cut), Bytes(base.begin(), base.begin() + cut)});
  }

  // Bit flips at fixed seeds: most in the first structures, where a flip changes the meaning of
  // the file rather than one sample; some anywhere.
  const int seeds = full ? 64 : 16;
  for (int seed = 1; seed <= seeds; ++seed) {
    std::mt19937 rng(static_cast<uint32_t>(seed));
    Bytes bytes = base;
    const size_t span = seed % 4 == 0 ? bytes.size() : std::min<size_t>(bytes.size(), 4096);
    const int flips = 1 + seed % 8;
    for (int i = 0; i < flips; ++i) {
      bytes[rng() % span] ^= static_cast<uint8_t>(1u << (rng() % 8));
    }
    // Odd seeds keep the checksums broken (the reader's check is what is tested), even seeds
    // repair them so the flips reach the parsers behind the check.
    if (seed % 2 == 0 && layout.fix_checksums) layout.fix_checksums(bytes);
    corpus.push_back({"flips_seed_" + std::to_string(seed), std::move(bytes)});
  }

  const std::vector<Patch> patches = full ? layout.huge : Spread(layout.huge, 48);
  for (const Patch& p : patches) {
    if (p.offset + p.bytes.size() > base.size()) continue;
    Bytes bytes = base;
    std::copy(p.bytes.begin(), p.bytes.end(), bytes.begin() + p.offset);
    if (layout.fix_checksums) layout.fix_checksums(bytes);
    corpus.push_back({"huge_" + p.name, std::move(bytes)});
  }
  corpus.push_back({"empty", {}});
  return corpus;
}

// ---- Playing one damaged file ----------------------------------------------------------------

enum class Outcome { kRefused, kPlayFailed, kError, kCompleted, kNoEnd };

const char* OutcomeName(Outcome o) {
  switch (o) {
    case Outcome::kRefused:
      return "refused";
    case Outcome::kPlayFailed:
      return "play failed";
    case Outcome::kError:
      return "error event";
    case Outcome::kCompleted:
      return "completed";
    case Outcome::kNoEnd:
      return "no end";
  }
  return "?";
}

// Each file gets up to this long to end; they hold a quarter second of audio and play unclocked.
constexpr int kEndTimeoutMs = 4000;

Outcome OpenAndPlay(const std::string& path) {
  RecordingCallback callback;
  TestManager manager;
  ComPtr<CaptureRenderer> capture = CaptureRenderer::Create();
  manager.SetRenderer(capture->filter());
  PlayerHandle p;
  EXPECT_EQ(p.player->SetDsPlayerCsManager(IID_IUnknown, &manager), S_OK);
  EXPECT_EQ(p.player->SetPlayerCallback(IID_IUnknown, &callback), S_OK);
  auto destination = MediaBag::Create();
  HRESULT hr = p.player->OpenDsPlayer(IID_IQuenCsMedia, SourceBag(Wide(path), L"hostile").get(), IID_IQuenCsMedia,
                                      destination.get(), 0);
  if (FAILED(hr)) return Outcome::kRefused;
  if (FAILED(p.control->Play())) return Outcome::kPlayFailed;
  auto ended = [&](LONG event) {
    for (const auto& e : callback.Events())
      if (e.event == event) return true;
    return false;
  };
  Outcome outcome = Outcome::kNoEnd;
  PumpUntil(
      [&] {
        // An error counts as one even when a completion follows it (the stream still ends).
        if (ended(DSPE_COMPLETE)) outcome = Outcome::kCompleted;
        if (ended(DSPE_ERROR)) outcome = Outcome::kError;
        return outcome != Outcome::kNoEnd;
      },
      kEndTimeoutMs);
  p.control->Stop();
  PumpFor(5);
  return outcome;
}

class HostileCorpus : public ::testing::TestWithParam<Format> {};

TEST_P(HostileCorpus, DamagedFilesAreRefusedOrPlayedWithoutCrashOrHang) {
  const Format& format = GetParam();
  std::string missing;
  std::optional<Bytes> base = format.make(&missing);
  if (!base) GTEST_SKIP() << format.name << ": " << missing;
  const Layout layout = format.layout(*base);
  // The walk must have found the fixture's structure, or the cuts would all be arbitrary.
  ASSERT_GE(layout.boundaries.size(), 4u) << format.name;
  ASSERT_FALSE(layout.huge.empty()) << format.name;

  // The undamaged file plays, so a refusal below is the damage's doing.
  const std::string intact = FixturePath(std::string("hostile_intact_") + format.name + format.extension);
  ASSERT_TRUE(WriteBytes(intact, *base));
  {
    Watchdog dog(20s, std::string("HostileCorpus intact ") + format.name);
    EXPECT_EQ(OpenAndPlay(intact), Outcome::kCompleted) << format.name;
  }

  int counts[5] = {};
  const bool verbose = std::getenv("ORVIK_HOSTILE_VERBOSE") != nullptr;
  for (const Damaged& d : BuildCorpus(*base, layout)) {
    const std::string path = FixturePath(std::string("hostile_") + format.name + "_" + d.name + format.extension);
    ASSERT_TRUE(WriteBytes(path, d.bytes));
    // A hang aborts the run naming the file; the bound is generous for the sanitizer trees.
    Watchdog dog(30s, "HostileCorpus " + path);
    const Outcome outcome = OpenAndPlay(path);
    std::remove(path.c_str());
    ++counts[static_cast<int>(outcome)];
    if (verbose) std::printf("  %s: %s\n", d.name.c_str(), OutcomeName(outcome));
    EXPECT_NE(outcome, Outcome::kNoEnd) << path << ": neither DSPE_COMPLETE nor DSPE_ERROR within " << kEndTimeoutMs
                                        << " ms";
  }
  std::printf("%s:", format.name);
  for (int i = 0; i < 5; ++i) std::printf(" %s %d;", OutcomeName(static_cast<Outcome>(i)), counts[i]);
  std::printf("\n");
}

INSTANTIATE_TEST_SUITE_P(Formats, HostileCorpus, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

// The structure walks themselves, on hand-made files whose edges are known.
TEST(HostileLayout, WalksFindTheStructureEdges) {
  // RIFF: "RIFF" size "WAVE", then a 3-byte odd chunk (padded) and an empty data chunk.
  Bytes riff = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'j', 'u', 'n', 'k',
                3,   0,   0,   0,   1, 2, 3, 0, 'd', 'a', 't', 'a', 0,   0,   0,   0};
  const Layout r = RiffLayout(riff);
  EXPECT_EQ(r.boundaries, (std::set<size_t>{4, 8, 12, 16, 20, 24, 28, 32}));

  // MP4: a 16-byte ftyp and a moov holding one 8-byte free atom.
  Bytes mp4 = {0, 0, 0, 16, 'f', 't', 'y', 'p', 'M', '4', 'A', ' ', 0,   0,   0,   0,
               0, 0, 0, 16, 'm', 'o', 'o', 'v', 0,   0,   0,   8,   'f', 'r', 'e', 'e'};
  const Layout m = Mp4Layout(mp4);
  EXPECT_EQ(m.boundaries, (std::set<size_t>{0, 4, 8, 16, 20, 24, 28, 32}));

  // Ogg: one page with two segments of 1 and 2 bytes.
  Bytes ogg = {'O', 'g', 'g', 'S'};
  ogg.resize(26, 0);
  ogg.insert(ogg.end(), {2, 1, 2, 0xAA, 0xBB, 0xCC});
  const Layout o = OggLayout(ogg);
  EXPECT_EQ(o.boundaries, (std::set<size_t>{0, 27, 29, 30, 32}));
  // The checksum repair fills the field and does not depend on what the field held.
  Bytes fixed = ogg;
  FixOggChecksums(fixed);
  Bytes again = fixed;
  again[22] ^= 0xFF;
  FixOggChecksums(again);
  EXPECT_EQ(again, fixed);
  EXPECT_NE(Le32(fixed, 22), 0u);

  // FLAC: the marker, then a last metadata block of 2 bytes and 6 bytes of audio.
  Bytes flac = {'f', 'L', 'a', 'C', 0x84, 0, 0, 2, 9, 9, 0xFF, 0xF8, 1, 2, 3, 4};
  const Layout f = FlacLayout(flac);
  EXPECT_EQ(f.boundaries, (std::set<size_t>{4, 8, 10, 12, 13, 14}));
}

}  // namespace
}  // namespace orvik::test
