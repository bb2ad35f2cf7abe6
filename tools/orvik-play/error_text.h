// Plain-words messages for the failures orvik-play reports; the codes themselves are named by the
// host library (orvik::host::StatusText).
#pragma once

#include <string>

#include "orvik/platform/win32/types.h"

namespace orvik::play {

// Why OpenDsPlayer refused `path`, in words: "file not found", "is a directory, not a file",
// "access denied", "a fade needs both --start and --stop", "not a playable file". The component
// reports a directory like a missing file, and a file it may see but not read like an unplayable
// one, so the file system is asked which it is; the code stays the component's.
std::string OpenFailureText(HRESULT hr, const std::string& path);

// OpenFailureText followed by the code: "file not found (DSPLAYER_E_FILENOTFOUND 0x80040402)".
std::string OpenFailureMessage(HRESULT hr, const std::string& path);

}  // namespace orvik::play
