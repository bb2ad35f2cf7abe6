// An Ogg Vorbis stream ends where its final granule position says, sample for sample as the
// reference decoder gives it. The files are made by libvorbis's own encoder (oggenc), so their
// pages are laid out as most Vorbis files in the wild are, and checked against its decoder
// (oggdec); both come with vorbis-tools, which scripts/setup installs.
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "format_graph.h"
#include "orvik/test/watchdog.h"

namespace orvik::test {
namespace {

using namespace std::chrono_literals;

constexpr int kRate = 44100;
constexpr int kChannels = 2;

bool HaveVorbisTools() {
  return std::system("command -v oggenc >/dev/null 2>&1 && command -v oggdec >/dev/null 2>&1") == 0;
}

// Stereo noise at half of full scale, the same every run: it needs many bits, so the encoder
// fills its pages quickly.
std::vector<uint8_t> NoiseSamples(int64_t frames) {
  std::vector<uint8_t> bytes(static_cast<size_t>(frames) * kChannels * 2);
  uint32_t state = 0x9E3779B9u;
  for (size_t i = 0; i < bytes.size(); i += 2) {
    state = state * 1664525u + 1013904223u;
    const auto v = static_cast<int16_t>(static_cast<int32_t>(state >> 16) / 2 - 16384);
    bytes[i] = static_cast<uint8_t>(v & 0xFF);
    bytes[i + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
  }
  return bytes;
}

// The samples of a 16-bit WAVE file's data chunk.
std::vector<int16_t> ReadWavePcm(const std::string& path) {
  const std::vector<uint8_t> file = ReadBytes(path);
  for (size_t pos = 12; pos + 8 <= file.size();) {
    const uint32_t size =
        file[pos + 4] | file[pos + 5] << 8 | file[pos + 6] << 16 | static_cast<uint32_t>(file[pos + 7]) << 24;
    if (std::memcmp(file.data() + pos, "data", 4) == 0) {
      const size_t bytes = std::min<size_t>(size, file.size() - pos - 8);
      std::vector<int16_t> pcm(bytes / 2);
      std::memcpy(pcm.data(), file.data() + pos + 8, pcm.size() * 2);
      return pcm;
    }
    pos += 8 + size + (size & 1);
  }
  return {};
}

// The granule positions of the pages that carry audio (the headers' pages carry 0), in order.
std::vector<int64_t> AudioPageGranules(const std::vector<uint8_t>& ogg) {
  std::vector<int64_t> granules;
  for (size_t pos = 0; pos + 27 <= ogg.size();) {
    if (std::memcmp(ogg.data() + pos, "OggS", 4) != 0) break;
    int64_t granule = 0;
    std::memcpy(&granule, ogg.data() + pos + 6, 8);
    const size_t segments = ogg[pos + 26];
    size_t body = 0;
    for (size_t i = 0; i < segments && pos + 27 + i < ogg.size(); ++i) body += ogg[pos + 27 + i];
    if (granule > 0) granules.push_back(granule);
    pos += 27 + segments + body;
  }
  return granules;
}

// Encodes `frames` of noise with oggenc and decodes the result with oggdec.
struct VorbisFixture {
  std::string ogg_path;
  std::vector<int16_t> reference;  // oggdec's samples
  std::vector<int64_t> granules;   // of the audio pages
};

::testing::AssertionResult MakeVorbis(const std::string& name, int64_t frames, VorbisFixture* out) {
  WaveRecipe recipe;
  recipe.sample_rate = kRate;
  recipe.channels = kChannels;
  recipe.frames = static_cast<uint32_t>(frames);
  const std::string wav = FixturePath(name + ".wav");
  out->ogg_path = FixturePath(name + ".ogg");
  const std::string ref = FixturePath(name + "_oggdec.wav");
  if (!WriteBytes(wav, MakeWaveFile(recipe, NoiseSamples(frames)))) return ::testing::AssertionFailure() << "write";
  if (std::system(("oggenc -Q -o '" + out->ogg_path + "' '" + wav + "'").c_str()) != 0)
    return ::testing::AssertionFailure() << "oggenc failed";
  if (std::system(("oggdec -Q -o '" + ref + "' '" + out->ogg_path + "'").c_str()) != 0)
    return ::testing::AssertionFailure() << "oggdec failed";
  out->reference = ReadWavePcm(ref);
  out->granules = AudioPageGranules(ReadBytes(out->ogg_path));
  if (out->granules.empty()) return ::testing::AssertionFailure() << "no audio pages";
  return ::testing::AssertionSuccess();
}

// What the file's pages look like, so that each row holds the case it names.
enum class Layout {
  kOnePage,        // the whole stream on one audio page
  kPages,          // several pages
  kFewOnLastPage,  // several pages, the last holding only a few samples
};

struct EndCase {
  const char* name;
  int64_t frames;  // 0: found from the pages of a longer file (kFewOnLastPage)
  Layout layout;
};

void PrintTo(const EndCase& c, std::ostream* os) {
  *os << c.name;
}

const EndCase kEnds[] = {
    {"919_one_page", 919, Layout::kOnePage},
    {"9505_one_page", 9505, Layout::kOnePage},
    {"91437_pages", 91437, Layout::kPages},
    {"few_on_last_page", 0, Layout::kFewOnLastPage},
};

constexpr int64_t kFewSamples = 256;

class VorbisEnd : public ::testing::TestWithParam<EndCase> {
 protected:
  Watchdog dog_{60s, "VorbisEnd"};
};

TEST_P(VorbisEnd, EndsAtTheFinalGranulePositionLikeTheReferenceDecoder) {
  if (!HaveVorbisTools())
    GTEST_SKIP() << "oggenc and oggdec (vorbis-tools) are not installed; scripts/setup installs them";
  const EndCase& c = GetParam();
  int64_t frames = c.frames;
  if (c.layout == Layout::kFewOnLastPage) {
    // Cut a longer file's audio just after one of its pages ends: the encoder lays out the pages
    // before it the same way, so the last page then holds only what lies past that point.
    VorbisFixture longer;
    ASSERT_TRUE(MakeVorbis(std::string(c.name) + "_long", 3 * kRate, &longer));
    ASSERT_GE(longer.granules.size(), 4u);
    frames = longer.granules[2] + 65;
  }
  VorbisFixture fx;
  ASSERT_TRUE(MakeVorbis(c.name, frames, &fx));
  // oggdec follows the final granule position: the encoder's own sample count.
  ASSERT_EQ(static_cast<int64_t>(fx.reference.size() / kChannels), frames);
  ASSERT_EQ(fx.granules.back(), frames);
  switch (c.layout) {
    case Layout::kOnePage:
      ASSERT_EQ(fx.granules.size(), 1u) << "the fixture is not on one page";
      break;
    case Layout::kPages:
      ASSERT_GT(fx.granules.size(), 1u);
      break;
    case Layout::kFewOnLastPage:
      ASSERT_GT(fx.granules.size(), 1u);
      ASSERT_LT(fx.granules.back() - fx.granules[fx.granules.size() - 2], kFewSamples)
          << "the last page holds more than a few samples";
      break;
  }

  FormatGraph g;
  ASSERT_EQ(S_OK, g.builder->RenderFile(Wide(fx.ogg_path).c_str(), nullptr));
  ASSERT_TRUE(g.PlayToEnd());
  const std::vector<int16_t> pcm = g.Pcm();
  EXPECT_EQ(static_cast<int64_t>(pcm.size() / kChannels), frames) << "sample frames, against the final granule";
  // libavcodec's decoder and libvorbis round their floating point apart by a step now and then;
  // a sample out of place would differ by far more (the signal is noise).
  const size_t common = std::min(pcm.size(), fx.reference.size());
  size_t off = 0, first_off = common;
  for (size_t i = 0; i < common; ++i) {
    if (std::abs(pcm[i] - fx.reference[i]) > 2) {
      ++off;
      if (first_off == common) first_off = i;
    }
  }
  EXPECT_EQ(off, 0u) << "samples unlike the reference decoder's, the first at frame " << first_off / kChannels;
}

INSTANTIATE_TEST_SUITE_P(Table, VorbisEnd, ::testing::ValuesIn(kEnds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvik::test
