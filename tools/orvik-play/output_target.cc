#include "tools/orvik-play/output_target.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "orvik/host.h"

namespace orvik::play {
namespace {

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

}  // namespace

bool PrepareOutput(const std::string& requested, OutputPlan* plan, std::string* error) {
  // The words name what the user asked for: the option, or the setting it came from.
  std::string shown = requested;
  if (shown.empty()) {
    const char* setting = std::getenv("ORVIK_AUDIO_OUTPUT");
    if (setting && *setting) shown = std::string("ORVIK_AUDIO_OUTPUT=") + setting;
  }
  const orvik::host::OutputCheck check = orvik::host::CheckOutput(requested);
  if (shown.empty()) shown = check.name;
  *plan = OutputPlan();
  plan->name = check.name;
  if (!check.usable) {
    if (StartsWith(check.name, "wav:")) {
      *error = "output " + shown + " cannot be written: " + check.reason;
    } else if (StartsWith(check.name, "alsa")) {
      *error = "output " + shown + " does not open: " + check.reason;
    } else {
      *error = "output " + shown + " is not one orvik-play knows (" + check.reason +
               "): use alsa[:DEVICE], null or wav:PATH";
    }
    return false;
  }
  if (check.fell_back) {
    plan->name = "null";
    plan->warning = "no sound device: playing silently";
    plan->detail = "output: null (" + check.name + " did not open: " + check.reason + ")";
    return true;
  }
  plan->detail = "output: " + check.name;
  return true;
}

std::string OutputForFile(const std::string& output, size_t index, size_t count) {
  if (count <= 1 || !StartsWith(output, "wav:")) return output;
  const std::string path = output.substr(4);
  struct stat info;
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return output;
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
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
  if (fd < 0) return errno == ENXIO;
  pollfd poll_fd = {fd, POLLOUT, 0};
  const bool closed = ::poll(&poll_fd, 1, 0) == 1 && (poll_fd.revents & POLLERR) != 0;
  ::close(fd);
  return closed;
}

}  // namespace orvik::play
