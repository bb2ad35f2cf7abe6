// Command line of orvik-play: what to play and how. Parsing is pure (no I/O), so the rules about
// which options need values, their ranges and their combinations are tested on their own.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "orvik/platform/win32/types.h"

namespace orvik::play {

// The ranges the component accepts; a value outside them is a usage error.
inline constexpr double kMinRate = 0.25;
inline constexpr double kMaxRate = 4.0;
inline constexpr LONG kMinVolume = -10000;
inline constexpr LONG kMaxVolume = 0;
inline constexpr LONG kMaxBalance = 10000;
inline constexpr LONG kMinSampleRate = 8000;
inline constexpr LONG kMaxSampleRate = 192000;
inline constexpr LONG kMaxChannels = 8;

enum class Verbosity { kQuiet, kNormal, kVerbose };

struct PlayOptions {
  std::vector<std::string> files;  // files and playlists, as given
  // Source bag: play range and envelope times in milliseconds; unset ones are left out of the bag.
  std::optional<LONG> start_ms;
  std::optional<LONG> stop_ms;
  std::optional<LONG> fade_in_ms;
  std::optional<LONG> fade_out_ms;
  std::optional<std::string> cookie;
  // Applied through the player's interfaces after each open.
  std::optional<double> rate;
  std::optional<LONG> volume_cb;
  std::optional<LONG> balance;
  // Output: "" means the default (ORVIK_AUDIO_OUTPUT, else alsa:default); otherwise one of
  // "alsa", "alsa:DEVICE", "null", "wav:PATH".
  std::string output;
  // Destination bag: any of these asks for converted output.
  std::optional<LONG> bits;
  std::optional<LONG> sample_rate;
  std::optional<LONG> channels;
  Verbosity verbosity = Verbosity::kNormal;
  bool info = false;
  bool help = false;
  bool version = false;

  bool WantsConvertedOutput() const { return bits || sample_rate || channels; }
  bool HasFade() const { return fade_in_ms || fade_out_ms; }
};

struct ParseResult {
  PlayOptions options;
  std::string error;  // empty on success; otherwise one line for the user, without a prefix
  bool ok() const { return error.empty(); }
};

// argv[0] is the program name and is skipped. GNU rules (getopt_long): options and files may mix,
// "--" ends the options, values come as "--opt VALUE" or "--opt=VALUE", a long option may be
// shortened to any unambiguous prefix, and short flags combine ("-qv"). Not thread-safe (getopt's
// state is global).
ParseResult ParseOptions(const std::vector<std::string>& args);

// The text of --help.
std::string UsageText();

}  // namespace orvik::play
