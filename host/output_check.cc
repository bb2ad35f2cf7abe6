// Whether an output name can be played to, checked the way the renderer will open it: the audio
// layer's factory decides what the name means (and probes the default device for the fallback),
// a named ALSA device is opened once here, and a WAV path is looked at without creating it.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "orvik/host.h"
#include "orvik/platform/audio/audio_output.h"
#include "orvik/platform/win32/errors.h"

namespace orvik::host {
namespace {

constexpr char kDefaultOutput[] = "alsa:default";
constexpr char kFallbackPrefix[] = "null (fallback";

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// Why a WAV file at `path` cannot be written, or "" when it can. Nothing is created.
std::string WavPathProblem(const std::string& path) {
  if (path.empty()) return "wav: needs a path";
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return path + " is a directory";
    if (::access(path.c_str(), W_OK) != 0) return path + ": " + std::strerror(errno);
    return {};
  }
  if (errno != ENOENT) return path + ": " + std::strerror(errno);
  std::string folder = std::filesystem::path(path).parent_path().string();
  if (folder.empty()) folder = ".";
  if (::stat(folder.c_str(), &info) != 0) {
    if (errno == ENOENT) return "the directory " + folder + " does not exist";
    return "the directory " + folder + ": " + std::strerror(errno);
  }
  if (!S_ISDIR(info.st_mode)) return folder + " is not a directory";
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    return "the directory " + folder + " is not writable (" + std::strerror(errno) + ")";
  }
  return {};
}

}  // namespace

OutputCheck CheckOutput(const std::string& output) {
  OutputCheck check;
  check.name = output;
  if (check.name.empty()) {
    const char* setting = std::getenv("ORVIK_AUDIO_OUTPUT");
    check.name = setting && *setting ? setting : kDefaultOutput;
  }
  if (StartsWith(check.name, "wav:")) {
    check.reason = WavPathProblem(check.name.substr(4));
    check.usable = check.reason.empty();
    return check;
  }

  std::string chosen;
  const std::unique_ptr<orvik::audio::AudioOutput> probe = orvik::audio::CreateAudioOutput(check.name, &chosen);
  if (!probe) {
    check.reason = chosen;
    return check;
  }
  if (StartsWith(chosen, kFallbackPrefix)) {
    // "null (fallback: alsa:default did not open: REASON)"
    constexpr char kMarker[] = "did not open: ";
    const size_t at = chosen.find(kMarker);
    check.reason = at == std::string::npos ? chosen : chosen.substr(at + sizeof kMarker - 1);
    if (!check.reason.empty() && check.reason.back() == ')') check.reason.pop_back();
    check.fell_back = true;
    check.usable = true;
    return check;
  }
  if (StartsWith(chosen, "alsa:")) {
    // The factory probes only the default device; a device named on purpose is opened here (with
    // no format asked, so one that wants another format still passes), and a wrong name is found
    // before anything plays.
    std::string reason;
    if (!orvik::audio::ProbeAlsaDevice(chosen.substr(5), &reason)) {
      check.reason = reason;
      return check;
    }
  }
  check.usable = true;
  return check;
}

}  // namespace orvik::host
