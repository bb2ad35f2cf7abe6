// Where orvik-play's audio goes, settled before anything plays: the output named by --out or by
// the ORVIK_AUDIO_OUTPUT setting, else ALSA's default device. An output the user asked for must
// work: a WAV file whose folder is missing or not writable, or an ALSA device that does not open,
// ends the run. Only the default device may fall back to the real-time null output, and says so.
// Main thread.
#pragma once

#include <string>

namespace orvik::play {

struct OutputPlan {
  std::string name;     // what every renderer gets: "alsa:hw:1,0", "null", "wav:/tmp/x.wav"
  std::string warning;  // "no sound device: playing silently" when the default device fell back
  std::string detail;   // for --verbose: what was chosen, and why a fallback happened
};

// Settles the output for `requested` ("" = the setting, else the default device). False with one
// line for the user in *error when an output that was asked for cannot be used.
bool PrepareOutput(const std::string& requested, OutputPlan* plan, std::string* error);

// The output for file `index` of `count` when the output is "wav:PATH": PATH itself for a single
// file or for a path that is a device or a pipe (/dev/null, /dev/stdout), otherwise PATH with "-N"
// (1-based) before its extension, so files do not overwrite each other. Other outputs are
// returned unchanged.
std::string OutputForFile(const std::string& output, size_t index, size_t count);

// True when `output` is a WAV output into a pipe whose reader has gone: every later write fails
// the same way (SIGPIPE is ignored, so the write reports it instead of ending the program).
bool OutputPipeClosed(const std::string& output);

}  // namespace orvik::play
