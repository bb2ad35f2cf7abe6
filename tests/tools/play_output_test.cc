// Where orvik-play's audio and words go, run as its own process: an output the user asked for
// that cannot work ends the run before anything plays; only the default device falls back, and
// says so; stdout stays clean for audio written to wav:/dev/stdout; --quiet and --verbose; and
// fades on the formats whose native rendering has no fade step.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "orvik/platform/audio/audio_output.h"
#include "orvik/test/encoded_fixtures.h"
#include "orvik/test/wave_fixture.h"
#include "play_test_util.h"

namespace orvik::test {
namespace {

// Writes a mono tone of 2000 frames at 8000 Hz, which lasts 250 ms, and returns WriteWave's
// result, which the tests pass to the program as its input file. StdoutCarriesOnlyTheAudio checks
// for exactly 2000 frames, so a change to the length here must be made there too.
std::string ShortTone(const std::string& name, double level = 0.5) {
  WaveRecipe recipe;
  recipe.sample_rate = 8000;
  recipe.channels = 1;
  recipe.level = level;
  recipe.frames = 2000;
  return WriteWave(name, recipe);
}

TEST(PlayOutputTest, AnOutputAskedForThatCannotOpenEndsTheRunBeforeAnythingPlays) {
  REQUIRE_COMPONENT();
  const std::string in = ShortTone("output-in.wav");
  const std::string a_directory = FixturePath("output-is-a-directory");
  // The output path itself is made a directory, so it exists but cannot be opened as a file for
  // writing.
  std::filesystem::create_directories(a_directory);
  const std::string read_only = FixturePath("output-read-only");
  std::filesystem::create_directories(read_only);
  // Mode 0555 leaves reading and entering but takes writing away from everyone, the owner
  // included. It is asserted because the read-only case means nothing if the mode was not set.
  ASSERT_EQ(chmod(read_only.c_str(), 0555), 0);
  // Only the name is formed here. The directory must stay absent, because the first and last cases
  // depend on it.
  const std::string missing_dir = FixturePath("no-such-dir");
  // One run of the program: its arguments, the environment settings added for it, and a piece of
  // text that stderr must contain. Since message is matched as a substring, a case can stop early,
  // as the read-only one does at its opening parenthesis, and leave the system's own wording open.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::string message;
  };
  const Case cases[] = {
      {{"--out", "wav:" + missing_dir + "/x.wav", in},
       {},
       "orvik-play: output wav:" + missing_dir + "/x.wav cannot be written: the directory " + missing_dir +
           " does not exist"},
      {{"--out", "wav:" + a_directory, in}, {}, a_directory + " is a directory"},
      {{"--out", "wav:" + read_only + "/x.wav", in}, {}, "the directory " + read_only + " is not writable ("},
      {{"--out", "alsa:orvik_no_such_device", in}, {}, "orvik-play: output alsa:orvik_no_such_device does not open: "},
      // The setting is as much a request as the option.
      {{in},
       {{"ORVIK_AUDIO_OUTPUT", "wav:" + missing_dir + "/y.wav"}},
       "orvik-play: output ORVIK_AUDIO_OUTPUT=wav:" + missing_dir + "/y.wav cannot be written"},
  };
  for (const Case& c : cases) {
    // As nobody when the tests run as root, for whom every directory is writable.
    const ProgramRun run = RunProgram(PlayProgramPath(), c.args, 60000, /*as_nobody=*/true, "", c.env);
    EXPECT_EQ(run.exit_code, 1) << Describe(run);
    EXPECT_TRUE(Contains(run.err, c.message)) << c.message << "\n" << Describe(run);
    // This searches all of stderr, paths included, so no fixture name used in these cases may
    // contain the word.
    EXPECT_FALSE(Contains(run.err, "playing")) << Describe(run);
  }
  // After all the cases, the program must not have created the missing directory on its own.
  EXPECT_FALSE(std::filesystem::exists(missing_dir));
  // Gives the owner write access again so that the directory's contents can be changed later. The
  // loop uses only EXPECT checks, so a failed case still reaches this line.
  chmod(read_only.c_str(), 0755);
}

TEST(PlayOutputTest, OnlyTheDefaultDeviceFallsBackAndSaysSo) {
  REQUIRE_COMPONENT();
  std::string chosen;
  // Probes the default device from the test's own process. Only the description put in chosen is
  // used, and the rfind at position 0 below is a prefix test on it.
  orvik::audio::CreateAudioOutput("alsa:default", &chosen);
  if (chosen.rfind("null (fallback", 0) != 0) GTEST_SKIP() << "this machine's default ALSA device opens";
  const std::string in = ShortTone("fallback-in.wav");
  // The empty string stands for leaving out --out altogether; the other two name the default
  // device explicitly. All three must fall back alike.
  for (const char* out : {"", "alsa", "alsa:default"}) {
    std::vector<std::string> args;
    if (*out) args = {"--out", out};
    args.push_back(in);
    // An empty setting is no setting: the default device.
    const ProgramRun run = RunProgram(PlayProgramPath(), args, 60000, false, "", {{"ORVIK_AUDIO_OUTPUT", ""}});
    EXPECT_EQ(run.exit_code, 0) << out << "\n" << Describe(run);
    EXPECT_TRUE(Contains(run.err, "orvik-play: no sound device: playing silently\n")) << Describe(run);
    EXPECT_TRUE(Contains(run.err, "done: played 1 of 1 files")) << Describe(run);
  }
}

TEST(PlayOutputTest, StdoutCarriesOnlyTheAudio) {
  REQUIRE_COMPONENT();
  const std::string in = ShortTone("stdout-in.wav");
  const ProgramRun run = RunPlay({"--out", "wav:/dev/stdout", in});
  ASSERT_EQ(run.exit_code, 0) << Describe(run);
  const std::string captured = FixturePath("stdout-captured.wav");
  // ReadWav takes a path, so the captured bytes go through a file. Copying by iterators keeps the
  // zero bytes that binary audio contains.
  ASSERT_TRUE(WriteBytes(captured, std::vector<uint8_t>(run.out.begin(), run.out.end())));
  const WavFile wav = ReadWav(captured);
  ASSERT_TRUE(wav.ok) << "stdout is not a WAV stream; it begins: " << run.out.substr(0, 60);
  EXPECT_EQ(wav.frames(), 2000u);
  EXPECT_EQ(run.out.find("playing"), std::string::npos);
  EXPECT_TRUE(Contains(run.err, "playing " + in)) << Describe(run);
  EXPECT_TRUE(Contains(run.err, "done: played 1 of 1 files")) << Describe(run);
}

TEST(PlayOutputTest, APipeWhoseReaderGoesEndsTheRunWithAMessage) {
  REQUIRE_COMPONENT();
  WaveRecipe recipe;
  recipe.sample_rate = 8000;
  recipe.channels = 1;
  // That is 240000 frames. Even at one byte each, they exceed the 4096 bytes the reader takes plus
  // the 64 KiB a Linux pipe holds by default, so the program is still writing when the reader
  // goes.
  recipe.frames = 30 * 8000;  // far more than a pipe holds
  const std::string in = WriteWave("pipe-in.wav", recipe);
  // The reader takes 4 KiB, as `head -c 4096` would, and goes.
  const ProgramRun run =
      RunProgram(PlayProgramPath(), {"--out", "wav:/dev/stdout", in, in}, 60000, false, "", {}, 4096);
  // Not killed by SIGPIPE: it says why it stops and does not try the second file.
  EXPECT_EQ(run.exit_code, 1) << Describe(run);
  EXPECT_TRUE(Contains(run.err, "orvik-play: " + in + ": the output's reader closed the pipe (wav:/dev/stdout)\n"))
      << Describe(run);
  // The same file is given twice, so the total is 2. The first counts as failed, and the second as
  // neither played nor failed.
  EXPECT_TRUE(Contains(run.err, "stopped: played 0 of 2 files, 1 failed")) << Describe(run);
  EXPECT_EQ(run.err.find("playing [2/2]"), std::string::npos) << Describe(run);
}

TEST(PlayOutputTest, QuietSaysOnlyWhatWentWrongAndVerboseTracesEachEvent) {
  REQUIRE_COMPONENT();
  const std::string in = ShortTone("verbosity-in.wav");
  const std::string out = FixturePath("verbosity-out.wav");
  const ProgramRun normal = RunPlay({"--out", "wav:" + out, in});
  EXPECT_EQ(normal.exit_code, 0) << Describe(normal);
  EXPECT_TRUE(Contains(normal.err, "playing " + in)) << Describe(normal);
  EXPECT_FALSE(Contains(normal.err, "DSPE_") || Contains(normal.err, "DSPS_")) << Describe(normal);
  EXPECT_FALSE(Contains(normal.err, "player from")) << Describe(normal);

  const ProgramRun verbose = RunPlay({"-v", "--out", "wav:" + out, in});
  EXPECT_EQ(verbose.exit_code, 0) << Describe(verbose);
  EXPECT_TRUE(Contains(verbose.err, "player from ")) << Describe(verbose);
  EXPECT_TRUE(Contains(verbose.err, "output: wav:" + out + "\n")) << Describe(verbose);
  EXPECT_TRUE(Contains(verbose.err, "event DSPE_COMPLETE  state DSPS_STOPPED\n")) << Describe(verbose);

  for (const char* quiet : {"-q", "--quiet"}) {
    const ProgramRun run = RunPlay({quiet, "--out", "wav:" + out, in});
    EXPECT_EQ(run.exit_code, 0) << Describe(run);
    // Comparing with the empty string, not searching for known phrases, makes any new message on a
    // successful quiet run fail here.
    EXPECT_EQ(run.err, "") << Describe(run);
    EXPECT_EQ(run.out, "") << Describe(run);
    EXPECT_TRUE(ReadWav(out).ok);
  }
  const ProgramRun failing = RunPlay({"-q", "--out", "null", FixturePath("quiet-missing.wav")});
  EXPECT_EQ(failing.exit_code, 1) << Describe(failing);
  // The whole of stderr must be this one line, so a heading or a closing summary would fail the
  // test as well.
  EXPECT_EQ(failing.err, "orvik-play: " + FixturePath("quiet-missing.wav") +
                             ": file not found (DSPLAYER_E_FILENOTFOUND 0x80040402)\n")
      << Describe(failing);
}

// The name is used three ways: as the fixture's file extension, in failure messages and as the
// test's name suffix. GoogleTest accepts only letters, digits and underscores in that suffix.
struct FadeCase {
  const char* name;
  Container container;
  int rate;
  int channels;
};

class PlayFadeTest : public ::testing::TestWithParam<FadeCase> {};

// These formats play natively through the graph's generic rendering, which has no fade step; the
// program asks for converted output at the file's own rate and channels instead.
TEST_P(PlayFadeTest, FadesApplyAndTheFormatIsKept) {
  REQUIRE_COMPONENT();
  const FadeCase& c = GetParam();
  if (!HaveEncoderFor(c.container)) GTEST_SKIP() << "this FFmpeg build lacks the encoder for " << c.name;
  EncodedRecipe recipe;
  recipe.container = c.container;
  recipe.tone.sample_rate = c.rate;
  recipe.tone.channels = c.channels;
  // Two seconds of sound, matching --stop 2000 below, so the fade-out ends where the file ends and
  // the last 50 ms are its quietest part.
  recipe.tone.frames = 2 * c.rate;
  recipe.tone.frequency = 1000;
  const std::string in = FixturePath(std::string("fade.") + c.name);
  ASSERT_TRUE(WriteEncoded(recipe, in));
  const std::string out = in + "-out.wav";
  const ProgramRun run =
      RunPlay({"--start", "0", "--stop", "2000", "--fade-in", "500", "--fade-out", "500", "--out", "wav:" + out, in});
  ASSERT_EQ(run.exit_code, 0) << Describe(run);
  EXPECT_FALSE(Contains(run.err, "fades cannot apply")) << Describe(run);
  const WavFile wav = ReadWav(out);
  ASSERT_TRUE(wav.ok) << Describe(run);
  EXPECT_EQ(wav.sample_rate, static_cast<uint32_t>(c.rate));
  EXPECT_EQ(wav.channels, c.channels);
  const size_t n = wav.frames();
  const size_t piece = wav.sample_rate / 20;  // 50 ms
  // Requires more than one second of output, which keeps n / 2 - piece from wrapping below zero.
  // At the full two seconds the middle window covers 950 to 1050 ms, clear of the fades, which
  // occupy 0 to 500 and 1500 to 2000 ms.
  ASSERT_GT(n, 20 * piece);
  const double opening = RmsOf(wav, 0, 0, piece);
  const double middle = RmsOf(wav, 0, n / 2 - piece, 2 * piece);
  const double closing = RmsOf(wav, 0, n - piece, piece);
  // A sine with a peak of 0.5 has an RMS of about 0.354. The tolerance of 0.1 leaves room for the
  // change a lossy encoder makes.
  EXPECT_NEAR(middle, 0.5 / std::sqrt(2.0), 0.1) << c.name;
  // If the ramp is linear, the gain over the first 50 of 500 ms rises from 0 to 0.1, an RMS near
  // 0.06 of the middle. The limit of 0.3 is loose enough for other curves, yet an unfaded opening,
  // near 1.0, fails.
  EXPECT_LT(opening, middle * 0.3) << c.name << ": no fade-in";
  EXPECT_LT(closing, middle * 0.3) << c.name << ": no fade-out";
}

// Converted output goes up to 192 kHz; a file beyond it plays natively, and the user hears why
// the fades are missing, once.
TEST(PlayFadeLimitTest, FadesThatCannotApplyAreExplainedOnce) {
  REQUIRE_COMPONENT();
  if (!HaveEncoderFor(Container::kFlac)) GTEST_SKIP() << "this FFmpeg build lacks the FLAC encoder";
  EncodedRecipe recipe;
  recipe.container = Container::kFlac;
  recipe.tone.sample_rate = 384000;
  recipe.tone.channels = 1;
  recipe.tone.frames = 384000;
  const std::string in = FixturePath("fade-384k.flac");
  ASSERT_TRUE(WriteEncoded(recipe, in));
  const std::string out = FixturePath("fade-384k-out.wav");
  const ProgramRun run = RunPlay({"--start", "0", "--stop", "1000", "--fade-in", "300", "--out", "wav:" + out, in});
  // A fade that cannot be applied is reported but does not count as a failure.
  EXPECT_EQ(run.exit_code, 0) << Describe(run);
  const std::string why = "orvik-play: " + in +
                          ": the fades cannot apply: this format's native output has no fade step, and converted "
                          "output cannot carry 384000 Hz, 1 channel\n";
  EXPECT_TRUE(Contains(run.err, why)) << Describe(run);
  // The first and last occurrences coincide when the phrase appears once. They would also be equal
  // if it were absent, which the check above rules out.
  EXPECT_EQ(run.err.find("fades cannot apply"), run.err.rfind("fades cannot apply")) << Describe(run);
  EXPECT_EQ(ReadWav(out).sample_rate, 384000u);
}

// The cases mix 48000 Hz mono with 44100 Hz stereo, so output converted to one fixed rate or
// channel count would fail at least one of them.
INSTANTIATE_TEST_SUITE_P(NativeRenderingFormats, PlayFadeTest,
                         ::testing::Values(FadeCase{"flac", Container::kFlac, 48000, 1},
                                           FadeCase{"ogg", Container::kOggVorbis, 44100, 2},
                                           FadeCase{"wma", Container::kAsfWma2, 44100, 2}),
                         [](const ::testing::TestParamInfo<FadeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvik::test
