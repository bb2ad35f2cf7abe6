/*
 * Feeds PCM through a TempoProcessor the way a streaming caller would: Configure fixes the format,
 * SetRate picks the speed, Process takes pieces and Drain fetches what is still held. Stretched
 * audio is judged by length, frequency and level, since a filter's exact bytes cannot be
 * predicted; at rate 1.0 the bytes must match. The tests before the last use the media library's
 * stage, and the last swaps in a fake factory whose static fields record how it was called and
 * have to be reset for each case.
 */
#include "orvik/platform/audio/pcm_tempo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "audio_test_util.h"
#include "orvik/platform/media/av_library.h"

namespace orvik::audio {
namespace {

using testing::Rms;
using testing::Tone;
using testing::ZeroCrossingHz;

constexpr PcmFormat kCdFormat{44100, 2, 16, false};

// Runs a whole stream through the processor in `chunk`-frame pieces and drains it.
std::vector<uint8_t> Stretch(TempoProcessor& tempo, const std::vector<uint8_t>& in, size_t chunk) {
  const size_t frame_bytes = tempo.Format().BytesPerFrame();
  const size_t frames = in.size() / frame_bytes;
  std::vector<uint8_t> all, piece;
  for (size_t f = 0; f < frames; f += chunk) {
    // The last piece is shorter when chunk does not divide the stream: 88200 frames in pieces of
    // 1000 end with one of 200.
    const size_t n = std::min(chunk, frames - f);
    // These are EXPECTs because gtest's fatal ASSERTs do not compile in a function that returns a
    // value. Process replaces what piece held, so each result is appended to all before the next
    // call.
    EXPECT_EQ(tempo.Process(in.data() + f * frame_bytes, n, &piece), S_OK);
    EXPECT_EQ(piece.size() % frame_bytes, 0u);
    all.insert(all.end(), piece.begin(), piece.end());
  }
  // The filter still holds input at this point; without the drain the stream's tail would be
  // missing and the length checks would come up short.
  EXPECT_EQ(tempo.Drain(&piece), S_OK);
  all.insert(all.end(), piece.begin(), piece.end());
  return all;
}

class AudioTempoRateTest : public ::testing::TestWithParam<double> {};

// The duration changes by 1/rate while a 1 kHz tone stays at 1 kHz, including the rates that need
// two filter stages.
TEST_P(AudioTempoRateTest, KeepsPitchAndScalesDuration) {
  // Rates 0.5 and 2.0 come first in the list, and 0.25 and 4.0 sit at the ends of the accepted
  // range.
  const double rate = GetParam();
  TempoProcessor tempo(media::CreateTempoStage);
  ASSERT_EQ(tempo.Configure(kCdFormat), S_OK);
  ASSERT_EQ(tempo.SetRate(rate), S_OK);
  const auto in = Tone(kCdFormat, 1000.0, 2.0);
  const auto out = Stretch(tempo, in, 1000);

  const size_t in_frames = in.size() / kCdFormat.BytesPerFrame();
  const size_t out_frames = out.size() / kCdFormat.BytesPerFrame();
  // Two seconds at 44100 Hz are 88200 frames, so rate 0.5 must give 176400 frames, give or take 3
  // percent (5292).
  EXPECT_NEAR(static_cast<double>(out_frames), in_frames / rate, 0.03 * in_frames / rate);

  // Measured away from the start and the end, where the filter fades in and out.
  const size_t begin = out_frames / 5, end = out_frames - out_frames / 5;
  for (unsigned c = 0; c < 2; ++c) {
    EXPECT_NEAR(ZeroCrossingHz(kCdFormat, out, c, begin, end), 1000.0, 20.0) << "channel " << c;
    // A sine with a peak of 0.5 has an RMS of 0.5 / sqrt(2), about 0.354, so a wrong gain shows up
    // here even when the pitch is right.
    EXPECT_NEAR(Rms(kCdFormat, out, c, begin, end), 0.5 / std::sqrt(2.0), 0.1) << "channel " << c;
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, AudioTempoRateTest, ::testing::Values(0.5, 2.0, 0.25, 4.0, 0.8, 1.5),
                         [](const auto& info) { return "Rate" + std::to_string(int(info.param * 100)); });

struct TempoFormatCase {
  const char* name;
  PcmFormat format;
};

class AudioTempoFormatTest : public ::testing::TestWithParam<TempoFormatCase> {};

// Output comes back in the input's format: a wrong width, a lost 24-bit sign or an unsigned
// offset shows up as a wrong level or frequency.
TEST_P(AudioTempoFormatTest, OutputKeepsTheInputFormat) {
  const PcmFormat fmt = GetParam().format;
  TempoProcessor tempo(media::CreateTempoStage);
  ASSERT_EQ(tempo.Configure(fmt), S_OK);
  ASSERT_EQ(tempo.SetRate(1.5), S_OK);
  const auto in = Tone(fmt, 1000.0, 1.0);
  const auto out = Stretch(tempo, in, 4096);
  ASSERT_EQ(out.size() % fmt.BytesPerFrame(), 0u);
  const size_t out_frames = out.size() / fmt.BytesPerFrame();
  // The input lasts one second, so its frame count equals the sample rate: 48000 / 1.5 is 32000
  // frames, give or take 960.
  EXPECT_NEAR(static_cast<double>(out_frames), fmt.sample_rate / 1.5, 0.03 * fmt.sample_rate / 1.5);
  const size_t begin = out_frames / 5, end = out_frames - out_frames / 5;
  for (unsigned c = 0; c < fmt.channels; ++c) {
    EXPECT_NEAR(ZeroCrossingHz(fmt, out, c, begin, end), 1000.0, 20.0) << "channel " << c;
    EXPECT_NEAR(Rms(fmt, out, c, begin, end), 0.5 / std::sqrt(2.0), 0.1) << "channel " << c;
  }
}

INSTANTIATE_TEST_SUITE_P(SampleTypes, AudioTempoFormatTest,
                         ::testing::Values(TempoFormatCase{"U8Mono", {22050, 1, 8, false}},
                                           TempoFormatCase{"S24Stereo", {48000, 2, 24, false}},
                                           TempoFormatCase{"S32Stereo", {48000, 2, 32, false}},
                                           TempoFormatCase{"F32Surround", {48000, 6, 32, true}},
                                           TempoFormatCase{"F64Mono", {32000, 1, 64, true}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AudioTempoBypassTest, RateOneIsABitExactCopy) {
  // SetRate is not called in this test, so it also fixes 1.0 as the rate a new processor starts
  // with.
  TempoProcessor tempo(media::CreateTempoStage);
  ASSERT_EQ(tempo.Configure(kCdFormat), S_OK);
  // The fixed seed makes a failure repeatable. Random bytes cover extreme sample values too, where
  // a conversion and back would be likely to change something.
  std::mt19937 rng(7);
  std::vector<uint8_t> in(4000 * kCdFormat.BytesPerFrame());
  for (auto& b : in) b = static_cast<uint8_t>(rng());
  std::vector<uint8_t> out;
  ASSERT_EQ(tempo.Process(in.data(), 4000, &out), S_OK);
  EXPECT_EQ(out, in);
  // A copy holds nothing back, so Drain must also empty the vector left over from Process.
  ASSERT_EQ(tempo.Drain(&out), S_OK);
  EXPECT_TRUE(out.empty());
}

// Coming back to 1.0 mid-stream: what the filter held at the old rate comes out first, then the
// input is copied exactly.
TEST(AudioTempoBypassTest, ReturningToRateOneFlushesTheFilterThenCopies) {
  TempoProcessor tempo(media::CreateTempoStage);
  ASSERT_EQ(tempo.Configure(kCdFormat), S_OK);
  ASSERT_EQ(tempo.SetRate(2.0), S_OK);
  const auto tone = Tone(kCdFormat, 440.0, 0.5);
  const size_t frames = tone.size() / kCdFormat.BytesPerFrame();
  std::vector<uint8_t> first, second;
  ASSERT_EQ(tempo.Process(tone.data(), frames, &first), S_OK);
  // Changing the rate hands out no audio by itself; what the old chain still holds arrives at the
  // front of the next Process result.
  ASSERT_EQ(tempo.SetRate(1.0), S_OK);
  ASSERT_EQ(tempo.Process(tone.data(), frames, &second), S_OK);

  ASSERT_GE(second.size(), tone.size());
  // Second is the held tail followed by the copied tone, so whatever exceeds the tone's size is
  // the tail.
  const size_t held = second.size() - tone.size();
  // The first result and the tail together are the whole stream at double speed: 22050 frames in,
  // about 11025 out, with a margin of 1102.
  EXPECT_NEAR(static_cast<double>(first.size() + held) / kCdFormat.BytesPerFrame(), frames / 2.0, 0.05 * frames);
  EXPECT_TRUE(std::equal(tone.begin(), tone.end(), second.begin() + static_cast<std::ptrdiff_t>(held)));
}

TEST(AudioTempoSetRateTest, RefusesRatesOutsideTheRange) {
  TempoProcessor tempo(media::CreateTempoStage);
  // A rate other than the default is set first, so the check after the loop can tell a kept rate
  // from one that was reset. It also shows that SetRate works before Configure.
  ASSERT_EQ(tempo.SetRate(1.25), S_OK);
  // NaN needs its own entry because it compares false with everything: a check for "below the
  // minimum or above the maximum" would let it through.
  for (double bad : {0.0, -1.0, 0.2499, 4.0001, 10.0, std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(tempo.SetRate(bad), E_INVALIDARG) << bad;
  }
  EXPECT_EQ(tempo.Rate(), 1.25);
  // Both limits are inclusive.
  EXPECT_EQ(tempo.SetRate(kMinTempoRate), S_OK);
  EXPECT_EQ(tempo.SetRate(kMaxTempoRate), S_OK);
}

TEST(AudioTempoStateTest, CallsOutOfOrderOrWithBadArgumentsFail) {
  TempoProcessor tempo(media::CreateTempoStage);
  // The vector starts with junk so that the emptiness check proves the failing call cleared it.
  std::vector<uint8_t> out = {1, 2, 3};
  uint8_t frame[4] = {};
  EXPECT_EQ(tempo.Process(frame, 1, &out), E_UNEXPECTED);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(tempo.Drain(&out), E_UNEXPECTED);
  // A refused format does not spoil the processor, as the Configure that follows must succeed.
  EXPECT_EQ(tempo.Configure(PcmFormat{44100, 2, 20, false}), E_INVALIDARG);
  ASSERT_EQ(tempo.Configure(kCdFormat), S_OK);
  EXPECT_EQ(tempo.Process(nullptr, 1, &out), E_POINTER);
  EXPECT_EQ(tempo.Process(frame, 1, nullptr), E_POINTER);
  // A null input is accepted when there are no frames to read.
  EXPECT_EQ(tempo.Process(nullptr, 0, &out), S_OK);
}

// After a seek, Flush forgets what the filter held; the next stream starts clean, and after a
// Drain the processor takes a new stream too.
TEST(AudioTempoStateTest, FlushDropsHeldInputAndStreamsRestart) {
  TempoProcessor tempo(media::CreateTempoStage);
  ASSERT_EQ(tempo.Configure(kCdFormat), S_OK);
  ASSERT_EQ(tempo.SetRate(0.5), S_OK);
  const auto tone = Tone(kCdFormat, 1000.0, 0.3);
  const size_t frames = tone.size() / kCdFormat.BytesPerFrame();
  std::vector<uint8_t> out;
  ASSERT_EQ(tempo.Process(tone.data(), frames, &out), S_OK);
  tempo.Flush();
  // At rate 0.5 the filter would normally have a tail to give; an empty result here means Flush
  // discarded it.
  ASSERT_EQ(tempo.Drain(&out), S_OK);
  EXPECT_TRUE(out.empty());

  // Round 0 follows a Flush and an empty Drain, round 1 follows the Drain inside Stretch. SetRate
  // is not repeated, so the rate must survive both: 13230 frames become about 26460 each time.
  for (int round = 0; round < 2; ++round) {
    const auto stretched = Stretch(tempo, tone, 512);
    EXPECT_NEAR(static_cast<double>(stretched.size() / kCdFormat.BytesPerFrame()), frames * 2.0, 0.05 * frames * 2)
        << "round " << round;
  }
}

// The processor makes its chains only through the factory it was given, only for rates other than
// 1.0, and passes on what the factory reports.
struct FakeStageFactory {
  // The state is static because Make is a plain function with no object to keep it in, and Stage
  // needs the format to turn frames into bytes.
  static inline int calls = 0;
  static inline PcmFormat format{};
  static inline double rate = 0;
  static inline HRESULT result = S_OK;

  // Hands out every frame it is given, twice over.
  class Stage final : public TempoStage {
   public:
    HRESULT Push(const void* in, size_t frames, int64_t, std::vector<uint8_t>* out) override {
      const auto* p = static_cast<const uint8_t*>(in);
      // Doubling the data tells a chain's output from the bypass, which gives one copy. The stage
      // appends, so emptying the vector between calls is left to the processor.
      for (int i = 0; i < 2; ++i) out->insert(out->end(), p, p + frames * format.BytesPerFrame());
      return S_OK;
    }
    HRESULT Finish(std::vector<uint8_t>*) override { return S_OK; }
  };

  static HRESULT Make(const PcmFormat& f, double r, std::unique_ptr<TempoStage>* out) {
    // Counted before the result is looked at, so a failing call counts too.
    ++calls;
    format = f;
    rate = r;
    if (SUCCEEDED(result)) *out = std::make_unique<Stage>();
    return result;
  }
};

TEST(AudioTempoFactoryTest, ChainsComeFromTheGivenFactoryOnlyForOtherRates) {
  struct Case {
    const char* name;
    TempoStageFactory factory;
    double rate;
    HRESULT factory_result;
    HRESULT expected;
    int expected_calls;
    size_t expected_copies;  // of the input in the output
  };
  // A missing factory is an error only once a chain is needed: the null factory passes at 1.0 and
  // gives E_NOTIMPL at 0.5.
  const Case cases[] = {
      {"rate 1.0 needs no factory", nullptr, 1.0, S_OK, S_OK, 0, 1},
      {"rate 1.0 leaves the factory alone", FakeStageFactory::Make, 1.0, S_OK, S_OK, 0, 1},
      {"another rate uses the factory's chain", FakeStageFactory::Make, 1.5, S_OK, S_OK, 1, 2},
      {"the factory's failure is passed on", FakeStageFactory::Make, 1.5, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND),
       HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), 1, 0},
      {"another rate without a factory", nullptr, 0.5, S_OK, E_NOTIMPL, 0, 0},
  };
  const std::vector<uint8_t> in = Tone(kCdFormat, 1000.0, 0.01);
  const size_t frames = in.size() / kCdFormat.BytesPerFrame();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStageFactory::calls = 0;
    FakeStageFactory::result = c.factory_result;
    TempoProcessor tempo(c.factory);
    ASSERT_EQ(tempo.Configure(kCdFormat), S_OK);
    // This succeeds in every case, even without a factory, because the chain is made by the first
    // Process and its failure is reported there.
    ASSERT_EQ(tempo.SetRate(c.rate), S_OK);
    std::vector<uint8_t> out;
    EXPECT_EQ(tempo.Process(in.data(), frames, &out), c.expected);
    // A second piece reuses the chain made for the first.
    if (SUCCEEDED(c.expected)) {
      EXPECT_EQ(tempo.Process(in.data(), frames, &out), S_OK);
    }
    EXPECT_EQ(FakeStageFactory::calls, c.expected_calls);
    // The size covers the second call alone, as Process replaces the output: 441 frames are 1764
    // bytes, and the fake chain makes 3528 of them.
    EXPECT_EQ(out.size(), c.expected_copies * in.size());
    // Without a call to Make, rate and format would still hold an earlier case's values.
    if (c.expected_calls > 0) {
      EXPECT_EQ(FakeStageFactory::rate, c.rate);
      EXPECT_EQ(FakeStageFactory::format.sample_rate, kCdFormat.sample_rate);
      EXPECT_EQ(FakeStageFactory::format.channels, kCdFormat.channels);
    }
  }
}

}  // namespace
}  // namespace orvik::audio
