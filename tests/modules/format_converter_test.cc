// The converter's core: output format, length and level measured for a table of conversions, the
// mixing matrices of both modes, and the formats it refuses.
#include "format_converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "orvik/test/wave_fixture.h"

namespace orvik::modules {
namespace {

// One row of the conversion table. The recipe says which tone to synthesise, the output format and
// mix settings go to Configure, and `gains` is indexed by output channel, so it needs an entry for
// each of them. A gain of 2.414 is 1 + 0.707 + 0.707: the same tone arrives from three channels in
// phase, so the levels simply add.
struct ConversionCase {
  const char* name;
  test::WaveRecipe in;
  OutputFormat out;
  MixSettings mix;
  std::vector<double> gains;  // each output channel's level relative to the (same) input tone
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in a
// failure instead of dumping the struct's bytes.
void PrintTo(const ConversionCase& c, std::ostream* os) {
  *os << c.name;
}

// A level of 0.2 leaves room for the folds: the largest gain in the table, 2.414, brings the peak
// to about 0.483, so no row can clip and falsify the measured level.
test::WaveRecipe Recipe(uint32_t rate, uint16_t channels, uint16_t bits, bool is_float = false) {
  test::WaveRecipe s;
  s.sample_rate = rate;
  s.channels = channels;
  s.bits = bits;
  s.is_float = is_float;
  s.frequency = 997.0;
  s.level = 0.2;
  s.frames = rate;  // one second
  return s;
}

// The output triple is bits, rate, channels; the mix triple is mode, centre level, surround level.
// Names become test name suffixes, so they must be unique and hold only letters, digits and
// underscores.
const ConversionCase kConversions[] = {
    // 5.1 to stereo: left = FL + 0.707 FC + 0.707 BL, LFE left out.
    {"S24_96k_6ch_To_S16_44k_Stereo_Fold", Recipe(96000, 6, 24), {16, 44100, 2}, {2, 0.707, 0.707}, {2.414, 2.414}},
    {"U8_22k_Mono_To_S32_44k_Stereo", Recipe(22050, 1, 8), {32, 44100, 2}, {0, 0.707, 0.707}, {1.0, 1.0}},
    {"F32_48k_Stereo_To_S24_192k", Recipe(48000, 2, 32, true), {24, 192000, 2}, {0, 0.707, 0.707}, {1.0, 1.0}},
    {"S16_44k_Stereo_To_S24_48k", Recipe(44100, 2, 16), {24, 48000, 2}, {0, 0.707, 0.707}, {1.0, 1.0}},
    {"S32_8k_Mono_To_U8_8k", Recipe(8000, 1, 32), {8, 8000, 1}, {0, 0.707, 0.707}, {1.0}},
    {"F64_44k_Stereo_To_S16_Mono", Recipe(44100, 2, 64, true), {16, 44100, 1}, {0, 0.707, 0.707}, {1.0}},
    // 7.1 with other levels: left = FL + 0.5 FC + 0.25 BL + 0.25 SL.
    {"S16_48k_8ch_To_S16_Stereo_Levels", Recipe(48000, 8, 16), {16, 48000, 2}, {2, 0.5, 0.25}, {2.0, 2.0}},
    // Mode 0 keeps the front pair only.
    {"S16_48k_6ch_To_Stereo_Map", Recipe(48000, 6, 16), {16, 48000, 2}, {0, 0.707, 0.707}, {1.0, 1.0}},
    // Mode 0 upward: the extra channels are silent.
    {"S16_44k_Stereo_To_6ch_Map", Recipe(44100, 2, 16), {16, 44100, 6}, {0, 0.707, 0.707}, {1, 1, 0, 0, 0, 0}},
};

class ConversionTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ConversionTest, OutputHasTheFormatLengthAndLevelAsked) {
  const ConversionCase& c = GetParam();
  std::vector<uint8_t> in = test::MakeToneSamples(c.in);
  // The last field is the size of one frame in bytes, for example 6 × 24 / 8 = 18 for the 24-bit
  // 5.1 row.
  media::WaveLayout layout{c.in.is_float, c.in.channels, c.in.sample_rate, c.in.bits,
                           static_cast<WORD>(c.in.channels * c.in.bits / 8)};
  FormatConverter conv;
  ASSERT_EQ(S_OK, conv.Configure(layout, 0, c.out, c.mix));
  std::vector<uint8_t> out;
  // Odd-sized pieces, some cutting frames in two, as a streaming upstream may hand them over.
  size_t pos = 0, piece = 997;
  // The first piece is 997 × 7 + 1 = 6980 bytes, which is 387 frames of 18 bytes and 14 bytes
  // over. The converter has to keep such a remainder and join it to the next piece, because `pos`
  // moves on by the full count and the bytes are not offered again.
  while (pos < in.size()) {
    size_t n = std::min(piece * 7 + 1, in.size() - pos);
    ASSERT_EQ(S_OK, conv.Convert(in.data() + pos, n, &out));
    pos += n;
    piece = piece * 3 % 4093 + 1;
  }
  // The resampler may still hold input back after the last piece; draining brings it out, so that
  // the length check below sees the whole second.
  ASSERT_EQ(S_OK, conv.Drain(&out));

  const size_t out_block = static_cast<size_t>(c.out.channels * c.out.bits / 8);
  ASSERT_EQ(0u, out.size() % out_block);
  // Length scales with the rate ratio: 96000 frames at 96 kHz become 96000 × 44100 / 96000 =
  // 44100. Two frames of slack cover rounding in the resampler.
  const double expected_frames = static_cast<double>(c.in.frames) * c.out.rate / c.in.sample_rate;
  EXPECT_NEAR(expected_frames, static_cast<double>(out.size() / out_block), 2.0);

  // Level of the middle half, away from the resampler's edges.
  const size_t frames = out.size() / out_block;
  // The division comes before the multiplication by the frame size, so both cuts fall on frame
  // boundaries. A cut inside a frame would mix up channels and bytes in the measurement.
  std::vector<uint8_t> middle(out.begin() + static_cast<long>(frames / 4 * out_block),
                              out.begin() + static_cast<long>(frames * 3 / 4 * out_block));
  // The RMS of a sine is its peak divided by √2, here 0.2 / 1.414 = 0.141.
  const double tone_rms = c.in.level / std::sqrt(2.0);
  for (int ch = 0; ch < c.out.channels; ++ch) {
    double rms = test::ChannelRms(middle, static_cast<uint16_t>(c.out.bits), false,
                                  static_cast<uint16_t>(c.out.channels), static_cast<uint16_t>(ch));
    // The margin is 1% of the tone plus a fixed 0.004. The fixed part is for coarse 8-bit output,
    // where one step is 1/128, and for channels whose gain is 0, where dither may leave a little
    // noise.
    EXPECT_NEAR(c.gains[ch] * tone_rms, rms, 0.01 * tone_rms + 0.004) << "channel " << ch;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ConversionTest, ::testing::ValuesIn(kConversions),
                         [](const auto& info) { return std::string(info.param.name); });

// The rates differ so that the resampler is really at work. Both runs get the same 4410 frames
// (0.1 s) and neither is drained, so history left over from the first would show up in the second
// as other samples or another length.
TEST(FormatConverterTest, ResetDropsTheResamplerHistory) {
  test::WaveRecipe s = Recipe(44100, 2, 16);
  std::vector<uint8_t> in = test::MakeToneSamples(s);
  media::WaveLayout layout{false, 2, 44100, 16, 4};
  FormatConverter conv;
  ASSERT_EQ(S_OK, conv.Configure(layout, 0, {16, 48000, 2}, {}));
  std::vector<uint8_t> first, second;
  ASSERT_EQ(S_OK, conv.Convert(in.data(), 4410 * 4, &first));
  // Configure is not called again, so the settings have to survive the reset; only the stream
  // state may go.
  conv.Reset();
  ASSERT_EQ(S_OK, conv.Convert(in.data(), 4410 * 4, &second));
  // Same input after a reset gives the same output, sample for sample (dither aside: within 2 LSB).
  ASSERT_EQ(first.size(), second.size());
  // Rebuilds little-endian 16-bit samples. The cast restores the sign: bytes FF FF give 65535,
  // which becomes -1.
  for (size_t i = 0; i + 1 < first.size(); i += 2) {
    int a = static_cast<int16_t>(first[i] | first[i + 1] << 8),
        b = static_cast<int16_t>(second[i] | second[i + 1] << 8);
    ASSERT_NEAR(a, b, 2) << "at byte " << i;
  }
}

// The matrix is stored row by row, with output channels × input channels entries: six in and two
// out make twelve, the first six feeding the left output. A mask of 0 gives no speaker positions,
// so the mix has to go by the channel count alone.
struct MatrixCase {
  const char* name;
  int in;
  DWORD mask;
  int out;
  MixSettings mix;
  std::vector<double> matrix;  // row per output channel
};

void PrintTo(const MatrixCase& c, std::ostream* os) {
  *os << c.name;
}

// In the quad row, left is FL + 0.5 BL and right is FR + 0.5 BR; mono is half their sum, hence
// 0.5, 0.5, 0.25, 0.25. The centre level does not appear, as quad has no centre channel.
const MatrixCase kMatrices[] = {
    {"Surround51Fold", 6, 0, 2, {2, 0.707, 0.5}, {1, 0, 0.707, 0, 0.5, 0, /**/ 0, 1, 0.707, 0, 0, 0.5}},
    // Side channels of a mask-given 5.1 fold with level 2 like back channels.
    {"SideSurroundMask",
     6,
     0x1 | 0x2 | 0x4 | 0x8 | 0x200 | 0x400,
     2,
     {2, 0.6, 0.4},
     {1, 0, 0.6, 0, 0.4, 0, /**/ 0, 1, 0.6, 0, 0, 0.4}},
    {"QuadFoldToMono", 4, 0, 1, {2, 0.707, 0.5}, {0.5, 0.5, 0.25, 0.25}},
    {"StereoToMonoAverages", 2, 0, 1, {0, 0.707, 0.707}, {0.5, 0.5}},
    {"MonoFeedsEveryChannel", 1, 0, 3, {0, 0.707, 0.707}, {1, 1, 1}},
    // Mode 2 towards three or more channels does not fold.
    {"FoldModeToThreeChannelsMaps",
     6,
     0,
     3,
     {2, 0.707, 0.707},
     {1, 0, 0, 0, 0, 0, /**/ 0, 1, 0, 0, 0, 0, /**/ 0, 0, 1, 0, 0, 0}},
};

class MixMatrixTest : public ::testing::TestWithParam<MatrixCase> {};

// The size is asserted first, since the loop indexes both vectors with the same counter. The tiny
// tolerance means that levels must reach the matrix as given, without rounding to a coarser type.
TEST_P(MixMatrixTest, MatchesTheDocumentedMix) {
  const MatrixCase& c = GetParam();
  std::vector<double> m = BuildMixMatrix(c.in, c.mask, c.out, c.mix);
  ASSERT_EQ(c.matrix.size(), m.size());
  for (size_t i = 0; i < m.size(); ++i) EXPECT_NEAR(c.matrix[i], m[i], 1e-12) << "entry " << i;
}

INSTANTIATE_TEST_SUITE_P(Table, MixMatrixTest, ::testing::ValuesIn(kMatrices),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FormatConverterTest, RefusesWhatItCannotProduce) {
  struct Bad {
    LONG bits, rate, channels;
  };
  // 7999 and 192001 lie one step outside the accepted rates, and 0 and 9 one step outside the
  // channel counts. The INT32 extremes must be turned down before they enter a product such as
  // rate × frame size, which would overflow.
  const Bad bad[] = {{12, 44100, 2},  {0, 0, 0},          {16, 7999, 2},   {16, 192001, 2},
                     {16, 44100, 0},  {16, 44100, 9},     {-16, 44100, 2}, {64, 44100, 2},
                     {16, -44100, 2}, {16, INT32_MAX, 2}, {16, 44100, -1}, {INT32_MIN, 44100, 2}};
  for (const Bad& b : bad) {
    EXPECT_EQ(E_INVALIDARG, ValidateOutputFormat(b.bits, b.rate, b.channels))
        << b.bits << "/" << b.rate << "/" << b.channels;
  }
  // The smallest and largest accepted values, to show that the limits themselves are included.
  EXPECT_EQ(S_OK, ValidateOutputFormat(8, 8000, 1));
  EXPECT_EQ(S_OK, ValidateOutputFormat(32, 192000, 8));

  // Every ordered comparison with NaN is false, so a check of the form "below the minimum or above
  // the maximum" would let it through. The row for it keeps the range check written the other way
  // round.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(E_INVALIDARG, ValidateMix(1, 0.7, 0.7));
  EXPECT_EQ(E_INVALIDARG, ValidateMix(-1, 0.7, 0.7));
  EXPECT_EQ(E_INVALIDARG, ValidateMix(2, nan, 0.7));
  EXPECT_EQ(E_INVALIDARG, ValidateMix(2, 0.7, -0.1));
  EXPECT_EQ(E_INVALIDARG, ValidateMix(2, 4.5, 0.7));

  // Configure has to check the input side as well. The nine-channel layout has a consistent frame
  // size (9 × 2 = 18), so its channel count is the only thing wrong with it. After both refusals
  // the converter must still report that it is not configured.
  FormatConverter conv;
  media::WaveLayout twelve{false, 2, 44100, 12, 4};
  EXPECT_TRUE(FAILED(conv.Configure(twelve, 0, {16, 44100, 2}, {})));
  media::WaveLayout nine_channels{false, 9, 44100, 16, 18};
  EXPECT_TRUE(FAILED(conv.Configure(nine_channels, 0, {16, 44100, 2}, {})));
  EXPECT_FALSE(conv.configured());
}

}  // namespace
}  // namespace orvik::modules
