// The converter leaves samples alone where nothing is asked to change: the same integer format,
// rate and channels pass through byte for byte, and dither is added only where the word gets
// shorter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "format_converter.h"

namespace orvik::modules {
namespace {

// Bytes of a full-scale pseudo-random signal: every bit of every sample in use.
std::vector<uint8_t> NoiseBytes(size_t count) {
  std::vector<uint8_t> bytes(count);
  uint32_t state = 0x12345678u;
  for (uint8_t& b : bytes) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(state >> 24);
  }
  return bytes;
}

// Runs `in` through a converter in odd-sized pieces (some cutting frames in two) and drains it.
std::vector<uint8_t> ConvertInPieces(const media::WaveLayout& layout, const OutputFormat& out,
                                     const std::vector<uint8_t>& in) {
  FormatConverter conv;
  EXPECT_EQ(S_OK, conv.Configure(layout, 0, out, {}));
  std::vector<uint8_t> result;
  size_t pos = 0, piece = 61;
  while (pos < in.size()) {
    const size_t n = std::min(piece * 13 + 1, in.size() - pos);
    EXPECT_EQ(S_OK, conv.Convert(in.data() + pos, n, &result));
    pos += n;
    piece = piece * 7 % 1021 + 1;
  }
  EXPECT_EQ(S_OK, conv.Drain(&result));
  return result;
}

struct SameFormatCase {
  const char* name;
  WORD bits;
  WORD channels;
  DWORD rate;
};

void PrintTo(const SameFormatCase& c, std::ostream* os) {
  *os << c.name;
}

const SameFormatCase kSameFormats[] = {
    {"U8_Stereo", 8, 2, 44100},       {"U8_Mono_8k", 8, 1, 8000},   {"S16_Stereo", 16, 2, 44100},
    {"S24_Stereo_96k", 24, 2, 96000}, {"S32_Stereo", 32, 2, 48000}, {"S32_6ch", 32, 6, 44100},
};

class SameFormatTest : public ::testing::TestWithParam<SameFormatCase> {};

TEST_P(SameFormatTest, SamplesPassThroughByteForByte) {
  const SameFormatCase& c = GetParam();
  const WORD block = static_cast<WORD>(c.channels * c.bits / 8);
  const media::WaveLayout layout{false, c.channels, c.rate, c.bits, block};
  const std::vector<uint8_t> in = NoiseBytes(static_cast<size_t>(c.rate / 4) * block);
  const std::vector<uint8_t> out = ConvertInPieces(layout, {c.bits, static_cast<LONG>(c.rate), c.channels}, in);
  ASSERT_EQ(in.size(), out.size());
  const auto diff = std::mismatch(in.begin(), in.end(), out.begin());
  EXPECT_TRUE(diff.first == in.end()) << "first changed byte at " << (diff.first - in.begin()) << " of " << in.size();
}

INSTANTIATE_TEST_SUITE_P(Table, SameFormatTest, ::testing::ValuesIn(kSameFormats),
                         [](const auto& info) { return std::string(info.param.name); });

// Digital silence shows any dither: it stays exact silence unless noise is added.
struct DitherCase {
  const char* name;
  WORD in_bits;
  DWORD in_rate;
  OutputFormat out;
  bool dithered;
};

void PrintTo(const DitherCase& c, std::ostream* os) {
  *os << c.name;
}

const DitherCase kDither[] = {
    // The rate changes, the depth does not: nothing to dither.
    {"U8_22k_To_U8_44k", 8, 22050, {8, 44100, 2}, false},
    {"S16_44k_To_S16_48k", 16, 44100, {16, 48000, 2}, false},
    // The depth goes down: dithered.
    {"S16_To_U8", 16, 44100, {8, 44100, 2}, true},
    {"S24_To_S16", 24, 44100, {16, 44100, 2}, true},
};

class DitherTest : public ::testing::TestWithParam<DitherCase> {};

TEST_P(DitherTest, DitherOnlyWhereTheDepthGoesDown) {
  const DitherCase& c = GetParam();
  const WORD block = static_cast<WORD>(2 * c.in_bits / 8);
  const media::WaveLayout layout{false, 2, c.in_rate, c.in_bits, block};
  // Silence: 0x80 for unsigned 8-bit samples, zero for the rest.
  const std::vector<uint8_t> in(static_cast<size_t>(c.in_rate / 4) * block, c.in_bits == 8 ? 0x80 : 0);
  const std::vector<uint8_t> out = ConvertInPieces(layout, c.out, in);
  ASSERT_FALSE(out.empty());
  size_t changed = 0;
  const size_t bytes_per_sample = static_cast<size_t>(c.out.bits / 8);
  for (size_t i = 0; i < out.size(); i += bytes_per_sample) {
    const bool silent = c.out.bits == 8 ? out[i] == 0x80
                                        : std::all_of(out.begin() + i, out.begin() + i + bytes_per_sample,
                                                      [](uint8_t b) { return b == 0; });
    changed += silent ? 0 : 1;
  }
  if (c.dithered) {
    EXPECT_GT(changed, 0u) << "no dither where the depth went down";
  } else {
    EXPECT_EQ(0u, changed) << "silence changed in " << changed << " of " << out.size() / bytes_per_sample << " samples";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DitherTest, ::testing::ValuesIn(kDither),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvik::modules
