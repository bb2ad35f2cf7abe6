// What the host hears is the file's own audio, through OpenDsPlayer and the player's routes:
// MP3 files made by lame play exactly mpg123's gapless decode at every bit rate (the MP3 route
// takes the ACM wrapper at 256 kbit/s and more) without loading the engine's FFmpeg-backed
// library, and a file plays by what it holds, whatever its name says. CTest runs every case in a
// process of its own, so the library is not loaded when a case starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "e2e_session.h"
#include "orvik/platform/media/av_library.h"
#include "orvik/test/encoded_fixtures.h"
#include "orvik/test/reference_tools.h"
#include "orvik/test/watchdog.h"
#include "orvik/test/wave_fixture.h"

namespace orvik::test {
namespace {

using namespace std::chrono_literals;

constexpr int kRate = 44100;

std::vector<int16_t> Samples16(const Pcm& pcm) {
  std::vector<int16_t> out(pcm.bytes.size() / 2);
  if (!out.empty()) std::memcpy(out.data(), pcm.bytes.data(), out.size() * 2);
  return out;
}

struct LameCase {
  const char* name;
  std::vector<std::string> options;
};

void PrintTo(const LameCase& c, std::ostream* os) {
  *os << c.name;
}

class LameMp3Playback : public ::testing::TestWithParam<LameCase> {
 protected:
  Watchdog dog_{60s, "LameMp3Playback"};
};

TEST_P(LameMp3Playback, IsMpg123sGaplessDecodeWithoutTheFfmpegLibrary) {
  const LameCase& k = GetParam();
  WaveRecipe tone;
  tone.frames = kRate;
  const std::string wave = FixturePath(std::string("e2e_lame_") + k.name + ".wav");
  const std::string mp3 = FixturePath(std::string("e2e_lame_") + k.name + ".mp3");
  ASSERT_TRUE(WriteBytes(wave, MakeWaveFile(tone)));
  std::string why;
  ASSERT_TRUE(LameEncode(wave, mp3, k.options, &why)) << why;
  std::vector<int16_t> reference;
  ASSERT_TRUE(Mpg123Decode(mp3, &reference, &why)) << why;
  ASSERT_EQ(reference.size(), static_cast<size_t>(kRate * 2));

  Session s;
  const HRESULT hr = s.Open(mp3);
  ASSERT_EQ(hr, S_OK) << DsPlayerStatusToString(hr);
  ASSERT_TRUE(s.PlayToEnd());
  const Pcm pcm = s.Captured();
  ASSERT_EQ(pcm.format.nChannels, 2);
  ASSERT_EQ(pcm.format.wBitsPerSample, 16);
  EXPECT_EQ(pcm.Frames(), reference.size() / 2) << "frames against mpg123's";
  const std::vector<int16_t> got = Samples16(pcm);
  int worst = 0;
  for (size_t i = 0; i < std::min(got.size(), size_t{4096}); ++i)
    worst = std::max(worst, std::abs(got[i] - reference[i]));
  EXPECT_LE(worst, 2) << "the first samples are the tone's, not the header frame's silence";
  EXPECT_FALSE(media::IsAvLibraryLoaded());
}

INSTANTIATE_TEST_SUITE_P(Files, LameMp3Playback,
                         ::testing::Values(LameCase{"cbr256", {"--cbr", "-b", "256"}},
                                           LameCase{"cbr320", {"--cbr", "-b", "320"}}, LameCase{"vbr", {"-V", "2"}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct NamedCase {
  const char* name;
  const char* extension;
  bool wave;  // a WAVE file; else WMA in ASF
};

void PrintTo(const NamedCase& c, std::ostream* os) {
  *os << c.name;
}

class PlaysByContent : public ::testing::TestWithParam<NamedCase> {
 protected:
  Watchdog dog_{60s, "PlaysByContent"};
};

TEST_P(PlaysByContent, WhateverTheFileIsNamed) {
  const NamedCase& k = GetParam();
  const std::string path = FixturePath(std::string("named_") + k.name + k.extension);
  if (k.wave) {
    WaveRecipe tone;
    tone.frames = kRate;
    ASSERT_TRUE(WriteBytes(path, MakeWaveFile(tone)));
  } else {
    if (!HaveEncoderFor(Container::kAsfWma2)) GTEST_SKIP() << "no FFmpeg encoder for WMA";
    EncodedRecipe wma;
    wma.container = Container::kAsfWma2;
    wma.tone.frames = kRate;
    ASSERT_TRUE(WriteEncoded(wma, path));
  }
  Session s;
  const HRESULT hr = s.Open(path);
  ASSERT_EQ(hr, S_OK) << DsPlayerStatusToString(hr);
  ASSERT_TRUE(s.PlayToEnd());
  const Pcm pcm = s.Captured();
  ASSERT_GT(pcm.format.nSamplesPerSec, 0u);
  const double seconds = static_cast<double>(pcm.Frames()) / pcm.format.nSamplesPerSec;
  // WAVE exactly; WMA within its codec's frames.
  EXPECT_NEAR(seconds, 1.0, k.wave ? 0.0001 : 0.1);
}

INSTANTIATE_TEST_SUITE_P(Names, PlaysByContent,
                         ::testing::Values(NamedCase{"wave_as_wma", ".wma", true},
                                           NamedCase{"wave_as_asf", ".ASF", true},
                                           NamedCase{"wave_as_xyz", ".xyz", true},
                                           NamedCase{"wma_as_xyz", ".xyz", false}, NamedCase{"wma", ".wma", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvik::test
