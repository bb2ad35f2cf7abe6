// orvik-play's pure pieces: the option rules, the names of WAV files for several inputs, the key
// decoder over split escape sequences, and the progress line at every terminal width.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvik/player_types.h"
#include "tools/orvik-play/key_decoder.h"
#include "tools/orvik-play/options.h"
#include "tools/orvik-play/output_target.h"
#include "tools/orvik-play/progress_line.h"

namespace orvik::play {
namespace {

// Puts the program name in front, as in argv, so each test lists only the arguments a user would
// type.
ParseResult Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "orvik-play");
  return ParseOptions(args);
}

// Mixes both ways to give a value, "--stop=9000" and "--start 1000". The negative volume and
// balance check that a word with a leading dash is still taken as the value when an option is
// waiting for one.
TEST(PlayOptionsTest, EveryOptionReachesItsField) {
  const ParseResult r =
      Parse({"--start",        "1000",      "--stop=9000", "--fade-in",     "200",       "--fade-out", "300",
             "--rate",         "1.5",       "--volume",    "-600",          "--balance", "-2500",      "--out",
             "wav:/tmp/x.wav", "--bits",    "24",          "--sample-rate", "48000",     "--channels", "1",
             "--cookie",       "my cookie", "a.wav",       "b.mp3"});
  // An ASSERT, because the fields mean nothing once parsing has failed.
  ASSERT_TRUE(r.ok()) << r.error;
  const PlayOptions& o = r.options;
  EXPECT_EQ(o.files, (std::vector<std::string>{"a.wav", "b.mp3"}));
  EXPECT_EQ(o.start_ms, 1000);
  EXPECT_EQ(o.stop_ms, 9000);
  EXPECT_EQ(o.fade_in_ms, 200);
  EXPECT_EQ(o.fade_out_ms, 300);
  // rate is an optional; value() throws if the option never reached it, which also fails the test.
  EXPECT_DOUBLE_EQ(o.rate.value(), 1.5);
  EXPECT_EQ(o.volume_cb, -600);
  EXPECT_EQ(o.balance, -2500);
  EXPECT_EQ(o.output, "wav:/tmp/x.wav");
  EXPECT_EQ(o.bits, 24);
  EXPECT_EQ(o.sample_rate, 48000);
  EXPECT_EQ(o.channels, 1);
  EXPECT_EQ(o.cookie, "my cookie");
  // Bits, sample rate and channels are all set here; the defaults test below sets none of them and
  // expects false.
  EXPECT_TRUE(o.WantsConvertedOutput());
}

TEST(PlayOptionsTest, DefaultsKeepNativeOutputAndSetNothing) {
  const ParseResult r = Parse({"a.wav"});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_FALSE(r.options.WantsConvertedOutput());
  EXPECT_FALSE(r.options.HasFade());
  // One check for four options: each must convert to false when it was not given.
  EXPECT_FALSE(r.options.start_ms || r.options.stop_ms || r.options.rate || r.options.volume_cb);
  EXPECT_EQ(r.options.output, "");
}

TEST(PlayOptionsTest, DoubleDashEndsOptionsAndFlagsNeedNoFile) {
  // Both words after the double dash look like options, yet must come back as file names in their
  // order.
  ParseResult r = Parse({"--", "--start", "-v"});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.options.files, (std::vector<std::string>{"--start", "-v"}));
  // Help and version must parse without a file, although an empty command line is refused in the
  // table of bad usage below.
  for (const char* help : {"--help", "-h"}) {
    r = Parse({help});
    EXPECT_TRUE(r.ok() && r.options.help) << help;
  }
  for (const char* version : {"--version", "-V"}) {
    r = Parse({version});
    EXPECT_TRUE(r.ok() && r.options.version) << version;
  }
  // Unlike help and version, info is tried together with a file.
  r = Parse({"--info", "x.mp3"});
  EXPECT_TRUE(r.ok() && r.options.info);
}

TEST(PlayOptionsTest, ShortFlagsPrefixesAndOptionsAfterFiles) {
  ParseResult r = Parse({"-q", "a.wav"});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.options.verbosity, Verbosity::kQuiet);
  // "--vol" and "--bal" are prefixes that fit one option each, with the value as a separate word
  // or after "=". The options stand between and after the files, and both files must still be
  // found.
  r = Parse({"a.wav", "--verbose", "b.wav", "--vol", "-600", "--bal=-2000"});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.options.verbosity, Verbosity::kVerbose);
  EXPECT_EQ(r.options.files, (std::vector<std::string>{"a.wav", "b.wav"}));
  EXPECT_EQ(r.options.volume_cb, -600);
  EXPECT_EQ(r.options.balance, -2000);
  // A bare "-" is refused as standard input; with "./" in front it is an ordinary file name.
  r = Parse({"--quiet", "./-"});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.options.files, std::vector<std::string>{"./-"});
}

// Each entry must fail and its message must contain the expected text. Long entries pin the
// wording a user sees, while short ones such as "--stop expects" only check that the right option
// is blamed.
TEST(PlayOptionsTest, BadUsageIsRefusedWithAReason) {
  struct Case {
    std::vector<std::string> args;
    const char* expected;  // part of the message
  };
  // Many values lie just outside a range, such as -10001 for volume, 0.2 for rate and 9 for
  // channels; their accepted neighbours are in the next test. "nan" has its own entry because
  // every ordered comparison with it is false, so a plain check for too low or too high would let
  // it pass. Equal start and stop times are refused as an empty range, and a fade is refused when
  // either end is absent.
  const Case cases[] = {
      {{}, "no file given: orvik-play [OPTION]... FILE..."},
      {{"-"}, "\"-\" would be standard input, which orvik-play cannot play: name a file"},
      {{"--bogus", "a.wav"}, "unknown option --bogus (see --help)"},
      {{"-x", "a.wav"}, "unknown option -x (see --help)"},
      {{"--s", "1", "a.wav"}, "option --s is ambiguous: --start, --stop, --sample-rate"},
      {{"a.wav", "--start"}, "--start needs a value"},
      {{"--start", "-5", "a.wav"}, "--start expects milliseconds from 0 to 2147483647, not \"-5\""},
      {{"--start", "12abc", "a.wav"}, "--start expects"},
      {{"--stop", "99999999999", "a.wav"}, "--stop expects"},
      {{"--volume", "1", "a.wav"}, "--volume expects hundredths of a decibel from -10000 (silent) to 0 (full)"},
      {{"--volume", "-10001", "a.wav"}, "--volume expects"},
      {{"--balance", "10001", "a.wav"}, "--balance expects a balance from -10000 (left only) to 10000"},
      {{"--rate", "0", "a.wav"}, "--rate expects a playback rate from 0.25 to 4"},
      {{"--rate", "0.2", "a.wav"}, "--rate expects a playback rate from 0.25 to 4"},
      {{"--rate", "10", "a.wav"}, "--rate expects a playback rate from 0.25 to 4 (1 is normal), not \"10\""},
      {{"--rate", "nan", "a.wav"}, "--rate expects"},
      {{"--rate", "fast", "a.wav"}, "--rate expects"},
      {{"--bits", "12", "a.wav"}, "--bits expects 8, 16, 24 or 32, not \"12\""},
      {{"--bits", "64", "a.wav"}, "--bits expects 8, 16, 24 or 32"},
      {{"--sample-rate", "4000", "a.wav"}, "--sample-rate expects a rate in Hz from 8000 to 192000, not \"4000\""},
      {{"--sample-rate", "384000", "a.wav"}, "--sample-rate expects a rate in Hz from 8000 to 192000"},
      {{"--channels", "0", "a.wav"}, "--channels expects a channel count from 1 to 8"},
      {{"--channels", "9", "a.wav"}, "--channels expects a channel count from 1 to 8"},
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
    // The arguments are joined so that a failure names its table entry.
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    EXPECT_FALSE(r.ok()) << joined;
    // Also fails when parsing wrongly succeeds with an empty error, since no expected text is
    // empty.
    EXPECT_NE(r.error.find(c.expected), std::string::npos) << joined << "-> " << r.error;
  }
}

TEST(PlayOptionsTest, AcceptedOutputsAndTheEdgesOfEachRange) {
  // Only the first colon separates the kind from its target, so "alsa:hw:0,0" names the device
  // "hw:0,0". A relative WAV path is accepted as well.
  for (const char* out : {"null", "alsa", "alsa:default", "alsa:hw:0,0", "wav:/tmp/a.wav", "wav:rel"}) {
    const ParseResult r = Parse({"--out", out, "a.wav"});
    EXPECT_TRUE(r.ok()) << out << ": " << r.error;
  }
  // Lowest accepted value of each ranged option at once; the error text tells which one was
  // refused.
  const ParseResult low = Parse({"--rate", "0.25", "--volume", "-10000", "--balance", "-10000", "--sample-rate", "8000",
                                 "--channels", "1", "--bits", "8", "a.wav"});
  EXPECT_TRUE(low.ok()) << low.error;
  // The highest values, in the same way.
  const ParseResult high = Parse({"--rate", "4", "--volume", "0", "--balance", "10000", "--sample-rate", "192000",
                                  "--channels", "8", "--bits", "32", "a.wav"});
  EXPECT_TRUE(high.ok()) << high.error;
}

// The index counts from 0 and the number in the name from 1, so index 1 of 2 gives "out-2.wav". A
// single file keeps its name. The number goes before the extension, but a dot in a directory name
// or at the start of a file name does not begin one: "a.b/out" becomes "a.b/out-1" and ".hidden"
// becomes ".hidden-1". Outputs other than WAV files come back unchanged.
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
      // A device is written as it is, whatever the number of files.
      {"wav:/dev/null", 1, 3, "wav:/dev/null"},
  };
  for (const Case& c : cases) EXPECT_EQ(OutputForFile(c.output, c.index, c.count), c.expected) << c.output;
}

// One decoder serves all the feeds, so each must leave it with no sequence pending. In the second
// feed, LF, CR and CR LF give three next keys after the one from "n": the first CR stands alone
// and the second joins the LF behind it.
TEST(KeyDecoderTest, PlainKeysAndArrowSequences) {
  KeyDecoder decoder;
  EXPECT_EQ(decoder.Feed(" fre+-[]q"),
            (std::vector<Key>{Key::kPauseResume, Key::kScanForward, Key::kScanBackward, Key::kEndScan, Key::kVolumeUp,
                              Key::kVolumeDown, Key::kBalanceLeft, Key::kBalanceRight, Key::kQuit}));
  // Next: n or Enter (LF, CR, or CR LF as one key); previous: p, Backspace (DEL) or Ctrl-H.
  EXPECT_EQ(decoder.Feed("mn\n\r\r\np\x7f\b"),
            (std::vector<Key>{Key::kMute, Key::kNext, Key::kNext, Key::kNext, Key::kNext, Key::kPrevious,
                              Key::kPrevious, Key::kPrevious}));
  // Right and left arrows in the forms terminals send: ESC [ and ESC O prefixes, and one with
  // parameters. The "1;5" marks a held modifier, which is ignored, so the final D still seeks
  // back.
  EXPECT_EQ(decoder.Feed("\x1b[C\x1b[D\x1bOC\x1b[1;5D"),
            (std::vector<Key>{Key::kSeekForward, Key::kSeekBack, Key::kSeekForward, Key::kSeekBack}));
  // Up and down arrows, letters without a meaning: nothing.
  EXPECT_TRUE(decoder.Feed("\x1b[A\x1b[Bxyz").empty());
}

TEST(KeyDecoderTest, SequenceSplitAcrossReadsCompletesLater) {
  const std::string right = "\x1b[C";
  // Cuts after ESC and after ESC [, the two places where a read can end inside the sequence. Each
  // cut gets a new decoder so that nothing is left over from the last one.
  for (size_t cut = 1; cut < right.size(); ++cut) {
    KeyDecoder decoder;
    EXPECT_TRUE(decoder.Feed(right.substr(0, cut)).empty()) << cut;
    // The second read completes the arrow, and the "q" behind it shows that the decoder is back to
    // plain keys.
    EXPECT_EQ(decoder.Feed(right.substr(cut) + "q"), (std::vector<Key>{Key::kSeekForward, Key::kQuit})) << cut;
  }
}

TEST(KeyDecoderTest, LoneEscapeAndGarbledSequencesDoNotSwallowLaterKeys) {
  KeyDecoder decoder;
  // ESC then 'q': the escape is dropped, the q still counts.
  EXPECT_EQ(decoder.Feed("\x1bq"), std::vector<Key>{Key::kQuit});
  // An endless parameter list is dropped once it grows too long.
  EXPECT_TRUE(decoder.Feed("\x1b[" + std::string(40, '1')).empty());
  // If the long sequence were still open, this space would be swallowed as part of it and no key
  // would come out.
  EXPECT_EQ(decoder.Feed(" "), std::vector<Key>{Key::kPauseResume});
}

TEST(ProgressLineTest, ClockFormats) {
  // Below an hour the minutes have no leading zero; the seconds always have two digits.
  EXPECT_EQ(FormatClock(0), "0:00.0");
  // Negative times are shown as zero.
  EXPECT_EQ(FormatClock(-50), "0:00.0");
  EXPECT_EQ(FormatClock(12345), "0:12.3");
  EXPECT_EQ(FormatClock(205000), "3:25.0");
  // 3661900 ms is 1 h, 1 min and 1.9 s. Once hours appear, the minutes are padded to two digits.
  EXPECT_EQ(FormatClock(3600000 + 61000 + 900), "1:01:01.9");
}

TEST(ProgressLineTest, BarFollowsPositionAndClampsBeyondTheEnds) {
  ProgressInfo info;
  info.duration_ms = 10000;
  info.state = DSPS_PLAYING;
  info.volume_cb = -300;
  info.balance = 1000;
  info.position_ms = 5000;
  // 120 columns leave room for every part, so the bar has its full width. 5000 of 10000 ms fills
  // 14 of its 28 cells.
  const std::string half = FormatProgressLine(info, 120);
  EXPECT_EQ(half,
            "0:05.0 / 0:10.0  [" + std::string(14, '#') + std::string(14, '-') + "]  playing  vol -300  bal 1000");
  // Past the end the bar is full and no longer; the closing bracket in the searched text proves
  // it. The position below zero must likewise give an empty bar.
  info.position_ms = 25000;
  EXPECT_NE(FormatProgressLine(info, 120).find("[" + std::string(kProgressBarWidth, '#') + "]"), std::string::npos);
  info.position_ms = -1;
  EXPECT_NE(FormatProgressLine(info, 120).find("[" + std::string(kProgressBarWidth, '-') + "]"), std::string::npos);
  // A duration of 0 means unknown, shown as question marks. The volume is still -300 here, but
  // "muted" takes its place in the line while the balance stays.
  info.duration_ms = 0;
  info.position_ms = 700;
  info.state = DSPS_PAUSED;
  info.muted = true;
  const std::string unknown = FormatProgressLine(info, 120);
  EXPECT_NE(unknown.find("0:00.7 / ?:??.?"), std::string::npos) << unknown;
  EXPECT_NE(unknown.find("  paused  muted  bal 1000"), std::string::npos) << unknown;
}

TEST(ProgressLineTest, StatesAreWords) {
  // 42 is none of the named states, and the fallback shows its number.
  const std::pair<LONG, const char*> cases[] = {{DSPS_PLAYING, "playing"}, {DSPS_PAUSED, "paused"},
                                                {DSPS_STOPPED, "stopped"}, {DSPS_FASTFORWARD, "fast forward"},
                                                {DSPS_REWIND, "rewind"},   {42, "state 42"}};
  for (const auto& [state, words] : cases) EXPECT_EQ(StateInWords(state), words);
}

// Every part is at its longest, so the line is under pressure at each width. As columns shrink,
// the bar first gets shorter, then balance, volume, bar and state drop out in that order, and at
// last the times are cut.
TEST(ProgressLineTest, LineFitsEveryWidthShrinkingTheBarFirst) {
  ProgressInfo info;
  info.position_ms = 3723400;  // 1:02:03.4, the longest clock
  info.duration_ms = 7200000;
  info.state = DSPS_FASTFORWARD;
  info.volume_cb = -10000;
  info.balance = -10000;
  // Wide enough for everything. The position is just over half of the duration, so at least half
  // of the cells are filled.
  const std::string full = FormatProgressLine(info, 200);
  ASSERT_NE(full.find("[" + std::string(kProgressBarWidth / 2, '#')), std::string::npos) << full;
  size_t previous = full.size();
  // Goes from wide to narrow, with previous holding the length at the width one column greater, so
  // a line that grows as the terminal narrows is caught.
  for (int columns = 200; columns >= 1; --columns) {
    const std::string line = FormatProgressLine(info, columns);
    // Never the last column, so no terminal wraps; never longer than at a wider terminal.
    EXPECT_LE(line.size(), static_cast<size_t>(columns > 1 ? columns - 1 : 0)) << columns << ": " << line;
    EXPECT_LE(line.size(), previous) << columns;
    previous = line.size();
    // No other part of the line contains a bracket, so this finds the bar.
    const bool has_bar = line.find('[') != std::string::npos;
    // The state goes before the times do, and the bar goes before the state does.
    if (line.find("fast forward") == std::string::npos) {
      EXPECT_FALSE(has_bar) << columns << ": " << line;
    }
    // The balance is the first part to be dropped, so wherever it is still shown the bar must be
    // too.
    if (line.find("bal -10000") != std::string::npos) {
      EXPECT_TRUE(has_bar) << columns;
    }
  }
  // At 80 columns everything is there, with a shorter bar.
  const std::string eighty = FormatProgressLine(info, 80);
  EXPECT_NE(eighty.find("fast forward  vol -10000  bal -10000"), std::string::npos) << eighty;
  // One column stays free. The other parts, gaps and brackets take 63 characters, which leaves a
  // bar of 16 cells.
  EXPECT_EQ(eighty.size(), 79u) << eighty;
  // At 50 the balance and then the volume have gone, but a bar of at least ten cells stays.
  const std::string fifty = FormatProgressLine(info, 50);
  EXPECT_EQ(fifty.find("bal"), std::string::npos) << fifty;
  // 21 characters of times, 12 of bar with brackets, 12 of state and two gaps of 2 make 49. The
  // volume would need 12 more. Just over half of ten cells gives 5 filled.
  EXPECT_EQ(fifty, "1:02:03.4 / 2:00:00.0  [#####-----]  fast forward");
  // With the state the line would need 35 characters, and only 29 are allowed.
  EXPECT_EQ(FormatProgressLine(info, 30), "1:02:03.4 / 2:00:00.0");
  // Not even the times fit, so they are cut to the 11 characters allowed.
  EXPECT_EQ(FormatProgressLine(info, 12), "1:02:03.4 /");
}

}  // namespace
}  // namespace orvik::play
