/*
 * Settles where the sound goes before anything plays, and gives each file of a run its own output
 * name. PrepareOutput picks the name from the request, the environment or the default, in that
 * order. It checks WAV paths against the file system and leaves other names to the audio layer.
 * The plan's name then goes through OutputForFile for each entry, which numbers WAV files so that
 * they do not overwrite one another. OutputPipeClosed tells whether a WAV output is a pipe that
 * nobody reads any more.
 */
#include "tools/orvik-play/output_target.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "orvik/platform/audio/audio_output.h"

namespace orvik::play {
namespace {

constexpr char kDefaultOutput[] = "alsa:default";
// Start of the text the audio layer reports when it has fallen back to silence. It must match that
// layer's wording, or PrepareOutput would take a fallback for a normal output.
constexpr char kFallbackPrefix[] = "null (fallback";

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// Why a WAV file at `path` cannot be written, or "" when it can. Nothing is created.
std::string WavPathProblem(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return path + " is a directory";
    if (::access(path.c_str(), W_OK) != 0) return path + ": " + std::strerror(errno);
    return {};
  }
  // ENOENT leaves the question to the parent folder, since the file may still be created. Other
  // errors, such as a path component that is not a directory, are final.
  if (errno != ENOENT) return path + ": " + std::strerror(errno);
  std::string folder = std::filesystem::path(path).parent_path().string();
  // A bare name like "out.wav" has no parent path and lands in the current directory.
  if (folder.empty()) folder = ".";
  if (::stat(folder.c_str(), &info) != 0) {
    if (errno == ENOENT) return "the directory " + folder + " does not exist";
    return "the directory " + folder + ": " + std::strerror(errno);
  }
  if (!S_ISDIR(info.st_mode)) return folder + " is not a directory";
  // Creating a file takes write permission on the folder to add the entry and search permission to
  // reach it.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    return "the directory " + folder + " is not writable (" + std::strerror(errno) + ")";
  }
  return {};
}

}  // namespace

bool PrepareOutput(const std::string& requested, OutputPlan* plan, std::string* error) {
  std::string name = requested;
  std::string shown = requested;
  if (name.empty()) {
    const char* setting = std::getenv("ORVIK_AUDIO_OUTPUT");
    // A variable that is set but empty counts as unset. `shown` keeps the variable's name, so an
    // error tells the user where the output came from.
    if (setting && *setting) {
      name = setting;
      shown = std::string("ORVIK_AUDIO_OUTPUT=") + setting;
    } else {
      name = kDefaultOutput;
      shown = kDefaultOutput;
    }
  }
  *plan = OutputPlan();
  plan->name = name;

  if (StartsWith(name, "wav:")) {
    const std::string problem = WavPathProblem(name.substr(4));
    if (!problem.empty()) {
      *error = "output " + shown + " cannot be written: " + problem;
      return false;
    }
    plan->detail = "output: " + name;
    return true;
  }

  // The audio layer's own factory decides what the name means and, for ALSA, probes the device.
  std::string chosen;
  const std::unique_ptr<orvik::audio::AudioOutput> probe = orvik::audio::CreateAudioOutput(name, &chosen);
  if (!probe) {
    *error = "output " + shown + " is not one orvik-play knows (" + chosen + "): use alsa[:DEVICE], null or wav:PATH";
    return false;
  }
  // Only the default device may fall back to silence, whether it was typed or implied; for other
  // devices a failure to open is an error.
  const bool default_device = name == "alsa" || name == kDefaultOutput;
  if (StartsWith(chosen, "alsa:") && !default_device) {
    // A device named on purpose is opened once now: one that does not open ends the run before
    // anything plays (the engine would fail the open of every file with it).
    std::string reason;
    if (!orvik::audio::ProbeAlsaDevice(chosen.substr(5), &reason)) {
      *error = "output " + shown + " does not open: " + reason;
      return false;
    }
  }
  if (!StartsWith(chosen, kFallbackPrefix)) {
    plan->detail = "output: " + chosen;
    return true;
  }
  // Cuts the bare reason out of the fallback text: "did not open: " is 14 characters long, and the
  // closing bracket is dropped below, so "... did not open: busy)" gives "busy". Without that
  // phrase the whole text serves as the reason.
  const size_t reason_at = chosen.find("did not open: ");
  std::string reason = reason_at == std::string::npos ? chosen : chosen.substr(reason_at + 14);
  if (!reason.empty() && reason.back() == ')') reason.pop_back();
  if (!default_device) {
    *error = "output " + shown + " does not open: " + reason;
    return false;
  }
  // With the plan renamed to "null", the files are opened on the silent output instead of trying
  // the failed device again.
  plan->name = "null";
  plan->warning = "no sound device: playing silently";
  plan->detail = "output: null (" + name + " did not open: " + reason + ")";
  return true;
}

std::string OutputForFile(const std::string& output, size_t index, size_t count) {
  if (count <= 1 || !StartsWith(output, "wav:")) return output;
  const std::string path = output.substr(4);
  struct stat info;
  // An existing device or pipe keeps its name, as a numbered one would be a different file. A path
  // that does not exist yet is numbered.
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return output;
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // The dot must lie in the last path component and not start it when there is a slash. With index
  // 1, "out/a.wav" becomes "out/a-2.wav", while "a.b/out" has no extension and becomes
  // "a.b/out-2".
  const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  const std::string number = "-" + std::to_string(index + 1);
  if (!has_ext) return "wav:" + path + number;
  return "wav:" + path.substr(0, dot) + number + path.substr(dot);
}

bool OutputPipeClosed(const std::string& output) {
  if (!StartsWith(output, "wav:")) return false;
  const std::string path = output.substr(4);
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode)) return false;
  // A named pipe without a reader refuses a non-blocking writer; an open pipe (/dev/stdout) whose
  // reader has gone polls as an error.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  // Only ENXIO means that no reader is there; other failures to open do not prove it and count as
  // not closed.
  if (fd < 0) return errno == ENXIO;
  pollfd poll_fd = {fd, POLLOUT, 0};
  // The timeout of 0 makes poll return at once. POLLERR is tested by itself because a pipe that is
  // merely ready for writing also makes poll return 1.
  const bool closed = ::poll(&poll_fd, 1, 0) == 1 && (poll_fd.revents & POLLERR) != 0;
  ::close(fd);
  return closed;
}

}  // namespace orvik::play
