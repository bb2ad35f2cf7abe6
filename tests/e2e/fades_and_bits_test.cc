// What a host hears is the file's own audio: a play range's fades follow the file's time at any
// playback rate, also right after a seek, and samples whose format nothing asks to change arrive
// exactly as the file holds them. The player opens real fixtures into a capture renderer, which
// takes the samples before any tempo change (it runs unclocked), so what it records is in the
// file's own time whatever the rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "e2e_session.h"
#include "orvik/properties.h"
#include "orvik/test/encoded_fixtures.h"
#include "orvik/test/watchdog.h"
#include "orvik/test/wave_fixture.h"

namespace orvik::test {
namespace {

using namespace std::chrono_literals;

constexpr int kRate = 44100;
constexpr double kLevel = 0.5;  // the tone's peak
// The range and its fades, in milliseconds of the file's time.
constexpr LONG kRangeStart = 500, kRangeStop = 2500, kFade = 400;
constexpr double kRangeSeconds = (kRangeStop - kRangeStart) / 1000.0;

// RMS of channel 0 over [from, to) seconds of the captured audio, relative to the tone's full
// level.
double Level(const Pcm& pcm, double from, double to) {
  const double rate = pcm.format.nSamplesPerSec;
  const size_t a = static_cast<size_t>(std::max(0.0, from) * rate), b = static_cast<size_t>(to * rate);
  double sum = 0;
  size_t n = 0;
  for (size_t f = a; f < b && f < pcm.Frames(); ++f, ++n) {
    const double v = SampleAt(pcm.bytes, pcm.format.wBitsPerSample, false, f * pcm.format.nChannels);
    sum += v * v;
  }
  return n ? std::sqrt(sum / static_cast<double>(n)) / (kLevel / std::sqrt(2.0)) : 0;
}

// The envelope's gain `t` seconds into the range: smooth (raised cosine) fades at both ends.
double ExpectedGain(double t) {
  auto smooth = [](double x) { return 0.5 - 0.5 * std::cos(std::acos(-1.0) * std::clamp(x, 0.0, 1.0)); };
  const double fade = kFade / 1000.0;
  return smooth(t / fade) * smooth((kRangeSeconds - t) / fade);
}

// Expects the level over 10 ms around `at` seconds of `pcm`, which starts `offset` seconds into
// the range, to be the envelope's gain there. The tolerance takes in the gain's change over the
// window and the MP3 encoder's few percent of level.
void ExpectGainAround(const Pcm& pcm, double offset, double at, const char* where) {
  EXPECT_NEAR(Level(pcm, at - 0.005, at + 0.005), ExpectedGain(offset + at), 0.07)
      << where << " (" << offset + at << " s into the range)";
}

struct FadeFormat {
  const char* name;
  std::function<bool(const std::string& path)> make;
  const char* extension;
  LONG converted_rate;  // 0: native output; else the converter resamples to this rate
};

constexpr ToneRecipe kTone{kRate, 2, 1000.0, kLevel, 3 * kRate};

const FadeFormat kFadeFormats[] = {
    {"wave",
     [](const std::string& path) {
       WaveRecipe fixture;
       fixture.frames = static_cast<uint32_t>(kTone.frames);
       fixture.level = kLevel;
       return WriteBytes(path, MakeWaveFile(fixture));
     },
     ".wav", 0},
    {"mp3",
     [](const std::string& path) {
       Mp3Recipe fixture;
       fixture.tone = kTone;
       fixture.header = VbrHeader::kXing;  // delay and padding recorded: gapless
       return WriteBytes(path, MakeMp3(fixture).bytes);
     },
     ".mp3", 0},
    {"mp3_converted",
     [](const std::string& path) {
       Mp3Recipe fixture;
       fixture.tone = kTone;
       fixture.header = VbrHeader::kXing;
       return WriteBytes(path, MakeMp3(fixture).bytes);
     },
     ".mp3", 48000},
};

struct FadeCase {
  const FadeFormat* format;
  double rate;
};

void PrintTo(const FadeCase& c, std::ostream* os) {
  *os << c.format->name << " at " << c.rate;
}

std::vector<FadeCase> FadeCases() {
  std::vector<FadeCase> cases;
  for (const FadeFormat& f : kFadeFormats) {
    for (double rate : {0.25, 0.5, 1.0, 1.5, 2.0, 4.0}) cases.push_back({&f, rate});
  }
  return cases;
}

class FadesAtRate : public ::testing::TestWithParam<FadeCase> {
 protected:
  // Opens the fixture with the range and its fades, and sets the rate.
  void Open(Session* s) {
    const FadeCase& c = GetParam();
    const std::string path = FixturePath(std::string("fades_") + c.format->name + c.format->extension);
    ASSERT_TRUE(c.format->make(path));
    auto source = SourceBag(Wide(path), L"e2e-cookie");
    source->PutLong(PROPID_START_TIME, kRangeStart);
    source->PutLong(PROPID_STOP_TIME, kRangeStop);
    source->PutLong(PROPID_ENVELOPE_TIME1, kFade);
    source->PutLong(PROPID_ENVELOPE_TIME2, kFade);
    auto destination = MediaBag::Create();
    if (c.format->converted_rate != 0) {
      destination->PutLong(PROPID_OUTPUT_KIND, 1);
      destination->PutLong(PROPID_SAMPLE_RATE, c.format->converted_rate);
    }
    const HRESULT hr = s->Open(source.get(), destination.get());
    ASSERT_EQ(hr, S_OK) << DsPlayerStatusToString(hr);
    ASSERT_EQ(s->handle().control->SetRate(c.rate), S_OK);
  }
  Watchdog dog_{120s, "FadesAtRate"};
};

TEST_P(FadesAtRate, FadesFollowTheFileTimeOverTheWholeRange) {
  Session s;
  ASSERT_NO_FATAL_FAILURE(Open(&s));
  ASSERT_TRUE(s.PlayToEnd());
  const Pcm pcm = s.Captured();
  const double seconds = static_cast<double>(pcm.Frames()) / pcm.format.nSamplesPerSec;
  const double fade = kFade / 1000.0;
  EXPECT_NEAR(seconds, kRangeSeconds, 0.01) << "the range's audio, all of it";
  EXPECT_LT(Level(pcm, 0, 0.005), 0.05) << "silence at the start";
  ExpectGainAround(pcm, 0, fade / 2, "half way into the fade-in");
  ExpectGainAround(pcm, 0, kRangeSeconds / 2, "full level between the fades");
  ExpectGainAround(pcm, 0, kRangeSeconds - fade - 0.1, "full level before the fade-out");
  ExpectGainAround(pcm, 0, kRangeSeconds - fade / 2, "half way into the fade-out");
  EXPECT_LT(Level(pcm, seconds - 0.005, seconds), 0.05) << "silence at the end";
}

TEST_P(FadesAtRate, FadeOutFollowsTheFileTimeRightAfterASeek) {
  Session s;
  ASSERT_NO_FATAL_FAILURE(Open(&s));
  // Slowed down, so that the seek lands while the range is still playing.
  s.capture()->SetSampleDelay(5ms);
  ASSERT_EQ(s.handle().control->Play(), S_OK);
  ASSERT_TRUE(s.capture()->WaitForBytes(kRate * 4 / 10, 10s));  // a tenth of a second in
  constexpr LONG kSeekTo = kRangeStop - 300;                    // into the fade-out
  ASSERT_EQ(s.handle().control->SetPosition(kSeekTo), S_OK);
  s.capture()->SetSampleDelay(0ms);
  ASSERT_TRUE(PumpUntil([&] { return s.CompleteCount() >= 1; }, 30000)) << "no DSPE_COMPLETE";

  const std::vector<CapturedSegment> segments = s.capture()->Segments();
  ASSERT_GE(segments.size(), 2u);
  const CapturedSegment& last = segments.back();
  EXPECT_EQ(last.start, kSeekTo * kUnits);
  Pcm pcm = s.Captured();
  pcm.bytes.erase(pcm.bytes.begin(), pcm.bytes.begin() + static_cast<std::ptrdiff_t>(last.byte_offset));
  const double seconds = static_cast<double>(pcm.Frames()) / pcm.format.nSamplesPerSec;
  const double after = (kRangeStop - kSeekTo) / 1000.0, fade = kFade / 1000.0;
  const double offset = kRangeSeconds - after;
  // Where the decoding resumes an MP3 stream may take a frame to settle (its bit reservoir), and
  // where it starts is another matter than the fades; the fade is measured from 30 ms on.
  EXPECT_NEAR(seconds, after, 0.02) << "the rest of the range, all of it";
  ExpectGainAround(pcm, offset, 0.035, "the fade-out's level just after the seek");
  ExpectGainAround(pcm, offset, after - fade / 2, "half way into the fade-out");
  EXPECT_LT(Level(pcm, seconds - 0.005, seconds), 0.05) << "silence at the end";
}

INSTANTIATE_TEST_SUITE_P(Table, FadesAtRate, ::testing::ValuesIn(FadeCases()), [](const auto& info) {
  std::string rate = std::to_string(static_cast<int>(info.param.rate * 100));
  return std::string(info.param.format->name) + "_rate" + rate;
});

// Samples in a format the output keeps (the same bits, rate and channels) arrive unchanged.
struct SameFormatCase {
  const char* name;
  uint16_t bits;
  uint16_t channels;
  LONG max_bits;  // the host's PROPID_MAX_BITS_PER_SAMPLE; 0: not set (16)
};

void PrintTo(const SameFormatCase& c, std::ostream* os) {
  *os << c.name;
}

const SameFormatCase kSameFormats[] = {
    {"u8_stereo", 8, 2, 0},
    {"s16_mono", 16, 1, 0},
    {"s24_stereo", 24, 2, 24},
    {"s32_stereo", 32, 2, 32},
};

class SameFormatPlayback : public ::testing::TestWithParam<SameFormatCase> {
 protected:
  Watchdog dog_{60s, "SameFormatPlayback"};
};

TEST_P(SameFormatPlayback, SamplesArriveAsTheFileHoldsThem) {
  const SameFormatCase& c = GetParam();
  WaveRecipe fixture;
  fixture.bits = c.bits;
  fixture.channels = c.channels;
  fixture.frames = kRate / 2;
  // Every bit of every sample in use: a pseudo-random signal over the full range.
  std::vector<uint8_t> samples(static_cast<size_t>(fixture.frames) * c.channels * c.bits / 8);
  uint32_t state = 0x2545F491u;
  for (uint8_t& b : samples) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(state >> 24);
  }
  const std::string path = FixturePath(std::string("same_format_") + c.name + ".wav");
  ASSERT_TRUE(WriteBytes(path, MakeWaveFile(fixture, samples)));
  Session s;
  auto destination = MediaBag::Create();
  if (c.max_bits != 0) destination->PutLong(PROPID_MAX_BITS_PER_SAMPLE, c.max_bits);
  const HRESULT hr = s.Open(SourceBag(Wide(path), L"e2e-cookie").get(), destination.get());
  ASSERT_EQ(hr, S_OK) << DsPlayerStatusToString(hr);
  ASSERT_TRUE(s.PlayToEnd());
  const Pcm pcm = s.Captured();
  ASSERT_EQ(pcm.format.wBitsPerSample, c.bits);
  ASSERT_EQ(pcm.format.nChannels, c.channels);
  ASSERT_EQ(pcm.format.nSamplesPerSec, static_cast<DWORD>(kRate));
  ASSERT_EQ(pcm.bytes.size(), samples.size());
  size_t changed = 0;
  for (size_t i = 0; i < samples.size(); ++i) changed += pcm.bytes[i] != samples[i];
  EXPECT_EQ(changed, 0u) << "bytes changed, of " << samples.size();
}

INSTANTIATE_TEST_SUITE_P(Table, SameFormatPlayback, ::testing::ValuesIn(kSameFormats),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvik::test
