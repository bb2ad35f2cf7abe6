// The read-only file stream behind SHCreateStreamOnFileW and URL monikers. Internal.
#pragma once

#include <string>

#include "orvik/platform/com/stream.h"

namespace orvik::platform {

// Opens `path` for reading as an IStream at position 0; *out gets one reference. On failure
// *out is NULL and *win32_error says why: the open's own last error, or ERROR_DIRECTORY when
// the path names a directory.
HRESULT OpenFileStream(const std::wstring& path, IStream** out, DWORD* win32_error);

}  // namespace orvik::platform
