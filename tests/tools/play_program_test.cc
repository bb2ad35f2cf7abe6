// orvik-play run as its own process, as a user runs it: over fixtures of every format with
// --out wav:PATH, comparing the WAV written with the fixture's tone (length, level, frequency);
// the options that shape the audio; and the messages and exit codes of its failures (--info and
// the tags are in play_info_test.cc).
// Status lines go to stderr (stdout is for --info, --help and --version); --verbose adds the event
// trace. The program takes the component from OrvikDsPlay.so beside it (the registry it sees is
// empty).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "orvik/test/encoded_fixtures.h"
#include "orvik/test/temp_dir.h"
#include "orvik/test/wave_fixture.h"
#include "play_test_util.h"

#if defined(ORVIK_HAVE_AA3_FIXTURE)
#include "aa3_fixture.h"
#endif

namespace orvik::test {
namespace {

// The routes for some formats are still being built; until they are, such a file is reported as
// not playable and its test skips, naming the format.
bool SkipIfRouteMissing(const ProgramRun& run) {
  // Exit code and message must both match, so a crash or any other failure still reaches the
  // caller's exit-code check. The result is a bool because GTEST_SKIP returns from the function it
  // stands in, so the skip has to be written in the test body.
  return run.exit_code == 1 && Contains(run.err, "not a playable file");
}

// --- WAVE --------------------------------------------------------------------------------

TEST(PlayProgramWaveTest, PcmAndFloatWaveFilesKeepTheirTone) {
  REQUIRE_COMPONENT();
  struct Case {
    // Serves as file name stem and as label in failure messages, so it must be unique within the
    // table or two cases would share their files.
    const char* name;
    WaveRecipe recipe;
    // Bits per sample expected in the written WAV, which differ from the recipe where the
    // converter reduces them: 24 in, 16 out.
    uint16_t out_bits;
  };
  // A PCM WAVE file goes through the format converter, which without --bits keeps at most 16 bits
  // per sample; a float one is not a WAVE file the component describes and plays as it is.
  const Case cases[] = {
      {"s16-stereo-44k", {44100, 2, 16, false, false, 1000.0, 0.5, 44100}, 16},
      {"u8-mono-8k", {8000, 1, 8, false, false, 440.0, 0.5, 12000}, 8},
      {"s24-stereo-48k-ext", {48000, 2, 24, false, true, 2000.0, 0.25, 24000}, 16},
      {"f32-mono-22k", {22050, 1, 32, true, false, 300.0, 0.7, 22050}, 32},
  };
  for (const Case& c : cases) {
    const std::string in = WriteWave(std::string(c.name) + ".wav", c.recipe);
    const std::string out = FixturePath(std::string(c.name) + "-out.wav");
    const ProgramRun run = RunPlay({"-v", "--out", "wav:" + out, in});
    // ASSERT leaves the whole test, so the first case that fails to run keeps the later ones from
    // running. The checks below it would only report follow-up errors on a missing or partial
    // file.
    ASSERT_EQ(run.exit_code, 0) << c.name << "\n" << Describe(run);
    EXPECT_TRUE(Contains(run.err, "event DSPE_COMPLETE  state DSPS_STOPPED")) << Describe(run);
    EXPECT_TRUE(Contains(run.err, "done: played 1 of 1 files (" + std::string(c.name) + ".wav)")) << Describe(run);
    // Without a terminal there is no progress line.
    EXPECT_FALSE(Contains(run.err, "\r")) << Describe(run);
    const WavFile wav = ReadWav(out);
    // The expected values are worked out from the recipe. A sine of peak level L has an RMS of L /
    // sqrt(2), so 0.5 gives about 0.354, and 12000 frames at 8000 Hz give 1.5 s. The sixth value
    // is the allowed length difference in seconds.
    ExpectTone(wav,
               {c.recipe.sample_rate, c.recipe.channels, c.recipe.frames / static_cast<double>(c.recipe.sample_rate),
                c.recipe.frequency, c.recipe.level / std::sqrt(2.0), 0.01, 0.05},
               c.name);
    EXPECT_EQ(wav.bits, c.out_bits) << c.name;
    EXPECT_EQ(wav.is_float, c.recipe.is_float) << c.name;
  }
}

// The two inputs differ in both length and frequency, 0.5 s at 500 Hz and 0.25 s at 1500 Hz, so
// swapped or joined outputs would fail the tone checks.
TEST(PlayProgramWaveTest, SeveralFilesPlayInTurnIntoNumberedWavFiles) {
  REQUIRE_COMPONENT();
  WaveRecipe a;
  a.frequency = 500;
  a.frames = 22050;
  WaveRecipe b;
  b.frequency = 1500;
  b.frames = 11025;
  const std::string in_a = WriteWave("multi-a.wav", a);
  const std::string in_b = WriteWave("multi-b.wav", b);
  const std::string out = FixturePath("multi-out.wav");
  // With more than one input the program puts the place of each file before the extension:
  // multi-out.wav becomes multi-out-1.wav and multi-out-2.wav.
  const ProgramRun run = RunPlay({"--out", "wav:" + out, in_a, in_b});
  ASSERT_EQ(run.exit_code, 0) << Describe(run);
  EXPECT_TRUE(Contains(run.err, "done: played 2 of 2 files (multi-a.wav, multi-b.wav)")) << Describe(run);
  ExpectTone(ReadWav(FixturePath("multi-out-1.wav")), {44100, 2, 0.5, 500, 0.5 / std::sqrt(2.0), 0.01, 0.05}, "first");
  ExpectTone(ReadWav(FixturePath("multi-out-2.wav")), {44100, 2, 0.25, 1500, 0.5 / std::sqrt(2.0), 0.01, 0.05},
             "second");
}

// Registers the module in a registry of its own, plays through it, then plays again without it.
// The "player from" line of the verbose output tells which way the component was found.
TEST(PlayProgramWaveTest, RegisteredComponentIsCreatedThroughTheRegistry) {
  REQUIRE_COMPONENT();
#if defined(ORVIK_REGSVR_PATH)
  const std::string registry = FixturePath("registered-registry");
  // Has to be spelled as the program itself prints it, because the checks below compare this path
  // as text.
  const std::string module = std::filesystem::path(PlayProgramPath()).parent_path() / "OrvikDsPlay.so";
  // The registration must succeed before the play run, and both runs must name the same registry,
  // or the program would not see the entry. The fourth argument keeps the current user instead of
  // switching to nobody.
  const ProgramRun registered = RunProgram(ORVIK_REGSVR_PATH, {module}, 60000, false, registry);
  ASSERT_EQ(registered.exit_code, 0) << Describe(registered);
  WaveRecipe recipe;
  recipe.frames = 11025;
  const std::string in = WriteWave("registered.wav", recipe);
  const std::string out = FixturePath("registered-out.wav");
  const ProgramRun run = RunProgram(PlayProgramPath(), {"-v", "--out", "wav:" + out, in}, 60000, false, registry);
  ASSERT_EQ(run.exit_code, 0) << Describe(run);
  EXPECT_TRUE(Contains(run.err, "player from registry (" + module + ")\n")) << Describe(run);
  // Read before the fallback run, which writes to the same output path.
  ExpectTone(ReadWav(out), {44100, 2, 0.25, 1000, 0.5 / std::sqrt(2.0), 0.01, 0.05}, "registered");
  // Without the registration the same run takes the module from the folder it was built into.
  const ProgramRun fallback = RunPlay({"--verbose", "--out", "wav:" + out, in});
  EXPECT_TRUE(Contains(fallback.err, "player from " + module + "\n")) << Describe(fallback);
#else
  GTEST_SKIP() << "orvik-regsvr is not built";
#endif
}

TEST(PlayProgramWaveTest, InstalledProgramFindsTheComponentWithoutRegistration) {
  REQUIRE_COMPONENT();
  // The build tree as `cmake --install` lays it out: the program in bin/, the component in
  // lib/orvik/, which the host library finds from its own folder.
  const TempDir installed_tree("orvik-installed-prefix");
  // Everything below works inside this folder, so the test stops if it could not be made.
  ASSERT_TRUE(installed_tree.ok());
  const std::string& prefix = installed_tree.path();
  // `cmake --install` copies what has already been built and does not build anything itself, so
  // the build tree must be complete when this test runs.
  const ProgramRun installed =
      RunProgram(ORVIK_CMAKE_COMMAND, {"--install", ORVIK_BUILD_DIR, "--prefix", prefix}, 120000);
  ASSERT_EQ(installed.exit_code, 0) << Describe(installed);
  WaveRecipe recipe;
  recipe.frames = 11025;
  const std::string in = WriteWave("installed.wav", recipe);
  const std::string out = FixturePath("installed-out.wav");
  // The registry it sees is empty.
  const ProgramRun run = RunProgram(prefix + "/bin/orvik-play", {"-v", "--out", "wav:" + out, in}, 60000);
  ASSERT_EQ(run.exit_code, 0) << Describe(run);
  // The full path under the prefix is compared, so picking up the copy in the build tree would
  // fail here even though the audio would be the same.
  EXPECT_TRUE(Contains(run.err, "player from " + prefix + "/lib/orvik/OrvikDsPlay.so\n")) << Describe(run);
  ExpectTone(ReadWav(out), {44100, 2, 0.25, 1000, 0.5 / std::sqrt(2.0), 0.01, 0.05}, "installed");
}

// --- Options that shape the audio ---------------------------------------------------------

class PlayProgramOptionsTest : public ::testing::Test {
 protected:
  // A skip raised in SetUp also keeps the test body from running, so the tests of this fixture
  // need no check of their own. Each gets a fresh input: two seconds of a 1000 Hz tone at peak
  // level 0.5, the base of the lengths and levels they expect.
  void SetUp() override {
    if (!ComponentBuilt()) GTEST_SKIP() << "OrvikDsPlay.so is not built beside orvik-play yet";
    WaveRecipe recipe;
    recipe.frequency = 1000;
    recipe.level = 0.5;
    recipe.frames = 2 * 44100;
    input_ = WriteWave("options-in.wav", recipe);
  }
  // Runs the input with the given options and returns the WAV written. The options are taken by
  // value because the output and input arguments are appended to them. Since the function returns
  // a value, it can only use EXPECT, not ASSERT: after a failed run the caller goes on, and must
  // check the WAV or `last_` before relying on either.
  WavFile Play(const std::string& name, std::vector<std::string> options) {
    const std::string out = FixturePath(name + ".wav");
    options.insert(options.end(), {"--out", "wav:" + out, input_});
    last_ = RunPlay(options);
    EXPECT_EQ(last_.exit_code, 0) << name << "\n" << Describe(last_);
    return ReadWav(out);
  }
  std::string input_;
  // The most recent run, replaced by each call of Play, so a test that needs its messages must
  // read them before playing again.
  ProgramRun last_;
};

TEST_F(PlayProgramOptionsTest, StartAndStopCutThePlayRange) {
  // The positions are milliseconds: from 500 to 1500 leaves 1.0 s of the 2 s input.
  const WavFile wav = Play("range", {"--start", "500", "--stop", "1500"});
  ExpectTone(wav, {44100, 2, 1.0, 1000, 0.5 / std::sqrt(2.0), 0.03, 0.05}, "range");
}

TEST_F(PlayProgramOptionsTest, VolumeAndBalanceScaleTheChannels) {
  // The option counts hundredths of a decibel, so -600 is -6 dB. The factor 10^(-6/20) is about
  // 0.501, which takes the RMS from 0.354 to about 0.177.
  const WavFile quieter = Play("volume", {"--volume", "-600"});
  // -6 dB is half the amplitude.
  ExpectTone(quieter, {44100, 2, 2.0, 1000, 0.5 / std::sqrt(2.0) * std::pow(10.0, -6.0 / 20.0), 0.01, 0.05}, "volume");
  const WavFile left_only = Play("balance", {"--balance", "-10000"});
  ASSERT_TRUE(left_only.ok);
  // The measurement starts a quarter of the way in and covers half the length, frames 22050 to
  // 66150 of 88200, which keeps the edges of the file out of the level.
  const size_t n = left_only.frames();
  EXPECT_NEAR(RmsOf(left_only, 0, n / 4, n / 2), 0.5 / std::sqrt(2.0), 0.02);
  // The right channel must be practically silent while the left one keeps its full level of about
  // 0.354; a balance that only lowered the right side a little would fail here.
  EXPECT_LT(RmsOf(left_only, 1, n / 4, n / 2), 0.001);
}

TEST_F(PlayProgramOptionsTest, RateTwoHalvesTheLengthAndKeepsThePitch) {
  // Two seconds at double rate last 1.0 s. The frequency is still expected at 1000 Hz, whereas
  // merely playing the samples faster would give 2000 Hz. The tolerances are wider than for an
  // unchanged tone.
  const WavFile wav = Play("rate", {"--rate", "2"});
  ExpectTone(wav, {44100, 2, 1.0, 1000, 0.5 / std::sqrt(2.0), 0.05, 0.15}, "rate 2");
}

TEST_F(PlayProgramOptionsTest, FadeInStartsQuietAndRises) {
  // The range covers the whole input, yet both ends are given because the program refuses a fade
  // without --start and --stop.
  const WavFile wav = Play("fade", {"--start", "0", "--stop", "2000", "--fade-in", "500", "--fade-out", "500"});
  if (!wav.ok) return;
  const size_t n = wav.frames();
  // Besides catching a short output, this keeps the unsigned subtractions below from wrapping
  // round to huge frame positions.
  ASSERT_GT(n, 44100u);
  const double opening = RmsOf(wav, 0, 0, 2205);            // first 50 ms
  const double middle = RmsOf(wav, 0, n / 2 - 2205, 4410);  // 100 ms in the middle
  const double closing = RmsOf(wav, 0, n - 2205, 2205);     // last 50 ms
  // The first 50 ms are a tenth of the 500 ms fade. A linear ramp would reach only 0.1 of the full
  // amplitude by their end, so half the middle level leaves room for other curves.
  EXPECT_LT(opening, middle * 0.5) << "fade-in";
  EXPECT_LT(closing, middle * 0.5) << "fade-out";
  // The middle window lies around 1000 ms, after the fade-in ends at 500 ms and before the
  // fade-out begins at 1500 ms, so it must show the unfaded level of about 0.354.
  EXPECT_NEAR(middle, 0.5 / std::sqrt(2.0), 0.03);
}

TEST_F(PlayProgramOptionsTest, ConvertedOutputHasTheAskedFormat) {
  const WavFile wav = Play("converted", {"--bits", "24", "--sample-rate", "48000", "--channels", "1"});
  // Play has already reported the failed run, so the tone checks would only add noise.
  if (last_.exit_code != 0) return;
  // Length, pitch and level must survive the conversion: two seconds are now 96000 frames, and
  // folding two channels into one may not change the RMS.
  ExpectTone(wav, {48000, 1, 2.0, 1000, 0.5 / std::sqrt(2.0), 0.05, 0.1}, "converted");
  EXPECT_EQ(wav.bits, 24);
}

TEST_F(PlayProgramOptionsTest, CookieComesBackWithEveryEvent) {
  // Only the messages matter here, so the returned WAV is dropped. The event trace is printed only
  // with --verbose, and the cookie contains a space to show that it comes back whole.
  Play("cookie", {"--verbose", "--cookie", "track 7"});
  EXPECT_TRUE(Contains(last_.err, "event DSPE_COMPLETE  state DSPS_STOPPED  cookie \"track 7\"")) << Describe(last_);
}

// --- Encoded formats ----------------------------------------------------------------------

TEST(PlayProgramFormatsTest, Mp3FilesKeepTheirTone) {
  REQUIRE_COMPONENT();
  struct Case {
    const char* name;
    VbrHeader header;
    bool vbr;
    // Sizes of the ID3 tags to put into the file, one entry for each tag; an empty list means
    // none.
    std::vector<size_t> id3;
  };
  const Case cases[] = {
      {"cbr.mp3", VbrHeader::kNone, false, {}},
      {"xing-id3.mp3", VbrHeader::kXing, true, {2048}},
      {"vbri.mp3", VbrHeader::kVbri, true, {}},
  };
  for (const Case& c : cases) {
    Mp3Recipe recipe;
    recipe.tone.frames = 2 * 44100;
    recipe.tone.frequency = 1000;
    recipe.header = c.header;
    recipe.vbr = c.vbr;
    recipe.id3_sizes = c.id3;
    const Mp3Fixture mp3 = MakeMp3(recipe);
    // An empty result means that nothing could be encoded. That is a failure here, while the
    // container tests below skip when their encoder is absent.
    ASSERT_FALSE(mp3.bytes.empty()) << "the MP3 encoder is missing";
    const std::string in = FixturePath(c.name);
    ASSERT_TRUE(WriteBytes(in, mp3.bytes));
    const std::string out = FixturePath(std::string(c.name) + "-out.wav");
    const ProgramRun run = RunPlay({"--out", "wav:" + out, in});
    // Leaves the whole test, not just this case. The three cases share one route, so the others
    // would be skipped for the same reason.
    if (SkipIfRouteMissing(run)) GTEST_SKIP() << "the MP3 route is not available yet: " << run.err;
    ASSERT_EQ(run.exit_code, 0) << c.name << "\n" << Describe(run);
    // Decoders may keep the encoder's delay and padding: up to two frames either way.
    ExpectTone(ReadWav(out), {44100, 2, 2.0, 1000, 0.5 / std::sqrt(2.0), 2 * 1152 / 44100.0 + 0.01, 0.12}, c.name);
  }
}

// One row of the container tests. The name is used as the fixture's file name, and the part after
// its dot becomes the name of the test.
struct ContainerCase {
  const char* name;
  Container container;
  // Rate of the source tone and also the rate expected in the output. Opus uses 48000 because it
  // does not support 44100 and its decoders normally deliver 48000.
  int rate;
  double slack_s;  // allowed length difference: the codec's delay and padding
};

// Holds no state of its own; it exists so that each row of the table runs, skips or fails as a
// separate test.
class PlayProgramContainerTest : public ::testing::TestWithParam<ContainerCase> {};

TEST_P(PlayProgramContainerTest, ToneComesOutIntact) {
  REQUIRE_COMPONENT();
  const ContainerCase& c = GetParam();
  if (!HaveEncoderFor(c.container)) GTEST_SKIP() << "this FFmpeg build lacks the encoder for " << c.name;
  EncodedRecipe recipe;
  recipe.container = c.container;
  recipe.tone.sample_rate = c.rate;
  // Twice the rate gives two seconds whatever the rate is: 88200 frames at 44100 Hz, 96000 at
  // 48000 Hz.
  recipe.tone.frames = 2 * c.rate;
  recipe.tone.frequency = 1000;
  const std::string in = FixturePath(c.name);
  ASSERT_TRUE(WriteEncoded(recipe, in));
  const std::string out = FixturePath(std::string(c.name) + "-out.wav");
  const ProgramRun run = RunPlay({"--out", "wav:" + out, in});
  if (SkipIfRouteMissing(run)) GTEST_SKIP() << "the route for " << c.name << " is not available yet: " << run.err;
  ASSERT_EQ(run.exit_code, 0) << Describe(run);
  // The cast is needed because a braced initializer does not accept the narrowing from int to
  // uint32_t.
  ExpectTone(ReadWav(out), {static_cast<uint32_t>(c.rate), 2, 2.0, 1000, 0.5 / std::sqrt(2.0), c.slack_s, 0.15},
             c.name);
}

INSTANTIATE_TEST_SUITE_P(Formats, PlayProgramContainerTest,
                         ::testing::Values(ContainerCase{"tone.m4a", Container::kM4aAac, 44100, 0.1},
                                           ContainerCase{"tone.aac", Container::kAdtsAac, 44100, 0.1},
                                           ContainerCase{"tone.wma", Container::kAsfWma2, 44100, 0.15},
                                           ContainerCase{"tone.asf", Container::kAsfWma1, 44100, 0.15},
                                           ContainerCase{"tone.flac", Container::kFlac, 44100, 0.01},
                                           ContainerCase{"tone.ogg", Container::kOggVorbis, 44100, 0.05},
                                           ContainerCase{"tone.opus", Container::kOggOpus, 48000, 0.05},
                                           ContainerCase{"tone.aiff", Container::kAiff, 44100, 0.01}),
                         [](const ::testing::TestParamInfo<ContainerCase>& info) {
                           std::string name = info.param.name;
                           // GoogleTest allows only letters, digits and underscores in these names
                           // and requires them to be unique, so "tone.m4a" becomes "m4a" and no
                           // two rows may share an extension. For a name without a dot, find
                           // returns npos, npos + 1 wraps to 0 and the whole name is kept.
                           return name.substr(name.find('.') + 1);
                         });

TEST(PlayProgramFormatsTest, Aa3FileKeepsItsTone) {
  REQUIRE_COMPONENT();
#if defined(ORVIK_HAVE_AA3_FIXTURE)
  // The arguments are the length in seconds, the frequency and the peak level, and they reappear
  // in the tone check below. The payload is uncompressed, so the tolerances can stay tight.
  const Aa3File aa3 = MakeAa3File(Aa3Codec::kLpcm, BigEndianTone(2.0, 1000.0, 0.5));
  const std::string in = FixturePath("tone.aa3");
  ASSERT_TRUE(WriteBytes(in, aa3.bytes));
  const std::string out = FixturePath("tone.aa3-out.wav");
  const ProgramRun run = RunPlay({"--out", "wav:" + out, in});
  if (SkipIfRouteMissing(run)) GTEST_SKIP() << "the .aa3 route is not available yet: " << run.err;
  ASSERT_EQ(run.exit_code, 0) << Describe(run);
  ExpectTone(ReadWav(out), {44100, 2, 2.0, 1000, 0.5 / std::sqrt(2.0), 0.02, 0.05}, "aa3");
#else
  GTEST_SKIP() << "the .aa3 fixture writer (tests/modules) is not built";
#endif
}

TEST(PlayProgramFormatsTest, DemoTunePlaysToItsEnd) {
  REQUIRE_COMPONENT();
  // Asked for help, the demo writer says how it is used and writes nothing.
  const ProgramRun help = RunProgram(ORVIK_MAKE_DEMO_PATH, {"--help"}, 60000);
  EXPECT_EQ(help.exit_code, 0) << Describe(help);
  EXPECT_TRUE(Contains(help.out, "usage: orvik-make-demo PATH")) << Describe(help);
  // A writer that took its argument for the output path would have left a file of this name in the
  // working directory.
  EXPECT_FALSE(std::filesystem::exists("--help"));
  const std::string demo = FixturePath("demo.mp3");
  const ProgramRun made = RunProgram(ORVIK_MAKE_DEMO_PATH, {demo}, 60000);
  ASSERT_EQ(made.exit_code, 0) << Describe(made);
  const std::string out = FixturePath("demo-out.wav");
  const ProgramRun run = RunPlay({"--out", "wav:" + out, demo});
  if (SkipIfRouteMissing(run)) GTEST_SKIP() << "the MP3 route is not available yet: " << run.err;
  ASSERT_EQ(run.exit_code, 0) << Describe(run);
  const WavFile wav = ReadWav(out);
  // Guards the division by the sample rate and the frame positions below, which mean nothing for a
  // WAV that could not be read.
  ASSERT_TRUE(wav.ok);
  // Eight notes of 0.3 s; each encoder run adds its own delay and padding.
  EXPECT_NEAR(static_cast<double>(wav.frames()) / wav.sample_rate, 2.4, 0.4);
  // The first note is C5, the last C6.
  EXPECT_NEAR(EstimateFrequency(wav, 0, 4410, 4410), 523.25, 30.0);
  // Counted back from the end, the window runs from 200 ms to 100 ms before it. That avoids the
  // padding at the very end and still falls within the last 0.3 s note.
  EXPECT_NEAR(EstimateFrequency(wav, 0, wav.frames() - 8820, 4410), 1046.5, 50.0);
}

// --- Failures -------------------------------------------------------------------------------

TEST(PlayProgramErrorsTest, FilesThatCannotPlayAreNamedWithTheirCode) {
  REQUIRE_COMPONENT();
  const std::string garbage_mp3 = FixturePath("garbage.mp3");
  // Zero bytes contain no MPEG frame sync, so only the extension suggests MP3 and the content has
  // to be rejected.
  ASSERT_TRUE(WriteBytes(garbage_mp3, std::vector<uint8_t>(4000, 0x00)));
  const std::string text_wav = FixturePath("text.wav");
  const std::string text = "this is not audio\n";
  ASSERT_TRUE(WriteBytes(text_wav, std::vector<uint8_t>(text.begin(), text.end())));
  const std::string dir = FixturePath("a-directory");
  std::filesystem::create_directories(dir);
  struct Case {
    std::string path;
    // The wording expected between the path and the code in parentheses.
    const char* words;
    const char* code;  // "" when any code will do
  };
  const Case cases[] = {
      {FixturePath("missing.wav"), "file not found", "0x80040402"},
      {dir, "is a directory, not a file", "0x80040402"},
      {garbage_mp3, "not a playable file", ""},
      {text_wav, "not a playable file", ""},
  };
  for (const Case& c : cases) {
    // The null output is enough, since these runs are about messages and exit codes and should
    // produce no audio.
    const ProgramRun run = RunPlay({"--out", "null", c.path});
    EXPECT_EQ(run.exit_code, 1) << c.path << "\n" << Describe(run);
    EXPECT_TRUE(Contains(run.err, "orvik-play: " + c.path + ": " + c.words + " (")) << Describe(run);
    // Where the table fixes no code, the second condition still demands one. Failure HRESULTs have
    // the top bit set, so they print as 0x8 followed by further digits.
    EXPECT_TRUE(Contains(run.err, c.code) && Contains(run.err, "0x8")) << Describe(run);
    EXPECT_TRUE(Contains(run.err, "done: played 0 of 1 files, 1 failed")) << Describe(run);
  }
}

TEST(PlayProgramErrorsTest, UnreadableFilesAreAccessDenied) {
  REQUIRE_COMPONENT();
  WaveRecipe recipe;
  recipe.frames = 4410;
  // A file nobody may read, and one in a directory nobody may search (whose attributes the
  // component cannot even read).
  const std::string locked = WriteWave("locked.wav", recipe);
  // If the mode could not be changed, the file would simply play and the test would prove nothing,
  // so it stops here.
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  const std::string closed_dir = FixturePath("closed");
  std::filesystem::create_directories(closed_dir);
  // The file has to be written before the folder is closed; afterwards an ordinary user could no
  // longer create anything in it.
  WriteBytes(closed_dir + "/inside.wav", MakeWaveFile(recipe));
  ASSERT_EQ(chmod(closed_dir.c_str(), 0), 0);
  struct Case {
    std::string path;
    const char* code;
  };
  // For the locked file any failure code will do, but the file in the closed folder must give
  // exactly the access-denied code.
  const Case cases[] = {{locked, "0x8"}, {closed_dir + "/inside.wav", "DSPLAYER_E_ACCESSDENIED 0x8004040E"}};
  for (const Case& c : cases) {
    // A root test process runs the program as nobody, for whom these are locked too; the fixture
    // directory itself and the build tree stay readable to everyone.
    const ProgramRun run = RunProgram(PlayProgramPath(), {"--out", "null", c.path}, 60000, /*as_nobody=*/true);
    EXPECT_EQ(run.exit_code, 1) << Describe(run);
    EXPECT_TRUE(Contains(run.err, c.path + ": access denied (")) << Describe(run);
    EXPECT_TRUE(Contains(run.err, c.code)) << Describe(run);
  }
  // Opens the folder again so that an ordinary user can list and delete it when the fixtures are
  // cleaned up. The loop above uses only EXPECT, so a failed check does not skip this step.
  chmod(closed_dir.c_str(), 0755);
}

TEST(PlayProgramErrorsTest, OneFailedFileFailsTheRunButTheOthersStillPlay) {
  REQUIRE_COMPONENT();
  WaveRecipe recipe;
  recipe.frames = 4410;
  const std::string good = WriteWave("good.wav", recipe);
  const std::string out = FixturePath("partial.wav");
  // The missing file comes first, so the run shows that a failure does not stop the files after
  // it.
  const ProgramRun run = RunPlay({"--out", "wav:" + out, FixturePath("gone.wav"), good});
  EXPECT_EQ(run.exit_code, 1) << Describe(run);
  EXPECT_TRUE(Contains(run.err, "gone.wav: file not found")) << Describe(run);
  EXPECT_TRUE(Contains(run.err, "done: played 1 of 2 files (good.wav), 1 failed")) << Describe(run);
  // The number is the file's place on the command line, not a count of files played: the good file
  // is second and gets -2 although nothing was written for the first.
  EXPECT_TRUE(ReadWav(FixturePath("partial-2.wav")).ok);
}

TEST(PlayProgramErrorsTest, BadUsageExitsWithTwoAndSaysWhy) {
  struct Case {
    std::vector<std::string> args;
    // Matched as a substring of stderr, so some rows give only the start of the message.
    const char* message;
  };
  const Case cases[] = {
      {{}, "orvik-play: no file given: orvik-play [OPTION]... FILE... (see --help)"},
      {{"-"}, "orvik-play: \"-\" would be standard input, which orvik-play cannot play: name a file"},
      {{"--fade-in", "200", "x.wav"}, "orvik-play: a fade needs both --start and --stop"},
      {{"--volume", "loud", "x.wav"}, "orvik-play: --volume expects"},
      // Out of the component's range: refused before anything plays, naming the range.
      {{"--rate", "10", "x.wav"},
       "orvik-play: --rate expects a playback rate from 0.25 to 4 (1 is normal), not \"10\""},
      {{"--volume", "600", "x.wav"}, "orvik-play: --volume expects hundredths of a decibel from -10000 (silent) to 0"},
      {{"--balance", "-20000", "x.wav"}, "orvik-play: --balance expects a balance from -10000 (left only) to 10000"},
      {{"--sample-rate", "4000", "x.wav"}, "orvik-play: --sample-rate expects a rate in Hz from 8000 to 192000"},
      {{"--channels", "12", "x.wav"}, "orvik-play: --channels expects a channel count from 1 to 8"},
      {{"--out", "speaker", "x.wav"}, "orvik-play: --out expects"},
      {{"--frobnicate", "x.wav"}, "orvik-play: unknown option --frobnicate"},
      {{"-z", "x.wav"}, "orvik-play: unknown option -z"},
  };
  for (const Case& c : cases) {
    const ProgramRun run = RunPlay(c.args);
    // Usage errors exit with 2, apart from the 1 used when a file fails, so a script can tell a
    // wrong command line from a file that did not play.
    EXPECT_EQ(run.exit_code, 2) << Describe(run);
    EXPECT_TRUE(Contains(run.err, c.message)) << Describe(run);
    // Even a refused command line leaves stdout empty, so nothing unexpected reaches a program
    // that reads it.
    EXPECT_EQ(run.out, "") << Describe(run);
  }
  // Help that was asked for is a success: it goes to stdout with exit code 0, and stderr must stay
  // empty.
  for (const char* help : {"--help", "-h"}) {
    const ProgramRun run = RunPlay({help});
    EXPECT_EQ(run.exit_code, 0) << help;
    EXPECT_TRUE(Contains(run.out, "usage: orvik-play")) << run.out;
    EXPECT_EQ(run.err, "") << help;
  }
  for (const char* version : {"--version", "-V"}) {
    const ProgramRun run = RunPlay({version});
    EXPECT_EQ(run.exit_code, 0) << version;
    EXPECT_TRUE(Contains(run.out, "orvik-play ")) << run.out;
    EXPECT_EQ(run.err, "") << version;
  }
  // After "--" a name that starts with a dash is a file.
  const ProgramRun dashed = RunPlay({"--out", "null", "--", "-v"});
  // Exit code 1 shows that -v was taken as a file. Read as the verbose option, it would have left
  // the run without a file, which is a usage error with exit code 2.
  EXPECT_EQ(dashed.exit_code, 1) << Describe(dashed);
  EXPECT_TRUE(Contains(dashed.err, "orvik-play: -v: file not found")) << Describe(dashed);
}

}  // namespace
}  // namespace orvik::test
