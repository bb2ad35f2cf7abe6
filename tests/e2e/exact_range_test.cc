// Play ranges and seeks land on the exact sample: each format plays a 50 Hz tone through the
// player into a capture renderer, with a range (the player seeks to its start and sets its stop)
// or a seek while playing; what arrives must begin with the tone at the asked start time and end
// with the sample just before the stop time. The tone's phase shows where the output begins and
// ends; at 50 Hz one period is 882 samples, so any offset of up to ±441 samples (10 ms) shows as
// itself, and a codec frame (576 to 4608 samples here) as a clear fraction of a period.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iomanip>
#include <sstream>

#include "e2e_session.h"
#include "graph_test_util.h"
#include "orvik/player_types.h"
#include "orvik/test/encoded_fixtures.h"
#include "orvik/test/watchdog.h"
#include "orvik/test/wave_fixture.h"
#include "player_test_util.h"

namespace orvik::test {
namespace {

using namespace std::chrono_literals;

constexpr int kRate = 44100;
constexpr double kFrequency = 50.0;
constexpr double kLevel = 0.5;
constexpr int64_t kToneFrames = 4 * kRate;
constexpr double kOmega = 2.0 * M_PI * kFrequency / kRate;
constexpr size_t kPeriod = kRate / 50;  // samples per period of the tone
// The stretch at either end over which the tone's phase is measured: two periods.
constexpr size_t kFitFrames = 2 * kPeriod;

ToneRecipe Tone() {
  return {kRate, 2, kFrequency, kLevel, kToneFrames};
}

struct ExactCase {
  const char* name;
  std::function<std::string(const std::string& path)> make;
  const char* extension;
  // How far (in samples) the first and the last sample may lie from the asked ones, and how far
  // the decoded tone may stray from the ideal one (a lossy codec's noise).
  double offset_tolerance;
  double residual_tolerance;
  // Where the file's audio lies on the tone: the sample at stream position p is the tone's
  // sample p + shift.
  int64_t shift = 0;
};

void PrintTo(const ExactCase& c, std::ostream* os) {
  *os << c.name;
}

std::string MakeEncoded(Container container, const std::string& path) {
  if (!HaveEncoderFor(container)) return "no FFmpeg encoder for this container";
  EncodedRecipe fixture;
  fixture.container = container;
  fixture.tone = Tone();
  return WriteEncoded(fixture, path) ? "" : "the fixture writer failed";
}

// Lossy codecs stray from the tone by their noise; a start on silence or on a frame decoded
// without what comes before it strays by about the tone's level.
constexpr double kLossyResidual = 0.05;
// FFmpeg's WMA encoder puts no priming frame in front of the audio, and WMA decoders (libavcodec
// as the reference) drop the first two frames' output, of which one is the codec's own delay: a
// file it writes plays from its second frame, so its audio at position p is the tone's at
// p + 2048 (one frame at 44.1 kHz), whether it is played from the start or from a seek.
constexpr int64_t kWmaFirstFrameLost = 2048;

// Every format decodes at any sample: each one decodes from a packet or frame in front of the
// asked time and drops what lies before it, and cuts the packet that holds the stop time.
const ExactCase kCases[] = {
    {"wave",
     [](const std::string& path) {
       WaveRecipe fixture;
       fixture.frequency = kFrequency;
       fixture.level = kLevel;
       fixture.frames = static_cast<uint32_t>(kToneFrames);
       return WriteBytes(path, MakeWaveFile(fixture)) ? "" : "write failed";
     },
     ".wav", 1.0, 0.001},
    {"mp3",
     [](const std::string& path) {
       Mp3Recipe fixture;
       fixture.tone = Tone();
       fixture.header = VbrHeader::kXing;  // the encoder delay and padding, for gapless trimming
       return WriteBytes(path, MakeMp3(fixture).bytes) ? "" : "write failed";
     },
     ".mp3", 1.0, kLossyResidual},
    {"flac", [](const std::string& path) { return MakeEncoded(Container::kFlac, path); }, ".flac", 1.0, 0.001},
    {"ogg", [](const std::string& path) { return MakeEncoded(Container::kOggVorbis, path); }, ".ogg", 1.0,
     kLossyResidual},
    {"m4a", [](const std::string& path) { return MakeEncoded(Container::kM4aAac, path); }, ".m4a", 1.0, kLossyResidual},
    {"aiff", [](const std::string& path) { return MakeEncoded(Container::kAiff, path); }, ".aiff", 1.0, 0.001},
    {"wma", [](const std::string& path) { return MakeEncoded(Container::kAsfWma2, path); }, ".wma", 1.0, kLossyResidual,
     kWmaFirstFrameLost},
    // WMA 1 codes a 50 Hz tone coarsely enough that its phase wanders by up to 3 samples from
    // frame to frame in any decode of it (libavcodec's own, from the start, shows the same).
    {"wma1", [](const std::string& path) { return MakeEncoded(Container::kAsfWma1, path); }, ".wma", 4.0,
     kLossyResidual, kWmaFirstFrameLost},
};

// Where a stretch of channel 0 lies on the tone: the tone position (in samples, from the file's
// first sample) of its first sample, within ±half a period of `expected`, and how far the samples
// stray from that tone at its nominal level.
struct Fit {
  double position = 0;
  double residual = 0;
};

Fit FitTone(const Pcm& pcm, size_t from, size_t count, double expected) {
  Fit fit;
  if (pcm.format.wBitsPerSample != 16 || from + count > pcm.Frames() || count == 0) {
    fit.residual = 1e9;
    return fit;
  }
  // The stretch is a whole number of periods, so the sine and cosine parts separate exactly.
  double s = 0, c = 0;
  for (size_t i = 0; i < count; ++i) {
    const double v = SampleAt(pcm.bytes, 16, false, (from + i) * pcm.format.nChannels);
    s += v * std::sin(kOmega * static_cast<double>(i));
    c += v * std::cos(kOmega * static_cast<double>(i));
  }
  // v(i) = A sin(ω i + φ) = A cos φ sin(ω i) + A sin φ cos(ω i).
  const double phase = std::atan2(c, s);
  double delta = phase / kOmega - std::fmod(expected, static_cast<double>(kPeriod));
  const double period = static_cast<double>(kPeriod);
  delta = std::remainder(delta, period);
  fit.position = expected + delta;
  for (size_t i = 0; i < count; ++i) {
    const double v = SampleAt(pcm.bytes, 16, false, (from + i) * pcm.format.nChannels);
    const double ideal = kLevel * std::sin(kOmega * (fit.position + static_cast<double>(i)));
    fit.residual = std::max(fit.residual, std::fabs(v - ideal));
  }
  return fit;
}

// Checks that `pcm` is the tone from sample `first` up to, not including, sample `end`. Both are
// times in samples and may fall between two: the output is right when it begins and ends within
// a sample of them.
void ExpectExactly(const ExactCase& k, const Pcm& pcm, double first, double end, const std::string& what) {
  ASSERT_EQ(pcm.format.nSamplesPerSec, static_cast<DWORD>(kRate)) << what;
  ASSERT_EQ(pcm.format.wBitsPerSample, 16) << what;
  const int64_t frames = static_cast<int64_t>(pcm.Frames());
  ASSERT_GE(frames, static_cast<int64_t>(kFitFrames)) << what;
  const auto shift = static_cast<double>(k.shift);
  const Fit head = FitTone(pcm, 0, kFitFrames, first + shift);
  const Fit tail =
      FitTone(pcm, static_cast<size_t>(frames) - kFitFrames, kFitFrames, end - static_cast<double>(kFitFrames) + shift);
  const double head_position = head.position - shift;
  const double last = tail.position - shift + static_cast<double>(kFitFrames) - 1;
  std::ostringstream numbers;
  numbers << std::fixed << std::setprecision(3) << k.name << " " << what << ": " << frames << " frames for "
          << end - first << " (" << static_cast<double>(frames) / kRate << " s); first sample at " << head_position
          << " for " << first << ", last at " << last << " for " << end - 1 << "; residuals " << head.residual << " / "
          << tail.residual;
  std::printf("%s\n", numbers.str().c_str());
  EXPECT_NEAR(static_cast<double>(frames), end - first, k.offset_tolerance) << numbers.str();
  EXPECT_NEAR(head_position, first, k.offset_tolerance) << numbers.str();
  EXPECT_NEAR(last, end - 1, k.offset_tolerance) << numbers.str();
  EXPECT_LT(head.residual, k.residual_tolerance) << numbers.str();
  EXPECT_LT(tail.residual, k.residual_tolerance) << numbers.str();
}

// The sample position of a time in milliseconds.
double MsToSamples(LONG ms) {
  return static_cast<double>(ms) * kRate / 1000.0;
}

class ExactRangeTest : public ::testing::TestWithParam<ExactCase> {
 protected:
  // Makes the fixture once per format and process.
  std::string Fixture() {
    const ExactCase& k = GetParam();
    const std::string path = FixturePath(std::string("exact_") + k.name + k.extension);
    missing_ = k.make(path);
    return path;
  }

  std::string missing_;
  Watchdog dog_{120s, "ExactRangeTest"};
};

TEST_P(ExactRangeTest, PlayRangesBeginAndEndOnTheAskedSamples) {
  const ExactCase& k = GetParam();
  const std::string path = Fixture();
  if (!missing_.empty()) GTEST_SKIP() << k.name << ": " << missing_;
  const struct { LONG start_ms, stop_ms; } ranges[] = {{0, 2000}, {1000, 3000}, {1234, 2345}};
  for (const auto& r : ranges) {
    Session s;
    auto source = SourceBag(Wide(path), L"e2e-cookie");
    source->PutLong(PROPID_START_TIME, r.start_ms);
    source->PutLong(PROPID_STOP_TIME, r.stop_ms);
    auto destination = MediaBag::Create();
    const HRESULT hr = s.Open(source.get(), destination.get());
    ASSERT_EQ(hr, S_OK) << DsPlayerStatusToString(hr);
    ASSERT_TRUE(s.PlayToEnd());
    ExpectExactly(k, s.Captured(), MsToSamples(r.start_ms), MsToSamples(r.stop_ms),
                  "range " + std::to_string(r.start_ms) + "-" + std::to_string(r.stop_ms));
  }
}

TEST_P(ExactRangeTest, SeekWhilePlayingResumesOnTheAskedSample) {
  const ExactCase& k = GetParam();
  const std::string path = Fixture();
  if (!missing_.empty()) GTEST_SKIP() << k.name << ": " << missing_;
  constexpr LONG kStopMs = 3000, kSeekMs = 1500;
  Session s;
  auto source = SourceBag(Wide(path), L"e2e-cookie");
  source->PutLong(PROPID_START_TIME, 0);
  source->PutLong(PROPID_STOP_TIME, kStopMs);
  auto destination = MediaBag::Create();
  ASSERT_EQ(s.Open(source.get(), destination.get()), S_OK);
  // Each sample takes a while to render, so the stream (a few dozen samples) is still under way
  // when the seek is asked, however late this thread gets to it.
  s.capture()->SetSampleDelay(50ms);
  ASSERT_EQ(s.handle().control->Play(), S_OK);
  ASSERT_TRUE(s.capture()->WaitForBytes(4096, 10s));
  ASSERT_EQ(s.handle().control->SetPosition(kSeekMs), S_OK);
  s.capture()->SetSampleDelay(0ms);
  ASSERT_TRUE(PumpUntil([&] { return s.CompleteCount() >= 1; }, 60000)) << "no DSPE_COMPLETE";
  // What arrived after the seek: the bytes of the last segment.
  const std::vector<CapturedSegment> segments = s.capture()->Segments();
  ASSERT_GE(segments.size(), 2u);
  Pcm all = s.Captured();
  Pcm after;
  after.format = all.format;
  after.bytes.assign(all.bytes.begin() + static_cast<std::ptrdiff_t>(segments.back().byte_offset), all.bytes.end());
  ExpectExactly(k, after, MsToSamples(kSeekMs), MsToSamples(kStopMs), "seek to 1500 in 0-3000");
}

INSTANTIATE_TEST_SUITE_P(Formats, ExactRangeTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvik::test
