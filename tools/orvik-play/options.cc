/*
 * Turns the argument list into a PlayOptions or a one-line error. ParseOptions lets getopt_long
 * walk a private copy of the arguments and checks each value as it arrives, through ParseLong,
 * ParseDouble and ValidOutput. An option that getopt_long refuses goes to RefusedOption, which
 * looks the typed word up in the option table to word the message. Parsing stops at the first
 * error; the files are collected, and the rules that span several options checked, once the
 * options have passed. A non-empty error text is the sign of failure, so a refusal has to set it.
 */
#include "tools/orvik-play/options.h"

#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace orvik::play {
namespace {

// getopt_long's codes for the options that have no short form.
enum LongOnly : int {
  // Starts above the character codes, so these values cannot collide with the short option
  // letters, and RefusedOption can tell a long-only option by `>= kStart`.
  kStart = 1000,
  kStop,
  kFadeIn,
  kFadeOut,
  kRate,
  kVolume,
  kBalance,
  kOut,
  kBits,
  kSampleRate,
  kChannels,
  kCookie,
  kInfo,
};

// With a null flag pointer getopt_long returns the fourth field, so --help and -h reach the same
// case. The all-zero row ends the table both for getopt_long and for the loop in RefusedOption.
constexpr option kLongOptions[] = {
    {"start", required_argument, nullptr, kStart},
    {"stop", required_argument, nullptr, kStop},
    {"fade-in", required_argument, nullptr, kFadeIn},
    {"fade-out", required_argument, nullptr, kFadeOut},
    {"rate", required_argument, nullptr, kRate},
    {"volume", required_argument, nullptr, kVolume},
    {"balance", required_argument, nullptr, kBalance},
    {"out", required_argument, nullptr, kOut},
    {"bits", required_argument, nullptr, kBits},
    {"sample-rate", required_argument, nullptr, kSampleRate},
    {"channels", required_argument, nullptr, kChannels},
    {"cookie", required_argument, nullptr, kCookie},
    {"info", no_argument, nullptr, kInfo},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {nullptr, 0, nullptr, 0},
};
// The leading ':' makes a missing value come back as ':' rather than '?'.
constexpr char kShortOptions[] = ":hVqv";

constexpr LONG kMaxLong = std::numeric_limits<LONG>::max();

// Whole decimal number in [lo, hi]; nothing else may follow it.
std::optional<LONG> ParseLong(const std::string& text, LONG lo, LONG hi) {
  // strtoll can take an empty text for a complete 0, since it stops where the text ends; this is
  // what refuses "--start=".
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // errno, cleared above because strtoll never resets it, catches numbers too big for long long.
  // The `end` test catches trailing text: "12ms" stops at the 'm' and is refused.
  if (errno != 0 || end != text.c_str() + text.size()) return std::nullopt;
  // Compared as long long, before the cast, so a number too big for LONG is refused rather than
  // cut down to one that fits.
  if (value < lo || value > hi) return std::nullopt;
  return static_cast<LONG>(value);
}

std::optional<double> ParseDouble(const std::string& text) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // strtod accepts "inf" and "nan". A NaN has to be stopped here, because both comparisons of a
  // range check such as --rate's are false for it and it would pass.
  if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

bool ValidOutput(const std::string& out) {
  if (out == "null" || out == "alsa") return true;
  // A prefix with nothing behind it is refused: "alsa:" is exactly 5 characters long, "wav:"
  // exactly 4.
  if (out.rfind("alsa:", 0) == 0) return out.size() > 5;
  if (out.rfind("wav:", 0) == 0) return out.size() > 4;
  return false;
}

// The message for an option getopt_long refused. getopt_long leaves `optopt` at the character
// of an unknown short option, and at 0 or the option's code for a long one, whose word (as typed)
// is then `word`.
std::string RefusedOption(int optopt_value, const char* word, bool missing_value) {
  // The letters h, V, q and v are known short flags without a value, so getopt_long can only
  // refuse them in their long form: "--help=1" comes back with optopt 'h'.
  const bool long_option = optopt_value == 0 || optopt_value >= kStart || std::strchr("hVqv", optopt_value);
  if (!long_option || word == nullptr || std::strncmp(word, "--", 2) != 0) {
    return std::string("unknown option -") + static_cast<char>(optopt_value) + " (see --help)";
  }
  const std::string text = word + 2;
  const size_t eq = text.find('=');
  const std::string typed = text.substr(0, eq);
  std::vector<const option*> matches;
  // Collects the options the typed word could mean, as getopt_long does with shortened names. An
  // exact name replaces the candidates found so far and ends the search.
  for (const option* o = kLongOptions; o->name; ++o) {
    if (typed == o->name) {
      matches.assign(1, o);
      break;
    }
    if (std::strncmp(o->name, typed.c_str(), typed.size()) == 0) matches.push_back(o);
  }
  // A single match means the option is known and its value was the trouble: "--vol" as the last
  // word gives "--volume needs a value", and "--inf=3" gives "--info takes no value".
  if (matches.size() == 1) {
    const std::string name = std::string("--") + matches[0]->name;
    if (missing_value) return name + " needs a value";
    if (eq != std::string::npos && matches[0]->has_arg == no_argument) return name + " takes no value";
  }
  // "--st", for example, fits both --start and --stop, and the message lists the two.
  if (matches.size() > 1) {
    std::string names;
    for (const option* o : matches) names += std::string(names.empty() ? "" : ", ") + "--" + o->name;
    return "option --" + typed + " is ambiguous: " + names;
  }
  return "unknown option --" + typed + " (see --help)";
}

}  // namespace

ParseResult ParseOptions(const std::vector<std::string>& args) {
  ParseResult result;
  PlayOptions& o = result.options;
  // Returns a copy of the result with the options read so far still in it, so callers must look at
  // ok() before they use them.
  auto fail = [&](std::string message) {
    result.error = std::move(message);
    return result;
  };

  // getopt_long permutes its argv (the pointers, not the strings), so it works on a copy.
  std::vector<std::string> storage(args.begin(), args.end());
  // getopt_long takes argv[0] for the program name, so an empty list gets one; it then ends at the
  // "no file given" error.
  if (storage.empty()) storage.emplace_back("orvik-play");
  std::vector<char*> argv;
  // These pointers, and later optarg, point into the strings of `storage`, which must not grow or
  // change from here on.
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(storage.size());

  optind = 0;  // GNU: start over, including its own internal state
  opterr = 0;  // messages are ours
  for (;;) {
    const int code = getopt_long(argc, argv.data(), kShortOptions, kLongOptions, nullptr);
    if (code == -1) break;
    if (code == '?' || code == ':') {
      // A refused long option has been stepped over: it is the word before optind.
      const char* word = optind >= 1 && optind - 1 < argc ? argv[static_cast<size_t>(optind - 1)] : nullptr;
      return fail(RefusedOption(optopt, word, code == ':'));
    }
    // optarg is null for options that take no value.
    const std::string value = optarg ? optarg : "";
    // Stores the parsed value, or clears the field and sets the error when the value is refused.
    // An option given twice keeps its last value.
    auto set_long = [&](std::optional<LONG>& field, const char* name, LONG lo, LONG hi, const std::string& what) {
      field = ParseLong(value, lo, hi);
      if (!field) result.error = std::string(name) + " expects " + what + ", not \"" + value + "\"";
      return field.has_value();
    };
    const std::string ms_range = "milliseconds from 0 to " + std::to_string(kMaxLong);
    bool good = true;
    switch (code) {
      case 'h':
        o.help = true;
        break;
      case 'V':
        o.version = true;
        break;
      case 'q':
        // --quiet and --verbose set the same field, so the later one wins: "-qv" is verbose.
        o.verbosity = Verbosity::kQuiet;
        break;
      case 'v':
        o.verbosity = Verbosity::kVerbose;
        break;
      case kInfo:
        o.info = true;
        break;
      case kStart:
        good = set_long(o.start_ms, "--start", 0, kMaxLong, ms_range);
        break;
      case kStop:
        good = set_long(o.stop_ms, "--stop", 0, kMaxLong, ms_range);
        break;
      case kFadeIn:
        good = set_long(o.fade_in_ms, "--fade-in", 0, kMaxLong, ms_range);
        break;
      case kFadeOut:
        good = set_long(o.fade_out_ms, "--fade-out", 0, kMaxLong, ms_range);
        break;
      case kVolume:
        good = set_long(o.volume_cb, "--volume", kMinVolume, kMaxVolume,
                        "hundredths of a decibel from -10000 (silent) to 0 (full)");
        break;
      case kBalance:
        good = set_long(o.balance, "--balance", -kMaxBalance, kMaxBalance,
                        "a balance from -10000 (left only) to 10000 (right only)");
        break;
      case kBits:
        // The range check alone would let 12 through; 12 % 8 is 4, so the second test refuses it.
        // set_long has left no error in that case, so the message must be set below, or ok() would
        // report success.
        good = set_long(o.bits, "--bits", 8, 32, "8, 16, 24 or 32") && *o.bits % 8 == 0;
        if (!good) result.error = "--bits expects 8, 16, 24 or 32, not \"" + value + "\"";
        break;
      case kSampleRate:
        good = set_long(o.sample_rate, "--sample-rate", kMinSampleRate, kMaxSampleRate,
                        "a rate in Hz from 8000 to 192000");
        break;
      case kChannels:
        good = set_long(o.channels, "--channels", 1, kMaxChannels, "a channel count from 1 to 8");
        break;
      case kRate:
        o.rate = ParseDouble(value);
        if (!o.rate || *o.rate < kMinRate || *o.rate > kMaxRate) {
          return fail("--rate expects a playback rate from 0.25 to 4 (1 is normal), not \"" + value + "\"");
        }
        break;
      case kOut:
        // Checks only the form of the name. Whether the output can be used is found out later, by
        // PrepareOutput.
        if (!ValidOutput(value)) return fail("--out expects alsa[:DEVICE], null or wav:PATH, not \"" + value + "\"");
        o.output = value;
        break;
      case kCookie:
        o.cookie = value;
        break;
      default:
        return fail("unknown option (see --help)");
    }
    // The error is already in place, from set_long or from the --bits case.
    if (!good) return result;
  }
  // getopt_long has moved the options to the front by now, so what starts at optind are the files,
  // including any words after "--".
  for (int i = optind; i < argc; ++i) o.files.emplace_back(argv[static_cast<size_t>(i)]);

  // Help and version need no file, so they skip the checks below. A bad option still wins over
  // them, because the loop above has already returned its error.
  if (o.help || o.version) return result;
  for (const std::string& file : o.files) {
    if (file == "-") {
      return fail(
          "\"-\" would be standard input, which orvik-play cannot play: name a file (./- for a file called \"-\")");
    }
  }
  if (o.files.empty()) return fail("no file given: orvik-play [OPTION]... FILE... (see --help)");
  // Equal times are refused too: --start 5000 with --stop 5000 would leave an empty range. With
  // only one of them given there is nothing to compare.
  if (o.start_ms && o.stop_ms && *o.stop_ms <= *o.start_ms) {
    return fail("--stop must be later than --start");
  }
  // HasFade asks whether a fade was given, not how long it is, so "--fade-in 0" needs both ends of
  // the range as well.
  if (o.HasFade() && !(o.start_ms && o.stop_ms)) return fail("a fade needs both --start and --stop");
  return result;
}

// The ranges are written out by hand here and in the messages of ParseOptions. A changed limit in
// options.h has to be changed in those texts too.
std::string UsageText() {
  return "usage: orvik-play [OPTION]... FILE...\n"
         "Plays each file (WAVE, MP3, .m4a, WMA/ASF, .aa3, FLAC, Ogg, ...) to its end, one after the other.\n"
         "A playlist (.m3u, .m3u8 or .pls) plays its entries; relative entries are found beside the list.\n"
         "\n"
         "  --start MS        start of the play range, in milliseconds\n"
         "  --stop MS         end of the play range, in milliseconds\n"
         "  --fade-in MS      fade in over MS at the start of the range (needs --start and --stop)\n"
         "  --fade-out MS     fade out over MS at the end of the range (needs --start and --stop)\n"
         "  --rate R          playback rate from 0.25 to 4, pitch kept (1 = normal)\n"
         "  --volume CB       volume in hundredths of a decibel, -10000 (silent) to 0 (full)\n"
         "  --balance B       -10000 (left only) to 10000 (right only)\n"
         "  --out OUT         alsa[:DEVICE], null or wav:PATH (default: ORVIK_AUDIO_OUTPUT, else alsa)\n"
         "                    with several files and wav:PATH, file N writes PATH with -N before the extension;\n"
         "                    a device or a pipe (wav:/dev/stdout) is written as it is\n"
         "  --bits N          converted output with N bits per sample (8, 16, 24 or 32)\n"
         "  --sample-rate HZ  converted output at HZ samples per second (8000 to 192000)\n"
         "  --channels N      converted output with N channels (1 to 8)\n"
         "  --cookie TEXT     text the player hands back with every event (shown with --verbose)\n"
         "  --info            print what the analysis finds in each file; play nothing\n"
         "  -q, --quiet       no progress line and no status lines; errors only\n"
         "  -v, --verbose     also where the player came from, the output, and every event by its API name\n"
         "  -h, --help        this text\n"
         "  -V, --version     the program's version\n"
         "  --                the arguments after it are files, even when they start with '-'\n"
         "\n"
         "Keys while playing on a terminal: space pause/resume, left/right seek 5 s, f/r scan forward/backward,\n"
         "e end scan, +/- volume, [/] balance, m mute, n or Enter next file, p or Backspace previous file,\n"
         "q quit. Ctrl-Z suspends (fg resumes), Ctrl-C stops.\n"
         "Status and progress go to standard error; standard output carries only --info, --help and --version.\n"
         "Exit status: 0 when every file played, 1 when any file or playlist entry failed or an output cannot\n"
         "open, 2 for bad usage, 130 after Ctrl-C.\n";
}

}  // namespace orvik::play
