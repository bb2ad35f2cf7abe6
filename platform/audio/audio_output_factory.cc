#include <cstdlib>
#include <string>

#include "audio_outputs.h"

namespace orvik::audio {
namespace {

constexpr const char* kDefaultName = "alsa:default";

void Report(std::string* chosen, std::string text) {
  if (chosen) *chosen = std::move(text);
}

bool StartsWith(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

}  // namespace

std::unique_ptr<AudioOutput> CreateAudioOutput(const std::string& name_in, std::string* chosen) {
  std::string name = name_in;
  if (name.empty()) {
    const char* setting = std::getenv("ORVIK_AUDIO_OUTPUT");
    name = (setting && *setting) ? setting : kDefaultName;
  }

  if (name == "null") {
    Report(chosen, "null");
    return std::make_unique<NullOutput>();
  }
  if (name == "alsa" || StartsWith(name, "alsa:")) {
    std::string device = name.size() > 5 ? name.substr(5) : "default";
    // Only the default device stands in for "wherever this machine plays"; a machine without one
    // still plays in real time. A device named on purpose that does not open is an error, which
    // Open reports, rather than silence where the caller expects sound.
    std::string reason;
    if (device != "default" || AlsaOutput::Probe(device, &reason)) {
      Report(chosen, "alsa:" + device);
      return std::make_unique<AlsaOutput>(device);
    }
    Report(chosen, "null (fallback: alsa:" + device + " did not open: " + reason + ")");
    return std::make_unique<NullOutput>();
  }
  if (StartsWith(name, "wav:")) {
    std::string path = name.substr(4);
    if (path.empty()) {
      Report(chosen, "invalid audio output \"" + name + "\": wav: needs a path");
      return nullptr;
    }
    Report(chosen, "wav:" + path);
    return std::make_unique<WavOutput>(path);
  }
  if (StartsWith(name, "fail:")) {
    const std::string count = name.substr(5);
    const bool digits =
        !count.empty() && count.size() <= 18 && count.find_first_not_of("0123456789") == std::string::npos;
    if (!digits) {
      Report(chosen, "invalid audio output \"" + name + "\": fail: needs a frame count");
      return nullptr;
    }
    Report(chosen, "fail:" + count);
    return std::make_unique<NullOutput>(static_cast<int64_t>(std::stoll(count)));
  }
  Report(chosen, "unknown audio output \"" + name + "\"");
  return nullptr;
}

bool ProbeAlsaDevice(const std::string& device, std::string* reason) {
  return AlsaOutput::Probe(device, reason);
}

}  // namespace orvik::audio
