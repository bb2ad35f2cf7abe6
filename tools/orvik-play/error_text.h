// Plain-words messages for the failures orvik-play reports, each with the code in hex.
#pragma once

#include <string>

#include "orvik/platform/win32/types.h"

namespace orvik::play {

// "DSPLAYER_E_NORANGE 0x8004040F", "VFW_E_CANNOT_RENDER 0x80040218", or just the hex for a code
// without a known name.
std::string CodeText(HRESULT hr);

// Why OpenDsPlayer refused `path`, in words: "file not found", "is a directory, not a file",
// "access denied", "a fade needs both --start and --stop", "not a playable file". The component
// reports a directory like a missing file, and a file it may see but not read like an unplayable
// one, so the file system is asked which it is; the code stays the component's.
std::string OpenFailureText(HRESULT hr, const std::string& path);

}  // namespace orvik::play
