// Integer PCM in AIFF and AU files goes through the generic parser at its own depth and unchanged:
// the renderer gets the file's own samples as wave PCM (little-endian, 8 bits unsigned), whole, and
// a play range cuts them to the sample. The files are written here, byte by byte.
#include <chrono>
#include <cmath>
#include <cstring>

#include "format_graph.h"
#include "orvik/platform/media/filters/format_ids.h"
#include "orvik/test/watchdog.h"

namespace orvik::test {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kRate = 44100;
constexpr uint32_t kFrames = kRate / 2;

void PutBe(std::vector<uint8_t>* out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A whole sample rate as the 80-bit extended float of AIFF's COMM chunk.
void PutExtendedRate(std::vector<uint8_t>* out, uint32_t rate) {
  int exponent = 31;
  while (!(rate & (1u << exponent))) --exponent;
  PutBe(out, 16383 + exponent, 2);
  PutBe(out, static_cast<uint64_t>(rate) << (63 - exponent), 8);
}

struct PcmFile {
  const char* name;
  bool aiff;  // else AU
  uint16_t bits;
  uint16_t channels;
};

void PrintTo(const PcmFile& c, std::ostream* os) {
  *os << c.name;
}

// Big-endian signed samples of every bit pattern, pseudo-random.
std::vector<uint8_t> BigEndianSamples(const PcmFile& c) {
  std::vector<uint8_t> out(size_t{kFrames} * c.channels * c.bits / 8);
  uint32_t state = 0x1234567u * c.bits + c.channels;
  for (uint8_t& b : out) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(state >> 24);
  }
  return out;
}

std::vector<uint8_t> FileBytes(const PcmFile& c, const std::vector<uint8_t>& samples) {
  std::vector<uint8_t> f;
  if (c.aiff) {
    f = {'F', 'O', 'R', 'M'};
    PutBe(&f, 4 + 26 + 16 + samples.size(), 4);
    f.insert(f.end(), {'A', 'I', 'F', 'F', 'C', 'O', 'M', 'M'});
    PutBe(&f, 18, 4);
    PutBe(&f, c.channels, 2);
    PutBe(&f, kFrames, 4);
    PutBe(&f, c.bits, 2);
    PutExtendedRate(&f, kRate);
    f.insert(f.end(), {'S', 'S', 'N', 'D'});
    PutBe(&f, 8 + samples.size(), 4);
    PutBe(&f, 0, 8);  // offset and block size
  } else {
    f = {'.', 's', 'n', 'd'};
    PutBe(&f, 24, 4);
    PutBe(&f, samples.size(), 4);
    PutBe(&f, c.bits / 8 + 1, 4);  // 2: 8-bit linear, 3: 16, 4: 24, 5: 32
    PutBe(&f, kRate, 4);
    PutBe(&f, c.channels, 4);
  }
  f.insert(f.end(), samples.begin(), samples.end());
  return f;
}

// The samples as wave PCM holds them.
std::vector<uint8_t> AsWavePcm(const PcmFile& c, const std::vector<uint8_t>& big_endian) {
  std::vector<uint8_t> out(big_endian.size());
  const size_t width = c.bits / 8;
  for (size_t at = 0; at < out.size(); at += width) {
    for (size_t i = 0; i < width; ++i) out[at + i] = big_endian[at + width - 1 - i];
    if (width == 1) out[at] ^= 0x80;
  }
  return out;
}

class PcmContainers : public ::testing::TestWithParam<PcmFile> {
 protected:
  // Renders the file into the capture renderer; its connected format has the file's depth.
  void Render(FormatGraph* g, std::vector<uint8_t>* expected) {
    const PcmFile& c = GetParam();
    const std::vector<uint8_t> samples = BigEndianSamples(c);
    const std::string path = FixturePath(std::string("pcm_") + c.name + (c.aiff ? ".aiff" : ".au"));
    ASSERT_TRUE(WriteBytes(path, FileBytes(c, samples)));
    *expected = AsWavePcm(c, samples);
    ASSERT_EQ(S_OK, g->builder->RenderFile(Wide(path).c_str(), nullptr));
    EXPECT_TRUE(g->Has(media::CLSID_OrvikGenericParser));
    const media::MediaType mt = g->capture->ConnectedType();
    const WAVEFORMATEX* wfx = mt.WaveFormat();
    ASSERT_NE(wfx, nullptr);
    EXPECT_EQ(wfx->wBitsPerSample, c.bits);
    EXPECT_EQ(wfx->nChannels, c.channels);
    EXPECT_EQ(wfx->nSamplesPerSec, kRate);
  }
  Watchdog dog_{60s, "PcmContainers"};
};

TEST_P(PcmContainers, PlayTheFilesOwnSamplesUnchanged) {
  FormatGraph g;
  std::vector<uint8_t> expected;
  ASSERT_NO_FATAL_FAILURE(Render(&g, &expected));
  ASSERT_TRUE(g.PlayToEnd());
  const std::vector<uint8_t> got = g.capture->Bytes();
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected) << "samples changed";
}

TEST_P(PcmContainers, ARangeIsCutToTheSample) {
  const PcmFile& c = GetParam();
  FormatGraph g;
  std::vector<uint8_t> expected;
  ASSERT_NO_FATAL_FAILURE(Render(&g, &expected));
  // From sample 4410 to sample 13230 (0.1 s to 0.3 s).
  LONGLONG start = 1000000, stop = 3000000;
  ASSERT_EQ(S_OK,
            g.seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning));
  ASSERT_TRUE(g.PlayToEnd());
  const size_t block = size_t{c.channels} * c.bits / 8;
  const std::vector<uint8_t> got = g.capture->Bytes();
  const std::vector<uint8_t> slice(expected.begin() + 4410 * block, expected.begin() + 13230 * block);
  ASSERT_EQ(got.size() / block, slice.size() / block) << "frames";
  EXPECT_TRUE(got == slice) << "not the range's samples";
}

INSTANTIATE_TEST_SUITE_P(Files, PcmContainers,
                         ::testing::Values(PcmFile{"aiff_s8_mono", true, 8, 1}, PcmFile{"aiff_s24_stereo", true, 24, 2},
                                           PcmFile{"aiff_s32_mono", true, 32, 1}, PcmFile{"au_s8_stereo", false, 8, 2},
                                           PcmFile{"au_s16_stereo", false, 16, 2},
                                           PcmFile{"au_s24_mono", false, 24, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvik::test
