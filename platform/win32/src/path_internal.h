// Path helpers shared by the file and module calls of this layer (not part of the public API).
#pragma once

#include <optional>
#include <string>

#include "orvik/platform/win32/errors.h"
#include "orvik/platform/win32/types.h"

namespace orvik::platform::internal {

// Like ToNativePath, but says why a path has no native form (a Win32 error code).
std::optional<std::string> NativePathOrError(const std::wstring& path, DWORD* error);

// Converts a call's path argument; on failure sets the last error and returns nullopt.
std::optional<std::string> NativePathOrSetError(LPCWSTR path);

}  // namespace orvik::platform::internal
