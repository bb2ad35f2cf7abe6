#include "tools/orvik-play/error_text.h"

#include <sys/stat.h>
#include <unistd.h>

#include "orvik/host.h"
#include "orvik/player_types.h"

namespace orvik::play {

std::string OpenFailureText(HRESULT hr, const std::string& path) {
  if (hr == DSPLAYER_E_FILENOTFOUND || hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
      hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)) {
    struct stat info;
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return "is a directory, not a file";
    return "file not found";
  }
  if (hr == DSPLAYER_E_ACCESSDENIED || hr == E_ACCESSDENIED || hr == HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)) {
    return "access denied";
  }
  if (hr == DSPLAYER_E_NORANGE) return "a fade needs both --start and --stop";
  // The component checks only that the file's attributes can be read; a file it may see but not
  // read fails later, in graph building, with whatever code that step gives.
  if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), R_OK) != 0) return "access denied";
  if (hr == E_OUTOFMEMORY) return "out of memory";
  return "not a playable file";
}

std::string OpenFailureMessage(HRESULT hr, const std::string& path) {
  return OpenFailureText(hr, path) + " (" + orvik::host::StatusText(hr) + ")";
}

}  // namespace orvik::play
