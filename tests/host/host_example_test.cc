// The example host (examples/play_range.cc) run as its own process, as a host developer first runs
// it: with an empty registry it takes the component from the folder of the host library, plays
// the range with its fades into a WAV file and prints the event; its mistakes get messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "orvik/test/wave_fixture.h"
#include "play_test_util.h"

namespace orvik::test {
namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(HostExample, PlaysTheRangeWithFadesAndPrintsTheEvent) {
  ASSERT_TRUE(ComponentBuilt());
  WaveRecipe tone;
  tone.sample_rate = 22050;
  tone.channels = 1;
  tone.frames = 33075;  // 1.5 s
  const std::string input = FixturePath("example-tone.wav");
  ASSERT_TRUE(WriteBytes(input, MakeWaveFile(tone)));
  const std::string output = FixturePath("example-out.wav");
  std::filesystem::remove(output);

  const ProgramRun run = RunProgram(PlayProgramPath(), {input, "200", "1200", "300", "300", "wav:" + output}, 60000);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const std::string component = (std::filesystem::path(PlayProgramPath()).parent_path() / "OrvikDsPlay.so").string();
  EXPECT_TRUE(Contains(run.out, "component from " + component + "\n")) << run.out;
  EXPECT_TRUE(Contains(run.out, "opened " + input + " (1500 ms), playing 200 to 1200 ms\n")) << run.out;
  EXPECT_TRUE(Contains(run.out, "event DSPE_COMPLETE  state DSPS_STOPPED  cookie \"example\"\n")) << run.out;
  EXPECT_TRUE(Contains(run.out, "finished at 1200 ms, DSPS_STOPPED\n")) << run.out;

  const WavFile wav = ReadWav(output);
  ASSERT_TRUE(wav.ok);
  EXPECT_NEAR(static_cast<double>(wav.frames()), 22050, 22050 * 0.02);
  // 300 ms fades at both ends: the first and last 20 ms are far below the middle.
  const double middle = RmsOf(wav, 0, 9000, 4000);
  EXPECT_GT(middle, 0.2);
  EXPECT_LT(RmsOf(wav, 0, 0, 441), middle * 0.2);
  EXPECT_LT(RmsOf(wav, 0, wav.frames() - 441, 441), middle * 0.2);
}

TEST(HostExample, FailuresGetAMessageAndStatusOne) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string says;
  } cases[] = {
      {{"a.wav"}, 2, "usage: play_range FILE START_MS STOP_MS FADE_IN_MS FADE_OUT_MS [OUTPUT]"},
      {{"/nonexistent/a.wav", "0", "100", "0", "0", "null"},
       1,
       "play_range: /nonexistent/a.wav: DSPLAYER_E_FILENOTFOUND 0x80040402"},
  };
  for (const Case& c : cases) {
    const ProgramRun run = RunProgram(PlayProgramPath(), c.args, 60000);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.says;
    EXPECT_TRUE(Contains(run.err, c.says)) << run.err;
  }
}

}  // namespace
}  // namespace orvik::test
