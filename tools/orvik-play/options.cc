#include "tools/orvik-play/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace orvik::play {
namespace {

// Whole decimal number in [lo, hi]; nothing else may follow it.
std::optional<LONG> ParseLong(const std::string& text, LONG lo, LONG hi) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end != text.c_str() + text.size()) return std::nullopt;
  if (value < lo || value > hi) return std::nullopt;
  return static_cast<LONG>(value);
}

std::optional<double> ParseDouble(const std::string& text) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

bool ValidOutput(const std::string& out) {
  if (out == "null" || out == "alsa") return true;
  if (out.rfind("alsa:", 0) == 0) return out.size() > 5;
  if (out.rfind("wav:", 0) == 0) return out.size() > 4;
  return false;
}

constexpr LONG kMaxLong = std::numeric_limits<LONG>::max();

}  // namespace

ParseResult ParseOptions(const std::vector<std::string>& args) {
  ParseResult result;
  PlayOptions& o = result.options;
  auto fail = [&](std::string message) {
    result.error = std::move(message);
    return result;
  };

  bool options_done = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_done || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
      o.files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    std::string name = arg;
    std::optional<std::string> inline_value;
    if (const size_t eq = arg.find('='); eq != std::string::npos) {
      name = arg.substr(0, eq);
      inline_value = arg.substr(eq + 1);
    }

    // Flags.
    if (name == "--help" || name == "--version" || name == "--info") {
      if (inline_value) return fail(name + " takes no value");
      if (name == "--help") o.help = true;
      if (name == "--version") o.version = true;
      if (name == "--info") o.info = true;
      continue;
    }

    static const char* const kWithValue[] = {"--start", "--stop",        "--fade-in",  "--fade-out",
                                             "--rate",  "--volume",      "--balance",  "--out",
                                             "--bits",  "--sample-rate", "--channels", "--cookie"};
    bool known = false;
    for (const char* candidate : kWithValue) known = known || name == candidate;
    if (!known) return fail("unknown option " + name + " (see --help)");

    std::string value;
    if (inline_value) {
      value = *inline_value;
    } else {
      if (i + 1 >= args.size()) return fail(name + " needs a value");
      value = args[++i];
    }

    auto set_long = [&](std::optional<LONG>& field, LONG lo, LONG hi, const char* what) -> bool {
      field = ParseLong(value, lo, hi);
      if (!field) {
        result.error = name + " expects " + what + ", not \"" + value + "\"";
        return false;
      }
      return true;
    };

    if (name == "--start") {
      if (!set_long(o.start_ms, 0, kMaxLong, "milliseconds (0 or more)")) return result;
    } else if (name == "--stop") {
      if (!set_long(o.stop_ms, 0, kMaxLong, "milliseconds (0 or more)")) return result;
    } else if (name == "--fade-in") {
      if (!set_long(o.fade_in_ms, 0, kMaxLong, "milliseconds (0 or more)")) return result;
    } else if (name == "--fade-out") {
      if (!set_long(o.fade_out_ms, 0, kMaxLong, "milliseconds (0 or more)")) return result;
    } else if (name == "--volume") {
      if (!set_long(o.volume_cb, -10000, 0, "hundredths of a decibel from -10000 to 0")) return result;
    } else if (name == "--balance") {
      if (!set_long(o.balance, -10000, 10000, "a balance from -10000 (left) to 10000 (right)")) return result;
    } else if (name == "--bits") {
      if (!set_long(o.bits, 8, 32, "8, 16, 24 or 32")) return result;
      if (*o.bits % 8 != 0) return fail(name + " expects 8, 16, 24 or 32, not \"" + value + "\"");
    } else if (name == "--sample-rate") {
      if (!set_long(o.sample_rate, 1000, 768000, "a rate in Hz from 1000 to 768000")) return result;
    } else if (name == "--channels") {
      if (!set_long(o.channels, 1, 8, "a channel count from 1 to 8")) return result;
    } else if (name == "--rate") {
      o.rate = ParseDouble(value);
      if (!o.rate || *o.rate <= 0.0 || *o.rate > 16.0) {
        return fail(name + " expects a playback rate above 0 and up to 16, not \"" + value + "\"");
      }
    } else if (name == "--out") {
      if (!ValidOutput(value)) return fail(name + " expects alsa[:DEVICE], null or wav:PATH, not \"" + value + "\"");
      o.output = value;
    } else if (name == "--cookie") {
      o.cookie = value;
    }
  }

  if (o.help || o.version) return result;
  if (o.files.empty()) return fail("no file given (see --help)");
  if (o.start_ms && o.stop_ms && *o.stop_ms <= *o.start_ms) {
    return fail("--stop must be later than --start");
  }
  if (o.HasFade() && !(o.start_ms && o.stop_ms)) return fail("a fade needs both --start and --stop");
  return result;
}

std::string OutputForFile(const std::string& output, size_t index, size_t count) {
  if (count <= 1 || output.rfind("wav:", 0) != 0) return output;
  const std::string path = output.substr(4);
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  const std::string number = "-" + std::to_string(index + 1);
  if (!has_ext) return "wav:" + path + number;
  return "wav:" + path.substr(0, dot) + number + path.substr(dot);
}

std::string UsageText() {
  return "usage: orvik-play [OPTION]... FILE...\n"
         "Plays each file (WAVE, MP3, .m4a, WMA/ASF, .aa3, FLAC, Ogg, or an .m3u playlist) to its end.\n"
         "\n"
         "  --start MS        start of the play range, in milliseconds\n"
         "  --stop MS         end of the play range, in milliseconds\n"
         "  --fade-in MS      fade in over MS at the start of the range (needs --start and --stop)\n"
         "  --fade-out MS     fade out over MS at the end of the range (needs --start and --stop)\n"
         "  --rate R          playback rate, pitch kept (1 = normal)\n"
         "  --volume CB       volume in hundredths of a decibel, -10000 (silent) to 0 (full)\n"
         "  --balance B       -10000 (left only) to 10000 (right only)\n"
         "  --out OUT         alsa[:DEVICE], null or wav:PATH (default: ORVIK_AUDIO_OUTPUT, else alsa)\n"
         "                    with several files and wav:PATH, file N writes PATH with -N before the extension\n"
         "  --bits N          converted output with N bits per sample\n"
         "  --sample-rate HZ  converted output at HZ samples per second\n"
         "  --channels N      converted output with N channels\n"
         "  --cookie TEXT     text the player hands back with every event\n"
         "  --info            print what the analysis finds in each file; play nothing\n"
         "  --help            this text\n"
         "  --version         the program's version\n"
         "\n"
         "Keys while playing on a terminal: space pause/resume, left/right seek 5 s, f/r scan forward/backward,\n"
         "e end scan, +/- volume, [/] balance, q quit.\n"
         "Exit status: 0 when every file played, 1 when any file failed, 2 for bad usage.\n";
}

}  // namespace orvik::play
