// orvik-play's pure pieces: the option rules, the names of WAV files for several inputs, the key
// decoder over split escape sequences, and the progress line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvik/player_types.h"
#include "tools/orvik-play/key_decoder.h"
#include "tools/orvik-play/options.h"
#include "tools/orvik-play/progress_line.h"

namespace orvik::play {
namespace {

ParseResult Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "orvik-play");
  return ParseOptions(args);
}

TEST(PlayOptionsTest, EveryOptionReachesItsField) {
  const ParseResult r =
      Parse({"--start",        "1000",      "--stop=9000", "--fade-in",     "200",       "--fade-out", "300",
             "--rate",         "1.5",       "--volume",    "-600",          "--balance", "-2500",      "--out",
             "wav:/tmp/x.wav", "--bits",    "24",          "--sample-rate", "48000",     "--channels", "1",
             "--cookie",       "my cookie", "a.wav",       "b.mp3"});
  ASSERT_TRUE(r.ok()) << r.error;
  const PlayOptions& o = r.options;
  EXPECT_EQ(o.files, (std::vector<std::string>{"a.wav", "b.mp3"}));
  EXPECT_EQ(o.start_ms, 1000);
  EXPECT_EQ(o.stop_ms, 9000);
  EXPECT_EQ(o.fade_in_ms, 200);
  EXPECT_EQ(o.fade_out_ms, 300);
  EXPECT_DOUBLE_EQ(o.rate.value(), 1.5);
  EXPECT_EQ(o.volume_cb, -600);
  EXPECT_EQ(o.balance, -2500);
  EXPECT_EQ(o.output, "wav:/tmp/x.wav");
  EXPECT_EQ(o.bits, 24);
  EXPECT_EQ(o.sample_rate, 48000);
  EXPECT_EQ(o.channels, 1);
  EXPECT_EQ(o.cookie, "my cookie");
  EXPECT_TRUE(o.WantsConvertedOutput());
}

TEST(PlayOptionsTest, DefaultsKeepNativeOutputAndSetNothing) {
  const ParseResult r = Parse({"a.wav"});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_FALSE(r.options.WantsConvertedOutput());
  EXPECT_FALSE(r.options.HasFade());
  EXPECT_FALSE(r.options.start_ms || r.options.stop_ms || r.options.rate || r.options.volume_cb);
  EXPECT_EQ(r.options.output, "");
}

TEST(PlayOptionsTest, DoubleDashEndsOptionsAndFlagsNeedNoFile) {
  ParseResult r = Parse({"--", "--start"});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.options.files, std::vector<std::string>{"--start"});
  r = Parse({"--help"});
  EXPECT_TRUE(r.ok() && r.options.help);
  r = Parse({"--version"});
  EXPECT_TRUE(r.ok() && r.options.version);
  r = Parse({"--info", "x.mp3"});
  EXPECT_TRUE(r.ok() && r.options.info);
}

TEST(PlayOptionsTest, BadUsageIsRefusedWithAReason) {
  struct Case {
    std::vector<std::string> args;
    const char* expected;  // part of the message
  };
  const Case cases[] = {
      {{}, "no file given"},
      {{"--bogus", "a.wav"}, "unknown option --bogus"},
      {{"a.wav", "--start"}, "--start needs a value"},
      {{"--start", "-5", "a.wav"}, "--start expects milliseconds"},
      {{"--start", "12abc", "a.wav"}, "--start expects"},
      {{"--stop", "99999999999", "a.wav"}, "--stop expects"},
      {{"--volume", "1", "a.wav"}, "--volume expects"},
      {{"--volume", "-10001", "a.wav"}, "--volume expects"},
      {{"--balance", "10001", "a.wav"}, "--balance expects"},
      {{"--rate", "0", "a.wav"}, "--rate expects"},
      {{"--rate", "nan", "a.wav"}, "--rate expects"},
      {{"--rate", "fast", "a.wav"}, "--rate expects"},
      {{"--bits", "12", "a.wav"}, "--bits expects"},
      {{"--bits", "64", "a.wav"}, "--bits expects"},
      {{"--sample-rate", "10", "a.wav"}, "--sample-rate expects"},
      {{"--channels", "0", "a.wav"}, "--channels expects"},
      {{"--out", "pulse", "a.wav"}, "--out expects"},
      {{"--out", "wav:", "a.wav"}, "--out expects"},
      {{"--out", "alsa:", "a.wav"}, "--out expects"},
      {{"--help=yes"}, "--help takes no value"},
      {{"--start", "5000", "--stop", "5000", "a.wav"}, "--stop must be later than --start"},
      {{"--fade-in", "100", "a.wav"}, "a fade needs both --start and --stop"},
      {{"--fade-out", "100", "--start", "0", "a.wav"}, "a fade needs both --start and --stop"},
      {{"--fade-in", "100", "--stop", "2000", "a.wav"}, "a fade needs both --start and --stop"},
  };
  for (const Case& c : cases) {
    const ParseResult r = Parse(c.args);
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    EXPECT_FALSE(r.ok()) << joined;
    EXPECT_NE(r.error.find(c.expected), std::string::npos) << joined << "-> " << r.error;
  }
}

TEST(PlayOptionsTest, AcceptedOutputs) {
  for (const char* out : {"null", "alsa", "alsa:default", "alsa:hw:0,0", "wav:/tmp/a.wav", "wav:rel"}) {
    const ParseResult r = Parse({"--out", out, "a.wav"});
    EXPECT_TRUE(r.ok()) << out << ": " << r.error;
  }
}

TEST(PlayOptionsTest, SeveralFilesWriteNumberedWavFiles) {
  struct Case {
    const char* output;
    size_t index;
    size_t count;
    const char* expected;
  };
  const Case cases[] = {
      {"wav:/tmp/out.wav", 0, 1, "wav:/tmp/out.wav"},
      {"wav:/tmp/out.wav", 0, 2, "wav:/tmp/out-1.wav"},
      {"wav:/tmp/out.wav", 1, 2, "wav:/tmp/out-2.wav"},
      {"wav:/tmp/out", 2, 3, "wav:/tmp/out-3"},
      {"wav:/tmp/a.b/out", 0, 2, "wav:/tmp/a.b/out-1"},
      {"wav:/tmp/.hidden", 0, 2, "wav:/tmp/.hidden-1"},
      {"null", 1, 2, "null"},
      {"", 1, 2, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(OutputForFile(c.output, c.index, c.count), c.expected) << c.output;
}

TEST(KeyDecoderTest, PlainKeysAndArrowSequences) {
  KeyDecoder decoder;
  EXPECT_EQ(decoder.Feed(" fre+-[]q"),
            (std::vector<Key>{Key::kPauseResume, Key::kScanForward, Key::kScanBackward, Key::kEndScan, Key::kVolumeUp,
                              Key::kVolumeDown, Key::kBalanceLeft, Key::kBalanceRight, Key::kQuit}));
  EXPECT_EQ(decoder.Feed("\x1b[C\x1b[D\x1bOC\x1b[1;5D"),
            (std::vector<Key>{Key::kSeekForward, Key::kSeekBack, Key::kSeekForward, Key::kSeekBack}));
  // Up and down arrows, letters without a meaning: nothing.
  EXPECT_TRUE(decoder.Feed("\x1b[A\x1b[Bxyz").empty());
}

TEST(KeyDecoderTest, SequenceSplitAcrossReadsCompletesLater) {
  const std::string right = "\x1b[C";
  for (size_t cut = 1; cut < right.size(); ++cut) {
    KeyDecoder decoder;
    EXPECT_TRUE(decoder.Feed(right.substr(0, cut)).empty()) << cut;
    EXPECT_EQ(decoder.Feed(right.substr(cut) + "q"), (std::vector<Key>{Key::kSeekForward, Key::kQuit})) << cut;
  }
}

TEST(KeyDecoderTest, LoneEscapeAndGarbledSequencesDoNotSwallowLaterKeys) {
  KeyDecoder decoder;
  // ESC then 'q': the escape is dropped, the q still counts.
  EXPECT_EQ(decoder.Feed("\x1bq"), std::vector<Key>{Key::kQuit});
  // An endless parameter list is dropped once it grows too long.
  EXPECT_TRUE(decoder.Feed("\x1b[" + std::string(40, '1')).empty());
  EXPECT_EQ(decoder.Feed(" "), std::vector<Key>{Key::kPauseResume});
}

TEST(ProgressLineTest, ClockFormats) {
  EXPECT_EQ(FormatClock(0), "0:00.0");
  EXPECT_EQ(FormatClock(-50), "0:00.0");
  EXPECT_EQ(FormatClock(12345), "0:12.3");
  EXPECT_EQ(FormatClock(205000), "3:25.0");
  EXPECT_EQ(FormatClock(3600000 + 61000 + 900), "1:01:01.9");
}

TEST(ProgressLineTest, BarFollowsPositionAndClampsBeyondTheEnds) {
  ProgressInfo info;
  info.duration_ms = 10000;
  info.state = DSPS_PLAYING;
  info.volume_cb = -300;
  info.balance = 1000;
  info.position_ms = 5000;
  const std::string half = FormatProgressLine(info);
  EXPECT_EQ(half,
            "0:05.0 / 0:10.0  [" + std::string(14, '#') + std::string(14, '-') + "]  DSPS_PLAYING  vol -300  bal 1000");
  info.position_ms = 25000;
  EXPECT_NE(FormatProgressLine(info).find("[" + std::string(kProgressBarWidth, '#') + "]"), std::string::npos);
  info.position_ms = -1;
  EXPECT_NE(FormatProgressLine(info).find("[" + std::string(kProgressBarWidth, '-') + "]"), std::string::npos);
  info.duration_ms = 0;
  info.position_ms = 700;
  info.state = DSPS_PAUSED;
  const std::string unknown = FormatProgressLine(info);
  EXPECT_NE(unknown.find("0:00.7 / ?:??.?"), std::string::npos) << unknown;
  EXPECT_NE(unknown.find("DSPS_PAUSED"), std::string::npos) << unknown;
}

}  // namespace
}  // namespace orvik::play
