// Opening and playing real files: each fixture format through OpenDsPlayer, the real graph and
// the companion modules into a capture renderer the host's manager supplies; then the PCM that
// arrived is checked for length, frequency and level, and the events for one completion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "aa3_fixture.h"
#include "e2e_session.h"
#include "graph_test_util.h"
#include "orvik/player_types.h"
#include "orvik/test/capture_renderer.h"
#include "orvik/test/encoded_fixtures.h"
#include "orvik/test/watchdog.h"
#include "orvik/test/wave_fixture.h"
#include "player/player.h"
#include "player_test_util.h"

namespace orvik::test {
namespace {

using namespace std::chrono_literals;

// Frequency of channel 0 from its rising zero crossings, ignoring the first and last 10 %.
double EstimateFrequency(const Pcm& pcm) {
  const size_t frames = pcm.Frames();
  const size_t from = frames / 10, to = frames - frames / 10;
  // Format tag 3 is WAVE_FORMAT_IEEE_FLOAT. The bit count alone can't tell 32-bit floats from
  // 32-bit integers, so SampleAt is told which it reads.
  const bool is_float = pcm.format.wFormatTag == 3;
  int crossings = 0;
  size_t first = 0, last = 0;
  // SampleAt counts single samples, not frames: frame number times channel count is that frame's
  // channel 0.
  double prev = SampleAt(pcm.bytes, pcm.format.wBitsPerSample, is_float, from * pcm.format.nChannels);
  for (size_t f = from + 1; f < to; ++f) {
    double v = SampleAt(pcm.bytes, pcm.format.wBitsPerSample, is_float, f * pcm.format.nChannels);
    // Zero counts as positive, so a sample of exactly 0 on the way up gives one crossing, not two.
    // Each period of a clean tone is counted once.
    if (prev < 0 && v >= 0) {
      if (crossings == 0) first = f;
      last = f;
      ++crossings;
    }
    prev = v;
  }
  // One crossing marks no full period and leaves last equal to first, which would divide by zero
  // below. The 0 returned instead fails the callers' frequency checks.
  if (crossings < 2) return 0;
  // n crossings enclose n - 1 periods. For one second of 1000 Hz at 44100 Hz the window holds
  // about 800 crossings, so 799 periods over some 35236 frames: 799 * 44100 / 35236 = 1000 Hz.
  return (crossings - 1) * static_cast<double>(pcm.format.nSamplesPerSec) / static_cast<double>(last - first);
}

// RMS of channel 0 over [from_frame, to_frame), cut off at the end of the capture. An empty range
// gives 0, the same as silence, so a check for silence needs a check of the length beside it.
double Rms(const Pcm& pcm, size_t from_frame, size_t to_frame) {
  const bool is_float = pcm.format.wFormatTag == 3;
  double sum = 0;
  size_t n = 0;
  for (size_t f = from_frame; f < to_frame && f < pcm.Frames(); ++f, ++n) {
    double v = SampleAt(pcm.bytes, pcm.format.wBitsPerSample, is_float, f * pcm.format.nChannels);
    sum += v * v;
  }
  return n ? std::sqrt(sum / static_cast<double>(n)) : 0;
}

struct FormatCase {
  const char* name;
  // Writes the fixture; returns "" when made, or what is missing to make it.
  std::function<std::string(const std::string& path)> make;
  const char* extension;
  double seconds;
  double length_tolerance;  // seconds either way (encoder delay and padding)
};

void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.name;
}

// The wave fixtures below set neither frequency nor level where they rely on WaveRecipe's
// defaults, yet are checked against these constants: the two must stay equal.
constexpr double kFrequency = 1000.0;
constexpr double kLevel = 0.5;
constexpr int kRate = 44100;

// Returns "" on success, else the reason, which the calling test prints as it skips. The tone is
// kRate frames long, so one second.
std::string MakeEncoded(Container container, const std::string& path) {
  if (!HaveEncoderFor(container)) return "no FFmpeg encoder for this container";
  EncodedRecipe fixture;
  fixture.container = container;
  fixture.tone = {kRate, 2, kFrequency, kLevel, kRate};
  return WriteEncoded(fixture, path) ? "" : "the fixture writer failed";
}

// The name becomes part of both the fixture's file name and the gtest parameter name, so it must
// be unique here and hold just letters, digits and underscores. The tolerances follow the codec:
// 0.08 s is about three MP3 frames of 1152 samples (0.078 s), while wave gets 0.001 s, or 44
// samples.
const FormatCase kFormats[] = {
    {"wave",
     [](const std::string& path) {
       WaveRecipe fixture;
       fixture.frames = kRate;
       return WriteBytes(path, MakeWaveFile(fixture)) ? "" : "write failed";
     },
     ".wav", 1.0, 0.001},
    {"mp3",
     [](const std::string& path) {
       Mp3Recipe fixture;
       fixture.tone = {kRate, 2, kFrequency, kLevel, kRate};
       // A small tag, where the next case has a large one: the two MP3 cases are meant to take
       // different routes through the player.
       fixture.id3_sizes = {512};
       return WriteBytes(path, MakeMp3(fixture).bytes) ? "" : "write failed";
     },
     ".mp3", 1.0, 0.08},
    {"mp3_companion_source",
     [](const std::string& path) {
       Mp3Recipe fixture;
       fixture.tone = {kRate, 2, kFrequency, kLevel, kRate};
       fixture.id3_sizes = {4096};  // a large tag: the companion source reads it
       fixture.bitrate_kbps = 320;  // MPEG-1 Layer III at 320 kbit/s: through the ACM wrapper
       return WriteBytes(path, MakeMp3(fixture).bytes) ? "" : "write failed";
     },
     ".mp3", 1.0, 0.08},
    {"m4a", [](const std::string& path) { return MakeEncoded(Container::kM4aAac, path); }, ".m4a", 1.0, 0.08},
    {"wma", [](const std::string& path) { return MakeEncoded(Container::kAsfWma2, path); }, ".wma", 1.0, 0.1},
    {"flac", [](const std::string& path) { return MakeEncoded(Container::kFlac, path); }, ".flac", 1.0, 0.01},
    {"ogg", [](const std::string& path) { return MakeEncoded(Container::kOggVorbis, path); }, ".ogg", 1.0, 0.06},
    {"aa3",
     [](const std::string& path) {
       return WriteBytes(path, MakeAa3File(Aa3Codec::kLpcm, BigEndianTone(1.0, kFrequency, kLevel)).bytes)
                  ? ""
                  : "write failed";
     },
     ".aa3", 1.0, 0.01},
};

class PlaybackTest : public ::testing::TestWithParam<FormatCase> {
 protected:
  // gtest builds a new fixture object for each format, so the 120 s cover one format's encoding,
  // opening and playing together.
  Watchdog dog_{120s, "PlaybackTest"};
};

TEST_P(PlaybackTest, OpensAndPlaysToTheEndWithTheTone) {
  const FormatCase& k = GetParam();
  const std::string path = FixturePath(std::string("e2e_") + k.name + k.extension);
  const std::string missing = k.make(path);
  if (!missing.empty()) GTEST_SKIP() << k.name << ": " << missing;

  Session s;
  HRESULT hr = s.Open(path);
  ASSERT_EQ(hr, S_OK) << DsPlayerStatusToString(hr);
  // Opening must not start playback by itself; PlayToEnd below does that.
  EXPECT_EQ(s.handle().State(), DSPS_STOPPED);
  ASSERT_TRUE(s.PlayToEnd());

  Pcm pcm = s.Captured();
  ASSERT_GT(pcm.format.nBlockAlign, 0);
  ASSERT_GT(pcm.Frames(), 100u) << "format tag " << pcm.format.wFormatTag << ", " << pcm.format.wBitsPerSample
                                << " bits, " << pcm.format.nSamplesPerSec << " Hz, " << pcm.format.nChannels
                                << " channels, " << pcm.bytes.size() << " bytes";
  const double seconds = static_cast<double>(pcm.Frames()) / pcm.format.nSamplesPerSec;
  EXPECT_NEAR(seconds, k.seconds, k.length_tolerance) << k.name;
  EXPECT_NEAR(EstimateFrequency(pcm), kFrequency, 10.0) << k.name;
  const size_t frames = pcm.Frames();
  // The level is taken over the middle 60 % (frames 8820 to 35280 of 44100), away from encoder
  // delay and padding at the ends. A sine of peak 0.5 has an RMS of 0.354, so 0.314 to 0.394
  // passes.
  EXPECT_NEAR(Rms(pcm, frames / 5, frames - frames / 5), kLevel / std::sqrt(2.0), 0.04) << k.name;
}

INSTANTIATE_TEST_SUITE_P(Formats, PlaybackTest, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

class PlaybackScenarioTest : public ::testing::Test {
 protected:
  Watchdog dog_{120s, "PlaybackScenarioTest"};
};

std::string WriteWave(const std::string& name, WaveRecipe fixture) {
  const std::string path = FixturePath(name);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and can't be
  // used in a function that returns a string. After a failed write the test is marked failed but
  // runs on.
  EXPECT_TRUE(WriteBytes(path, MakeWaveFile(fixture)));
  return path;
}

// Unlike FormatCase this has no length or tolerance: the test holds every format to one second,
// give or take 0.1 s.
struct ConvertCase {
  const char* name;
  std::function<std::string(const std::string& path)> make;
  const char* extension;
};

void PrintTo(const ConvertCase& c, std::ostream* os) {
  *os << c.name;
}

const ConvertCase kConvertCases[] = {
    {"wave", [](const std::string& p) { return WriteBytes(p, MakeWaveFile(WaveRecipe{})) ? "" : "write failed"; },
     ".wav"},
    {"mp3",
     [](const std::string& p) {
       Mp3Recipe fixture;
       fixture.tone = {kRate, 2, kFrequency, kLevel, kRate};
       return WriteBytes(p, MakeMp3(fixture).bytes) ? "" : "write failed";
     },
     ".mp3"},
    {"flac", [](const std::string& p) { return MakeEncoded(Container::kFlac, p); }, ".flac"},
    {"wma", [](const std::string& p) { return MakeEncoded(Container::kAsfWma2, p); }, ".wma"},
    {"m4a", [](const std::string& p) { return MakeEncoded(Container::kM4aAac, p); }, ".m4a"},
    {"ogg", [](const std::string& p) { return MakeEncoded(Container::kOggVorbis, p); }, ".ogg"},
    {"aa3",
     [](const std::string& p) {
       return WriteBytes(p, MakeAa3File(Aa3Codec::kLpcm, BigEndianTone(1.0, kFrequency, kLevel)).bytes)
                  ? ""
                  : "write failed";
     },
     ".aa3"},
};

class ConvertedPlayback : public ::testing::TestWithParam<ConvertCase> {
 protected:
  Watchdog dog_{120s, "ConvertedPlayback"};
};

TEST_P(ConvertedPlayback, PcmArrivesInTheAskedFormat) {
  const ConvertCase& k = GetParam();
  const std::string path = FixturePath(std::string("convert_") + k.name + k.extension);
  const std::string missing = k.make(path);
  if (!missing.empty()) GTEST_SKIP() << k.name << ": " << missing;
  Session s;
  auto destination = MediaBag::Create();
  // Output kind 1 goes with the three values asked for below; the native output tests leave it
  // unset.
  destination->PutLong(PROPID_OUTPUT_KIND, 1);
  destination->PutLong(PROPID_BITS_PER_SAMPLE, 24);
  destination->PutLong(PROPID_SAMPLE_RATE, 48000);
  destination->PutLong(PROPID_CHANNELS, 1);
  // The temporary source bag lives until the end of this full statement, so the raw pointer stays
  // valid throughout the call.
  HRESULT hr = s.Open(SourceBag(Wide(path), L"e2e-cookie").get(), destination.get());
  ASSERT_EQ(hr, S_OK) << DsPlayerStatusToString(hr);
  ASSERT_TRUE(s.PlayToEnd());
  Pcm pcm = s.Captured();
  EXPECT_EQ(pcm.format.wBitsPerSample, 24);
  EXPECT_EQ(pcm.format.nSamplesPerSec, 48000u);
  EXPECT_EQ(pcm.format.nChannels, 1);
  // Fatal, so that the frequency is never estimated from a nearly empty capture.
  ASSERT_GT(pcm.Frames(), 1000u);
  EXPECT_NEAR(static_cast<double>(pcm.Frames()) / 48000.0, 1.0, 0.1);
  // This shows that the audio was really resampled. 44.1 kHz samples merely labelled 48 kHz would
  // read as 1088 Hz, while their length, 0.919 s, would still pass the check above.
  EXPECT_NEAR(EstimateFrequency(pcm), kFrequency, 10.0);
}

INSTANTIATE_TEST_SUITE_P(Formats, ConvertedPlayback, ::testing::ValuesIn(kConvertCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlaybackScenarioTest, PlayRangeArrivesWithItsFades) {
  WaveRecipe fixture;
  // The file is longer than the range at both ends, so a start or stop time that was ignored shows
  // in the length.
  fixture.frames = 2 * kRate;
  const std::string path = WriteWave("range.wav", fixture);
  Session s;
  auto source = SourceBag(Wide(path), L"e2e-cookie");
  source->PutLong(PROPID_START_TIME, 500);
  source->PutLong(PROPID_STOP_TIME, 1500);
  source->PutLong(PROPID_ENVELOPE_TIME1, 200);
  source->PutLong(PROPID_ENVELOPE_TIME2, 200);
  auto destination = MediaBag::Create();
  ASSERT_EQ(s.Open(source.get(), destination.get()), S_OK);
  ASSERT_TRUE(s.PlayToEnd());
  Pcm pcm = s.Captured();
  const size_t frames = pcm.Frames();
  EXPECT_NEAR(static_cast<double>(frames) / kRate, 1.0, 0.02);
  // Whole-number division makes this 44 frames, not 44.1, so the times below fall slightly early:
  // 700 * ms is frame 30800, or 698 ms.
  const size_t ms = kRate / 1000;
  const double full = kLevel / std::sqrt(2.0);
  // With a raised cosine fade of 200 ms the gain 10 ms in is 0.5 - 0.5 * cos(0.05 * pi) = 0.006,
  // far below the limit of 0.1.
  EXPECT_LT(Rms(pcm, 0, 10 * ms), 0.1 * full);                    // fading in from silence
  // The fades cover 0 to 200 ms and 800 to 1000 ms of the output, so this window keeps 100 ms
  // clear of both.
  EXPECT_NEAR(Rms(pcm, 300 * ms, 700 * ms), full, 0.03);          // full level between the fades
  EXPECT_LT(Rms(pcm, frames - 10 * ms, frames), 0.1 * full);      // faded out at the end
  EXPECT_GT(Rms(pcm, 100 * ms, 110 * ms), Rms(pcm, 0, 10 * ms));  // rising
}

// No destination properties are set, so the output limits are the player's own: 24 bits at 192 kHz
// must arrive as 16 bits at 96 kHz, with length and pitch kept.
TEST_F(PlaybackScenarioTest, HighResolutionWaveIsCappedForNativeOutput) {
  WaveRecipe fixture;
  fixture.bits = 24;
  fixture.sample_rate = 192000;
  fixture.frames = 192000 / 2;
  const std::string path = WriteWave("hires.wav", fixture);
  Session s;
  ASSERT_EQ(s.Open(path), S_OK);
  ASSERT_TRUE(s.PlayToEnd());
  Pcm pcm = s.Captured();
  EXPECT_EQ(pcm.format.wBitsPerSample, 16);
  EXPECT_EQ(pcm.format.nSamplesPerSec, 96000u);
  EXPECT_NEAR(static_cast<double>(pcm.Frames()) / 96000.0, 0.5, 0.01);
  EXPECT_NEAR(EstimateFrequency(pcm), kFrequency, 10.0);
}

TEST_F(PlaybackScenarioTest, Utf16PlaylistPlaysTheFileItNames) {
  const std::string wave = WriteWave("listed.wav", WaveRecipe{});
  std::vector<uint8_t> list;
  // Each character becomes its byte followed by a zero, which is UTF-16LE for ASCII characters
  // alone, so the fixture path must be ASCII. No byte order mark is written: the player has to
  // recognise the encoding without one.
  for (char c : wave) {
    list.push_back(static_cast<uint8_t>(c));
    list.push_back(0);
  }
  const std::string m3u = FixturePath("list.m3u");
  ASSERT_TRUE(WriteBytes(m3u, list));
  Session s;
  ASSERT_EQ(s.Open(m3u), S_OK);
  ASSERT_TRUE(s.PlayToEnd());
  Pcm pcm = s.Captured();
  EXPECT_NEAR(static_cast<double>(pcm.Frames()) / kRate, 1.0, 0.01);
}

TEST_F(PlaybackScenarioTest, OpeningASecondFileWhileTheFirstPlays) {
  WaveRecipe long_tone;
  long_tone.frames = 20 * kRate;
  const std::string first = WriteWave("first_long.wav", long_tone);
  WaveRecipe other;
  // Half the first file's 1000 Hz, so the frequency measured at the end tells which of the two
  // files was heard.
  other.frequency = 500.0;
  const std::string second = WriteWave("second.wav", other);

  Session s;
  ASSERT_EQ(s.Open(first), S_OK);
  s.capture()->SetSampleDelay(5ms);  // keep the first file playing while the second opens
  ASSERT_EQ(s.handle().control->Play(), S_OK);
  // Wait until audio has arrived, so that the second Open really interrupts a graph in mid-play.
  ASSERT_TRUE(s.capture()->WaitForBytes(4096, 10s));
  // Must come before the second Open, so that the second file plays into a new capture and the
  // first one's audio doesn't count towards the length checked below.
  s.NewCapture();
  ASSERT_EQ(s.Open(second), S_OK);
  // The newly opened file waits in the stopped state, even though the player was playing when Open
  // was called.
  EXPECT_EQ(s.handle().State(), DSPS_STOPPED);
  ASSERT_TRUE(s.PlayToEnd());  // one completion: the first graph's never arrives
  Pcm pcm = s.Captured();
  EXPECT_NEAR(static_cast<double>(pcm.Frames()) / kRate, 1.0, 0.01);
  EXPECT_NEAR(EstimateFrequency(pcm), 500.0, 5.0);
}

}  // namespace
}  // namespace orvik::test
