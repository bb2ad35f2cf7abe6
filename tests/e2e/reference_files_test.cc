// Real files that nobody here wrote, played through the player and compared sample for sample with
// what the reference decoders make of the same files:
// - every sound of Debian's freedesktop sound theme (Ogg Vorbis) against oggdec, which ends a
//   stream where its final granule position says, and against the ffmpeg program's decode;
// - AIFF and AU files that sox makes from a fixed pseudo-random signal, at 8, 16, 24 and 32 bits
//   (and AU in A-law and u-law), mono and stereo, against sox's own decode, played with native
//   output and converted to the file's own format;
// - WAVE files at 16, 24 and 32 bits against sox's decode at 16 bits, the depth the converter
//   gives them when the host names none.
// scripts/setup installs the theme and the tools (sound-theme-freedesktop, vorbis-tools, sox,
// ffmpeg). A machine without them fails these tests, unless ORVIK_NO_SOUND_THEME or
// ORVIK_NO_REFERENCE_TOOLS says so, which skips what needs them.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "e2e_session.h"
#include "orvik/properties.h"
#include "orvik/test/reference_tools.h"
#include "orvik/test/watchdog.h"
#include "orvik/test/wave_fixture.h"

namespace orvik::test {
namespace {

using namespace std::chrono_literals;

constexpr char kThemeDirectory[] = "/usr/share/sounds/freedesktop/stereo";
constexpr int kRate = 44100;
constexpr uint32_t kFrames = kRate / 2;

// How what the player gives may differ from the reference.
enum class Match {
  // Sample for sample: nothing asks the samples to change.
  kExact,
  // Two Vorbis decoders: libavcodec's own and libvorbis differ in the rounding of their floating
  // point. The length is the same, and the samples the same within one step, a few in a thousand
  // at most off by that step; against libavcodec's own decode of the file (the ffmpeg program's,
  // whose length may be off where libavformat misreads the end) every sample they share is equal.
  kVorbisDecoders,
  // The word gets shorter: the converter adds triangular high-pass dither (at most 1.63 steps)
  // before rounding, where the reference rounds without it. Within two steps, and centred.
  kDitheredTo16,
};

enum class Output {
  kNative,     // the destination bag names nothing: the route's own output
  kOwnFormat,  // converted output, asked for the file's own bits, rate and channels
};

struct FileCase {
  std::string name;
  Output output = Output::kNative;
  Match match = Match::kExact;
  // A theme file: its path; else the file is made here.
  std::string theme_path;
  // A file made here: sox's options for the file (after the signal's) and its extension, or a
  // WAVE file written by the test itself when `sox_encoding` is empty.
  std::vector<std::string> sox_encoding;
  std::string extension;
  uint16_t bits = 16;  // the file's sample size (for A-law and u-law: what they decode to)
  uint16_t channels = 2;
};

void PrintTo(const FileCase& c, std::ostream* os) {
  *os << c.name;
}

bool EnvironmentSays(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

// The fmt and data chunks of a WAVE file as the reference decoders write it (plain or extensible
// format chunk; only the fields common to both are read).
std::optional<Pcm> ReadWave(const std::string& path, std::string* why) {
  const std::vector<uint8_t> file = ReadBytes(path);
  auto u16 = [&](size_t at) { return static_cast<uint16_t>(file[at] | (file[at + 1] << 8)); };
  auto u32 = [&](size_t at) { return static_cast<uint32_t>(u16(at) | (static_cast<uint32_t>(u16(at + 2)) << 16)); };
  if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0) {
    *why = path + " is not a WAVE file";
    return std::nullopt;
  }
  Pcm pcm;
  bool have_format = false;
  for (size_t at = 12; at + 8 <= file.size();) {
    const uint32_t size = u32(at + 4);
    const size_t body = at + 8;
    const size_t end = std::min(file.size(), body + size);
    if (std::memcmp(file.data() + at, "fmt ", 4) == 0 && size >= 16 && body + 16 <= file.size()) {
      pcm.format.wFormatTag = u16(body);
      pcm.format.nChannels = u16(body + 2);
      pcm.format.nSamplesPerSec = u32(body + 4);
      pcm.format.nBlockAlign = u16(body + 12);
      pcm.format.wBitsPerSample = u16(body + 14);
      have_format = true;
    } else if (std::memcmp(file.data() + at, "data", 4) == 0) {
      pcm.bytes.assign(file.begin() + static_cast<std::ptrdiff_t>(body),
                       file.begin() + static_cast<std::ptrdiff_t>(end));
    }
    at = body + size + (size & 1);
  }
  if (!have_format || pcm.format.nBlockAlign == 0) {
    *why = path + " has no usable format chunk";
    return std::nullopt;
  }
  return pcm;
}

// Sample `i` of interleaved little-endian PCM as the signed integer it stands for (8-bit WAVE
// samples are unsigned, offset by 128).
int64_t SampleValue(const Pcm& pcm, size_t i) {
  const uint8_t* p = pcm.bytes.data() + i * (pcm.format.wBitsPerSample / 8);
  switch (pcm.format.wBitsPerSample) {
    case 8:
      return int64_t{p[0]} - 128;
    case 16:
      return static_cast<int16_t>(p[0] | (p[1] << 8));
    case 24:
      return static_cast<int32_t>(static_cast<uint32_t>(p[0] << 8 | p[1] << 16 | p[2] << 24)) >> 8;
    default:
      return static_cast<int32_t>(static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | uint32_t{p[3]} << 24);
  }
}

::testing::AssertionResult SamplesMatch(const Pcm& got, const Pcm& reference, Match match) {
  if (got.format.nChannels != reference.format.nChannels ||
      got.format.nSamplesPerSec != reference.format.nSamplesPerSec ||
      got.format.wBitsPerSample != reference.format.wBitsPerSample) {
    return ::testing::AssertionFailure() << "format " << got.format.nChannels << " ch, " << got.format.nSamplesPerSec
                                         << " Hz, " << got.format.wBitsPerSample << " bits; the reference's "
                                         << reference.format.nChannels << " ch, " << reference.format.nSamplesPerSec
                                         << " Hz, " << reference.format.wBitsPerSample << " bits";
  }
  if (got.Frames() != reference.Frames() || got.bytes.size() != reference.bytes.size()) {
    return ::testing::AssertionFailure() << got.Frames() << " frames, the reference " << reference.Frames();
  }
  const size_t count = got.bytes.size() / (got.format.wBitsPerSample / 8);
  size_t differing = 0, first = count;
  int64_t worst = 0, sum = 0;
  for (size_t i = 0; i < count; ++i) {
    const int64_t d = SampleValue(got, i) - SampleValue(reference, i);
    if (d == 0) continue;
    if (first == count) first = i;
    ++differing;
    sum += d;
    worst = std::max(worst, d < 0 ? -d : d);
  }
  auto failure = [&] {
    return ::testing::AssertionFailure() << differing << " of " << count << " samples differ, by up to " << worst
                                         << ", the first at sample " << first << " (frame "
                                         << first / got.format.nChannels << ")";
  };
  switch (match) {
    case Match::kExact:
      if (differing != 0) return failure();
      break;
    case Match::kVorbisDecoders:
      if (worst > 1 || differing * 200 > count) return failure();
      break;
    case Match::kDitheredTo16: {
      const double mean = static_cast<double>(sum) / static_cast<double>(count);
      if (worst > 2 || std::abs(mean) > 0.05) return failure() << "; mean difference " << mean;
      break;
    }
  }
  return ::testing::AssertionSuccess();
}

// A fixed pseudo-random signal over every bit of 32-bit samples: what sox makes the files from.
std::vector<uint8_t> SourceWave(uint16_t bits, uint16_t channels) {
  WaveRecipe recipe;
  recipe.bits = bits;
  recipe.channels = channels;
  recipe.frames = kFrames;
  std::vector<uint8_t> samples(size_t{kFrames} * channels * bits / 8);
  uint32_t state = 0x9E3779B9u + channels;
  for (uint8_t& b : samples) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(state >> 24);
  }
  return MakeWaveFile(recipe, samples);
}

std::vector<FileCase> ThemeCases() {
  std::vector<FileCase> cases;
  if (DIR* dir = ::opendir(kThemeDirectory)) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string file = entry->d_name;
      if (file.size() <= 4 || file.compare(file.size() - 4, 4, ".oga") != 0) continue;
      FileCase c;
      c.name = "theme_" + file.substr(0, file.size() - 4);
      std::replace(c.name.begin(), c.name.end(), '-', '_');
      c.match = Match::kVorbisDecoders;
      c.theme_path = std::string(kThemeDirectory) + "/" + file;
      cases.push_back(std::move(c));
    }
    ::closedir(dir);
  }
  std::sort(cases.begin(), cases.end(), [](const FileCase& a, const FileCase& b) { return a.name < b.name; });
  // Without the theme one case stands for it, and says what is missing.
  if (cases.empty()) {
    FileCase missing;
    missing.name = "theme_missing";
    missing.theme_path = std::string(kThemeDirectory) + "/bell.oga";
    missing.match = Match::kVorbisDecoders;
    cases.push_back(missing);
  }
  return cases;
}

std::vector<FileCase> MadeCases() {
  struct Encoding {
    const char* name;
    std::vector<std::string> sox;
    uint16_t bits;
    bool companded;  // A-law or u-law, 8 bits a sample that decode to 16
  };
  const Encoding encodings[] = {
      {"s8", {"-e", "signed", "-b", "8"}, 8, false},
      {"s16", {"-e", "signed", "-b", "16"}, 16, false},
      {"s24", {"-e", "signed", "-b", "24"}, 24, false},
      {"s32", {"-e", "signed", "-b", "32"}, 32, false},
      {"alaw", {"-e", "a-law"}, 16, true},
      {"ulaw", {"-e", "u-law"}, 16, true},
  };
  std::vector<FileCase> cases;
  for (const char* extension : {"aiff", "au"}) {
    for (const Encoding& e : encodings) {
      // sox writes A-law and u-law into AU only (AIFF-C would get 8-bit linear samples).
      const std::string ext = extension;
      if (e.companded && ext != "au") continue;
      for (uint16_t channels : {1, 2}) {
        for (Output output : {Output::kNative, Output::kOwnFormat}) {
          FileCase c;
          c.name = ext + "_" + e.name + (channels == 1 ? "_mono" : "_stereo") +
                   (output == Output::kNative ? "_native" : "_converted");
          c.output = output;
          c.sox_encoding = e.sox;
          c.extension = ext;
          c.bits = e.bits;
          c.channels = channels;
          cases.push_back(std::move(c));
        }
      }
    }
  }
  for (uint16_t bits : {16, 24, 32}) {
    for (uint16_t channels : {1, 2}) {
      FileCase c;
      c.name = "wave_s" + std::to_string(bits) + (channels == 1 ? "_mono" : "_stereo");
      c.match = bits == 16 ? Match::kExact : Match::kDitheredTo16;
      c.extension = "wav";
      c.bits = bits;
      c.channels = channels;
      cases.push_back(std::move(c));
    }
  }
  return cases;
}

std::vector<FileCase> AllCases() {
  std::vector<FileCase> cases = ThemeCases();
  for (FileCase& c : MadeCases()) cases.push_back(std::move(c));
  return cases;
}

class ReferenceFiles : public ::testing::TestWithParam<FileCase> {
 protected:
  // Runs a reference tool; a machine that lacks it fails, unless the environment says so, which
  // skips the test. Either way the caller stops (Stopped).
  void Run(const std::vector<std::string>& argv) {
    std::string why;
    if (RunTool(argv, &why)) return;
    if (EnvironmentSays("ORVIK_NO_REFERENCE_TOOLS")) GTEST_SKIP() << why;
    FAIL() << why;
  }
  bool Stopped() { return HasFatalFailure() || IsSkipped(); }
  Watchdog dog_{60s, "ReferenceFiles"};
};

TEST_P(ReferenceFiles, PlayAsTheReferenceDecoderDecodesThem) {
  const FileCase& c = GetParam();
  std::string path, reference_path = FixturePath("ref_" + c.name + ".wav");
  const std::string same_codec_path = FixturePath("ffmpeg_" + c.name + ".wav");
  if (!c.theme_path.empty()) {
    struct stat st;
    if (::stat(c.theme_path.c_str(), &st) != 0) {
      if (EnvironmentSays("ORVIK_NO_SOUND_THEME")) GTEST_SKIP() << "no sound theme on this machine";
      FAIL() << c.theme_path << " is missing: scripts/setup installs Debian's sound-theme-freedesktop";
    }
    path = c.theme_path;
    Run({"oggdec", "--quiet", "--output", reference_path, path});
    if (Stopped()) return;
    Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", path, "-c:a", "pcm_s16le", same_codec_path});
    if (Stopped()) return;
  } else {
    path = FixturePath("real_" + c.name + "." + c.extension);
    if (c.sox_encoding.empty()) {
      ASSERT_TRUE(WriteBytes(path, SourceWave(c.bits, c.channels)));
    } else {
      const std::string source = FixturePath("real_" + c.name + "_source.wav");
      ASSERT_TRUE(WriteBytes(source, SourceWave(32, c.channels)));
      std::vector<std::string> make = {"sox", "-R", "-D", "-V1", source};
      make.insert(make.end(), c.sox_encoding.begin(), c.sox_encoding.end());
      make.push_back(path);
      Run(make);
      if (Stopped()) return;
    }
    // The player gives WAVE files 16 bits when the host names no depth.
    const uint16_t bits = c.extension == "wav" ? 16 : c.bits;
    Run({"sox", "-R", "-D", "-V1", path, "-e", bits == 8 ? "unsigned" : "signed", "-b", std::to_string(bits),
         reference_path});
    if (Stopped()) return;
  }
  std::string why;
  const std::optional<Pcm> reference = ReadWave(reference_path, &why);
  ASSERT_TRUE(reference) << why;

  Session s;
  auto destination = MediaBag::Create();
  if (c.output == Output::kOwnFormat) {
    destination->PutLong(PROPID_OUTPUT_KIND, 1);
    destination->PutLong(PROPID_BITS_PER_SAMPLE, reference->format.wBitsPerSample);
    destination->PutLong(PROPID_SAMPLE_RATE, static_cast<LONG>(reference->format.nSamplesPerSec));
    destination->PutLong(PROPID_CHANNELS, reference->format.nChannels);
  }
  const HRESULT hr = s.Open(SourceBag(Wide(path), L"e2e-cookie").get(), destination.get());
  ASSERT_EQ(hr, S_OK) << DsPlayerStatusToString(hr);
  ASSERT_TRUE(s.PlayToEnd());
  const Pcm got = s.Captured();
  EXPECT_TRUE(SamplesMatch(got, *reference, c.match)) << path;
  if (c.match == Match::kVorbisDecoders) {
    std::optional<Pcm> same_codec = ReadWave(same_codec_path, &why);
    ASSERT_TRUE(same_codec) << why;
    same_codec->bytes.resize(std::min(same_codec->bytes.size(), got.bytes.size()));
    Pcm shared = got;
    shared.bytes.resize(same_codec->bytes.size());
    EXPECT_TRUE(SamplesMatch(shared, *same_codec, Match::kExact)) << path << " against libavcodec's own decode";
  }
}

INSTANTIATE_TEST_SUITE_P(Files, ReferenceFiles, ::testing::ValuesIn(AllCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace orvik::test
