// The audio renderer: volume and balance change the samples by the right gain (measured on what
// the wav: backend wrote), the wav: output holds exactly the file's samples, out-of-range values
// are refused, and a rate plays the stream in proportionally fewer or more frames.
#include <chrono>
#include <cmath>
#include <cstring>

#include "graph_helpers.h"
#include "orvik/test/watchdog.h"

namespace orvik::test {
namespace {

using namespace std::chrono_literals;

// The data chunk of a RIFF WAVE file (empty when there is none).
std::vector<uint8_t> DataChunk(const std::vector<uint8_t>& file) {
  // Skips the 12-byte RIFF header: the tag, the total size and the "WAVE" form type.
  size_t pos = 12;
  while (pos + 8 <= file.size()) {
    uint32_t size;
    // Copied because the field may not be aligned. RIFF sizes are little-endian, so this expects a
    // little-endian host.
    std::memcpy(&size, &file[pos + 4], 4);
    if (std::memcmp(&file[pos], "data", 4) == 0) {
      // Limits a declared size that runs past the end to the bytes present. The loop condition
      // guarantees 8 bytes after pos, so the subtraction cannot go below zero.
      size_t n = std::min<size_t>(size, file.size() - pos - 8);
      return std::vector<uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(pos + 8),
                                  file.begin() + static_cast<std::ptrdiff_t>(pos + 8 + n));
    }
    // Chunks are padded to an even length, and the size field leaves out the pad byte: a size of 5
    // moves on by 8 + 5 + 1 = 14.
    pos += 8 + size + (size & 1);
  }
  return {};
}

// A graph that plays a generated tone into a wave file. The name goes into both file paths, so
// each test needs its own. Since PlayAndRead takes the renderer out of the graph, it can be called
// once per object.
struct WavGraph {
  Graph g;
  ComPtr<IBaseFilter> renderer;
  ComPtr<IBasicAudio> audio;
  std::string out_path;

  WavGraph(const std::string& name, const WaveRecipe& tone) {
    std::string in_path = WriteTone(name + "_in.wav", tone);
    out_path = FixturePath(name + "_out.wav");
    std::string output = "wav:" + out_path;
    EXPECT_EQ(S_OK, media::CreateAudioRendererWithOutput(output.c_str(), renderer.put()));
    // The renderer must be in the graph before RenderFile, which then connects the stream to it.
    EXPECT_EQ(S_OK, g.builder->AddFilter(renderer.get(), L"Audio"));
    EXPECT_EQ(S_OK, g.builder->RenderFile(Wide(in_path).c_str(), nullptr));
    // The interface is taken from the graph, not from the renderer, so settings made through it
    // have to be passed on to the renderer.
    EXPECT_EQ(S_OK, g.builder.As(IID_IBasicAudio, &audio));
  }
  // Plays to the end, then releases the renderer's output so the file is complete.
  std::vector<uint8_t> PlayAndRead() {
    EXPECT_EQ(S_OK, g.control->Run());
    EXPECT_TRUE(g.WaitForEvent(EC_COMPLETE, 10000));
    g.control->Stop();
    g.builder->RemoveFilter(renderer.get());
    return DataChunk(ReadBytes(out_path));
  }
};

// Volume and balance are in hundredths of a decibel, and the amplitude factor is 10 to the power
// value / 2000. A negative balance lowers the right channel and a positive one the left, on top of
// the volume.
struct GainCase {
  const char* name;
  LONG volume, balance;
  double left, right;  // expected amplitude factors
};

// Lets GoogleTest print the case name in messages instead of the raw bytes of the struct.
void PrintTo(const GainCase& c, std::ostream* os) {
  *os << c.name;
}

class AudioGainTest : public ::testing::TestWithParam<GainCase> {};

TEST_P(AudioGainTest, ScalesEachChannelByTheSetGain) {
  Watchdog dog(20s, "gain");
  const GainCase& c = GetParam();
  WaveRecipe tone;
  tone.frames = 44100 / 2;
  WavGraph wg(std::string("gain_") + c.name, tone);
  ASSERT_EQ(S_OK, wg.audio->put_Volume(c.volume));
  ASSERT_EQ(S_OK, wg.audio->put_Balance(c.balance));
  // Starting from 1, a getter that returned S_OK without writing would not match any of the cases.
  LONG v = 1, b = 1;
  EXPECT_EQ(S_OK, wg.audio->get_Volume(&v));
  EXPECT_EQ(S_OK, wg.audio->get_Balance(&b));
  EXPECT_EQ(c.volume, v);
  EXPECT_EQ(c.balance, b);
  std::vector<uint8_t> in = MakeToneSamples(tone);
  std::vector<uint8_t> out = wg.PlayAndRead();
  ASSERT_EQ(in.size(), out.size());
  // The left input channel is the reference for both outputs, which relies on the tone being
  // equally loud in both channels.
  double in_rms = ChannelRms(in, 16, false, 2, 0);
  EXPECT_NEAR(c.left, ChannelRms(out, 16, false, 2, 0) / in_rms, 0.005);
  EXPECT_NEAR(c.right, ChannelRms(out, 16, false, 2, 1) / in_rms, 0.005);
}

// For "both", the left channel gets the volume alone, 10^(-600/2000) = 0.501, and the right gets
// volume and balance, 10^(-1200/2000) = 0.251. For "silent" the factor is 0.00001, which the
// tolerance of 0.005 accepts as 0. A balance of 10000 silences the left channel in the same way.
INSTANTIATE_TEST_SUITE_P(
    Gains, AudioGainTest,
    ::testing::Values(GainCase{"unity", 0, 0, 1.0, 1.0}, GainCase{"minus6dB", -600, 0, 0.501, 0.501},
                      GainCase{"minus20dB", -2000, 0, 0.1, 0.1}, GainCase{"silent", -10000, 0, 0.0, 0.0},
                      GainCase{"balance_left", 0, -1000, 1.0, 0.316}, GainCase{"balance_right", 0, 2000, 0.1, 1.0},
                      GainCase{"both", -600, -600, 0.501, 0.251}, GainCase{"left_only", 0, 10000, 0.0, 1.0}),
    [](const auto& info) { return std::string(info.param.name); });

struct ExactCase {
  const char* name;
  WaveRecipe tone;
};

void PrintTo(const ExactCase& c, std::ostream* os) {
  *os << c.name;
}

class WavOutputTest : public ::testing::TestWithParam<ExactCase> {};

// With volume and balance untouched, the output must match byte for byte, so any conversion,
// rounding or missing tail in the path fails the test.
TEST_P(WavOutputTest, HoldsExactlyTheSamplesTheFileHolds) {
  Watchdog dog(20s, "wav exact");
  WavGraph wg(std::string("exact_") + GetParam().name, GetParam().tone);
  EXPECT_EQ(MakeToneSamples(GetParam().tone), wg.PlayAndRead());
}

INSTANTIATE_TEST_SUITE_P(Formats, WavOutputTest,
                         ::testing::Values(ExactCase{"s16", {44100, 2, 16, false, false, 1000, 0.9, 30000}},
                                           ExactCase{"s24", {48000, 2, 24, false, true, 1000, 0.9, 20000}},
                                           ExactCase{"f32", {44100, 1, 32, true, false, 1000, 0.9, 20000}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AudioRendererControls, OutOfRangeValuesAreRejectedAndKeepTheOldValue) {
  WaveRecipe tone;
  tone.frames = 4410;
  WavGraph wg("ranges", tone);
  // The old values differ from the default of 0, so a setter that reset the value on bad input
  // would be noticed too.
  ASSERT_EQ(S_OK, wg.audio->put_Volume(-500));
  ASSERT_EQ(S_OK, wg.audio->put_Balance(300));
  // Valid volumes run from -10000 to 0 and valid balances from -10000 to 10000. The lists hold the
  // first values outside those ranges and some extremes.
  for (LONG bad : {1, 10000, -10001, INT32_MIN}) EXPECT_EQ(E_INVALIDARG, wg.audio->put_Volume(bad)) << bad;
  for (LONG bad : {10001, -10001, INT32_MAX}) EXPECT_EQ(E_INVALIDARG, wg.audio->put_Balance(bad)) << bad;
  LONG v = 0, b = 0;
  wg.audio->get_Volume(&v);
  wg.audio->get_Balance(&b);
  EXPECT_EQ(-500, v);
  EXPECT_EQ(300, b);
  EXPECT_EQ(E_POINTER, wg.audio->get_Volume(nullptr));
  // The renderer answers as the marker interface the player looks for, and as the graph's clock.
  ComPtr<IBasicAudio> direct;
  EXPECT_EQ(S_OK, wg.renderer.As(IID_IBasicAudio, &direct));
  ComPtr<IReferenceClock> clock;
  EXPECT_EQ(S_OK, wg.renderer.As(IID_IReferenceClock, &clock));
}

TEST(AudioRendererRate, RateChangesTheNumberOfFramesPlayedByItsInverse) {
  Watchdog dog(30s, "tempo");
  for (double rate : {0.5, 2.0}) {
    WaveRecipe tone;
    tone.frames = 44100;
    WavGraph wg("tempo_" + std::to_string(static_cast<int>(rate * 100)), tone);
    // The rate has to be set before PlayAndRead starts the graph, so that it applies from the
    // first frame.
    ASSERT_EQ(S_OK, wg.g.seeking->SetRate(rate));
    std::vector<uint8_t> out = wg.PlayAndRead();
    // A frame is 4 bytes: two channels of 16 bits.
    double frames = static_cast<double>(out.size()) / 4;
    // For 44100 frames, a rate of 0.5 should give about 88200 and a rate of 2.0 about 22050. The
    // margin of 5 percent allows for the stretching not ending on an exact frame.
    EXPECT_NEAR(tone.frames / rate, frames, tone.frames / rate * 0.05) << rate;
  }
}

// The default device plays in real time, or, on a machine without one, its null fallback does.
// (A device named on purpose that does not open fails the connection instead; see the graph
// building tests.)
TEST(AudioRendererOutput, TheDefaultAlsaDeviceOrItsFallbackPlaysInRealTime) {
  Watchdog dog(20s, "alsa fallback");
  WaveRecipe tone;
  // A fifth of a second at 44100 frames per second, or 8820 frames.
  tone.frames = 44100 / 5;
  std::string path = WriteTone("fallback.wav", tone);
  Graph g;
  ComPtr<IBaseFilter> renderer;
  ASSERT_EQ(S_OK, media::CreateAudioRendererWithOutput("alsa:default", renderer.put()));
  ASSERT_EQ(S_OK, g.builder->AddFilter(renderer.get(), L"Audio"));
  ASSERT_EQ(S_OK, g.builder->RenderFile(Wide(path).c_str(), nullptr));
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(S_OK, g.control->Run());
  ASSERT_TRUE(g.WaitForEvent(EC_COMPLETE, 5000));
  // The tone lasts 200 ms, so finishing in under 150 ms would mean the output took samples without
  // pacing them. The 50 ms of slack covers start and end effects.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 150ms);
}

TEST(AudioRendererOutput, AFailingBackendAbortsTheStreamWithItsError) {
  Watchdog dog(20s, "failing backend");
  WaveRecipe tone;
  tone.frames = 44100;
  std::string path = WriteTone("failing.wav", tone);
  Graph g;
  ComPtr<IBaseFilter> renderer;
  ASSERT_EQ(S_OK, media::CreateAudioRendererWithOutput("fail:2000", renderer.put()));
  ASSERT_EQ(S_OK, g.builder->AddFilter(renderer.get(), L"Audio"));
  // Connecting and starting must both succeed with this backend, so the error can only come up
  // while the stream is playing.
  ASSERT_EQ(S_OK, g.builder->RenderFile(Wide(path).c_str(), nullptr));
  ASSERT_EQ(S_OK, g.control->Run());
  LONG_PTR hr = 0;
  ASSERT_TRUE(g.WaitForEvent(EC_ERRORABORT, 5000, &hr));
  // The event parameter is pointer-sized, so it is cut back to an HRESULT before the comparison.
  EXPECT_EQ(E_FAIL, static_cast<HRESULT>(hr));
  // The graph must still stop normally after the abort.
  EXPECT_EQ(S_OK, g.control->Stop());
}

}  // namespace
}  // namespace orvik::test
