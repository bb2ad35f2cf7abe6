// Wide paths and the drive table. A path that starts with a drive letter and a colon is mapped
// through ORVIK_DRIVES ("C=/mnt/c;D=/media/d", default "Z=/"), backslashes becoming slashes; a path
// that starts with '/' is used as it stands. Thread-safe; the table is read once per process.
#pragma once

#include <optional>
#include <string>

#include "orvik/platform/win32/types.h"

namespace orvik::platform {

// Wide path in either form to the UTF-8 path the file system sees; nullopt when the path has a
// drive letter that the table does not map, or is not valid.
std::optional<std::string> ToNativePath(const std::wstring& path);

// UTF-8 file-system path to drive form (Z:\opt\orvik\a.mp3) through the longest matching drive
// mapping, so code that cuts at the last backslash keeps working.
std::wstring ToDrivePath(const std::string& native);

std::string WideToUtf8(const std::wstring& text);
std::wstring Utf8ToWide(const std::string& text);

// Re-reads ORVIK_DRIVES; for tests that change the setting.
void ReloadDriveTable();

}  // namespace orvik::platform
