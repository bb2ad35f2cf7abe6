/*
 * Runs small PCM buffers through GainProcessor and checks what comes back, sample by sample or
 * byte by byte. The parameterised tests write samples with PutSample, call Process, which works in
 * place, and read the result with SampleAt as a fraction of full scale. Volume and balance are in
 * hundredths of a decibel, so -600 means -6 dB. Every test builds its own processor, so no gain
 * carries over.
 */
#include "orvik/platform/audio/pcm_gain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "audio_test_util.h"

namespace orvik::audio {
namespace {

using testing::PutSample;
using testing::SampleAt;

constexpr PcmFormat kFloatStereo{48000, 2, 32, true};

struct GainCase {
  const char* name;
  LONG volume;
  LONG balance;
  uint16_t channels;
  // Must hold one entry per channel, since the test indexes it by channel number. An entry of 0.0
  // also switches the test from a tolerance to an exact comparison.
  std::vector<double> expected;  // amplitude factor per channel
};

class AudioGainLevelTest : public ::testing::TestWithParam<GainCase> {};

TEST_P(AudioGainLevelTest, ScalesEachChannelByVolumeAndBalance) {
  const GainCase& tc = GetParam();
  const PcmFormat fmt{48000, tc.channels, 32, true};
  std::vector<uint8_t> data(4 * fmt.BytesPerFrame());
  for (size_t f = 0; f < 4; ++f)
    for (unsigned c = 0; c < tc.channels; ++c) PutSample(fmt, data.data(), f, c, f % 2 ? -0.8 : 0.8);

  GainProcessor gain;
  ASSERT_EQ(gain.SetVolume(tc.volume), S_OK);
  ASSERT_EQ(gain.SetBalance(tc.balance), S_OK);
  ASSERT_EQ(gain.Process(fmt, data.data(), 4), S_OK);

  for (size_t f = 0; f < 4; ++f) {
    for (unsigned c = 0; c < tc.channels; ++c) {
      const double in = f % 2 ? -0.8 : 0.8;
      const double out = SampleAt(fmt, data.data(), f, c);
      if (tc.expected[c] == 0.0) {
        EXPECT_EQ(out, 0.0) << "frame " << f << " channel " << c;
      } else {
        EXPECT_NEAR(out / in, tc.expected[c], 0.001) << "frame " << f << " channel " << c;
      }
    }
  }
}

// Apart from the zeros, each factor is 10^(h / 2000) for h hundredths of a decibel. A negative
// balance lowers channel 1 and a positive one channel 0. With volume -600 and balance 2000 the
// right gets 10^-0.3 = 0.501 and the left 0.501 * 0.1 = 0.0501. Mono skips balance, and with six
// channels only the first two take part.
INSTANTIATE_TEST_SUITE_P(
    Levels, AudioGainLevelTest,
    ::testing::Values(GainCase{"MinusSixDb", -600, 0, 2, {0.501, 0.501}}, GainCase{"MinusTwentyDb", -2000, 0, 1, {0.1}},
                      GainCase{"SilenceIsExactZero", -10000, 0, 2, {0.0, 0.0}},
                      GainCase{"BalanceLeftAttenuatesRight", 0, -1000, 2, {1.0, 0.3162}},
                      GainCase{"BalanceRightAttenuatesLeft", 0, 1000, 2, {0.3162, 1.0}},
                      GainCase{"BalanceFullLeftSilencesRight", 0, -10000, 2, {1.0, 0.0}},
                      GainCase{"BalanceFullRightSilencesLeft", 0, 10000, 2, {0.0, 1.0}},
                      GainCase{"VolumeAndBalanceMultiply", -600, 2000, 2, {0.0501, 0.501}},
                      GainCase{"BalanceIgnoredForMono", -600, -5000, 1, {0.501}},
                      GainCase{"BalanceOnlyOnFrontPairOfSurround", 0, -2000, 6, {1.0, 0.1, 1.0, 1.0, 1.0, 1.0}}),
    [](const auto& info) { return std::string(info.param.name); });

// At -9999 the formula gives 10^-4.9995, about 1.00115e-5. One step further it would give 1e-5,
// but the bottom of the range counts as true silence, so 0.0 is compared exactly.
TEST(AudioAmplitudeFromHundredthsDbTest, KnownPoints) {
  EXPECT_EQ(AmplitudeFromHundredthsDb(0), 1.0);
  EXPECT_NEAR(AmplitudeFromHundredthsDb(-600), 0.50119, 1e-5);
  EXPECT_NEAR(AmplitudeFromHundredthsDb(-9999), 1.00115e-5, 1e-9);
  EXPECT_EQ(AmplitudeFromHundredthsDb(-10000), 0.0);
}

struct FormatCase {
  const char* name;
  PcmFormat format;
  double tolerance;  // a little over one LSB at the value used
};

class AudioGainFormatTest : public ::testing::TestWithParam<FormatCase> {};

// Each sample type halves correctly at -6 dB, for positive and negative samples on both channels:
// catches a wrong offset for unsigned 8-bit, lost sign extension for packed 24-bit, and samples
// stepped with the wrong width.
TEST_P(AudioGainFormatTest, MinusSixDbOnEverySampleType) {
  const PcmFormat fmt = GetParam().format;
  const std::vector<double> values = {0.75, -0.75, 0.3, -0.999, 0.0, 0.5};
  const size_t frames = values.size();
  std::vector<uint8_t> data(frames * fmt.BytesPerFrame());
  for (size_t f = 0; f < frames; ++f)
    for (unsigned c = 0; c < fmt.channels; ++c) PutSample(fmt, data.data(), f, c, values[f]);
  std::vector<double> before(frames);
  // The reference is read back after storing, so rounding the input to the sample type is not
  // counted against the gain. Channel 0 is enough because every channel got the same value. For 8
  // bits, 0.75 is 96 steps of 1/128, and 96 * 0.50119 = 48.1 may come out as 48.
  for (size_t f = 0; f < frames; ++f) before[f] = SampleAt(fmt, data.data(), f, 0);

  GainProcessor gain;
  ASSERT_EQ(gain.SetVolume(-600), S_OK);
  ASSERT_EQ(gain.Process(fmt, data.data(), frames), S_OK);
  for (size_t f = 0; f < frames; ++f)
    for (unsigned c = 0; c < fmt.channels; ++c)
      EXPECT_NEAR(SampleAt(fmt, data.data(), f, c), before[f] * 0.50118723362727, GetParam().tolerance)
          << "frame " << f << " channel " << c;
}

INSTANTIATE_TEST_SUITE_P(SampleTypes, AudioGainFormatTest,
                         ::testing::Values(FormatCase{"U8", {8000, 2, 8, false}, 1.5 / 128},
                                           FormatCase{"S16", {44100, 2, 16, false}, 1.5 / 32768},
                                           FormatCase{"S24", {48000, 2, 24, false}, 1.5 / 8388608},
                                           FormatCase{"S32", {48000, 2, 32, false}, 1e-8},
                                           FormatCase{"F32", {48000, 2, 32, true}, 1e-6},
                                           FormatCase{"F64", {96000, 3, 64, true}, 1e-12}),
                         [](const auto& info) { return std::string(info.param.name); });

// The extremes of every integer type, at a gain just below one and with balance: no wrap-around,
// the sign and the magnitude stay where they belong.
TEST(AudioGainSaturationTest, ExtremeIntegerSamplesDoNotWrap) {
  struct Extreme {
    PcmFormat format;
    // Bytes are little-endian: for 16 bits 00 80 is -32768 and FF 7F is 32767. Eight-bit samples
    // are unsigned, so there 0x00 is the lowest and 0xFF the highest.
    std::vector<uint8_t> frame;  // two channels: most negative, most positive
  };
  const std::vector<Extreme> cases = {
      {{8000, 2, 8, false}, {0x00, 0xFF}},
      {{8000, 2, 16, false}, {0x00, 0x80, 0xFF, 0x7F}},
      {{8000, 2, 24, false}, {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F}},
      {{8000, 2, 32, false}, {0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x7F}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(ToString(tc.format));
    std::vector<uint8_t> data = tc.frame;
    GainProcessor gain;
    ASSERT_EQ(gain.SetVolume(-1), S_OK);  // gain 0.99988
    ASSERT_EQ(gain.SetBalance(1), S_OK);  // and the left a hair lower still
    ASSERT_EQ(gain.Process(tc.format, data.data(), 1), S_OK);
    // A wrapped or sign-flipped sample would land far from its own end of the range, so each
    // channel must stay within 0.01 of it.
    EXPECT_LT(SampleAt(tc.format, data.data(), 0, 0), -0.99);
    EXPECT_LE(SampleAt(tc.format, data.data(), 0, 0), SampleAt(tc.format, tc.frame.data(), 0, 0) * 0.99);
    EXPECT_GT(SampleAt(tc.format, data.data(), 0, 1), 0.99);
  }
}

TEST(AudioGainUnityTest, UnityLeavesEveryBitAlone) {
  // A float pattern that any arithmetic would change (a NaN payload and a denormal).
  std::vector<uint32_t> bits = {0x7FC12345u, 0x00000001u, 0xFF800000u, 0x3F800000u};
  // Compared as integers because a NaN never equals itself as a float. Four words make two stereo
  // frames.
  const std::vector<uint32_t> original = bits;
  GainProcessor gain;
  ASSERT_TRUE(gain.IsUnity());
  ASSERT_EQ(gain.Process(kFloatStereo, bits.data(), 2), S_OK);
  EXPECT_EQ(bits, original);

  // Back to unity after a change: still untouched.
  ASSERT_EQ(gain.SetVolume(-100), S_OK);
  ASSERT_EQ(gain.SetVolume(0), S_OK);
  ASSERT_EQ(gain.Process(kFloatStereo, bits.data(), 2), S_OK);
  EXPECT_EQ(bits, original);
}

// Unsigned 8-bit audio has its zero level at 0x80, so filling with zero bytes would give the full
// negative level instead of silence.
TEST(AudioGainUnityTest, SilenceOfUnsignedEightBitIsMidScale) {
  const PcmFormat fmt{8000, 1, 8, false};
  std::vector<uint8_t> data = {0x00, 0xFF, 0x10, 0x80};
  GainProcessor gain;
  ASSERT_EQ(gain.SetVolume(kVolumeSilent), S_OK);
  ASSERT_EQ(gain.Process(fmt, data.data(), data.size()), S_OK);
  EXPECT_EQ(data, std::vector<uint8_t>(4, 0x80));
}

TEST(AudioGainSettersTest, OutOfRangeValuesAreRefusedAndKeepTheOldValue) {
  GainProcessor gain;
  ASSERT_EQ(gain.SetVolume(-1234), S_OK);
  ASSERT_EQ(gain.SetBalance(567), S_OK);
  // Volume can only attenuate, from -10000 to 0, so 1 is already too high; balance accepts both
  // signs, so its first bad values are 10001 and -10001.
  for (LONG bad : {1, -10001, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max()}) {
    EXPECT_EQ(gain.SetVolume(bad), E_INVALIDARG) << bad;
  }
  for (LONG bad : {10001, -10001, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max()}) {
    EXPECT_EQ(gain.SetBalance(bad), E_INVALIDARG) << bad;
  }
  EXPECT_EQ(gain.Volume(), -1234);
  EXPECT_EQ(gain.Balance(), 567);
  for (LONG ok : {0, -10000}) EXPECT_EQ(gain.SetVolume(ok), S_OK) << ok;
  for (LONG ok : {-10000, 10000, 0}) EXPECT_EQ(gain.SetBalance(ok), S_OK) << ok;
}

TEST(AudioGainSettersTest, ProcessValidatesItsArguments) {
  GainProcessor gain;
  // With a gain other than one, a bad format that was processed anyway would change the 0x11
  // bytes, which the comparison after the loop would notice.
  ASSERT_EQ(gain.SetVolume(-600), S_OK);
  std::vector<uint8_t> data(64, 0x11);
  for (PcmFormat bad : {PcmFormat{44100, 2, 12, false}, PcmFormat{44100, 0, 16, false}, PcmFormat{44100, 2, 16, true},
                        PcmFormat{0, 2, 16, false}, PcmFormat{44100, kMaxChannels + 1, 16, false}}) {
    EXPECT_EQ(gain.Process(bad, data.data(), 1), E_INVALIDARG) << ToString(bad);
  }
  EXPECT_EQ(data, std::vector<uint8_t>(64, 0x11));
  EXPECT_EQ(gain.Process(kFloatStereo, nullptr, 1), E_POINTER);
  // With zero frames there is nothing to touch, so a null buffer is accepted.
  EXPECT_EQ(gain.Process(kFloatStereo, nullptr, 0), S_OK);
}

}  // namespace
}  // namespace orvik::audio
