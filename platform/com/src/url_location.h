// What a URL moniker's name points at: a local path (handed to the file API unchanged, so drive
// form and POSIX form follow the same rules as CreateFileW), or a reason it cannot be bound
// without a network. Internal to the URL moniker.
#pragma once

#include <string>
#include <string_view>

#include "orvik/platform/win32/types.h"

namespace orvik::platform {

struct UrlLocation {
  enum class Kind {
    kLocalPath,          // `path` names a file on this machine.
    kUnsupportedScheme,  // http:, ftp:, ... : never fetched.
    kRemoteHost,         // file://host/... for a host other than localhost.
  };
  Kind kind = Kind::kLocalPath;
  std::wstring path;
};

// Parses a moniker name: a local path, or a URL "scheme:rest" (scheme of two or more characters,
// so "C:\x" stays a drive path). file: URLs have their query and fragment dropped and their
// percent escapes decoded as UTF-8; "file:///C:/a/b" becomes the drive path "C:\a\b".
// MK_E_SYNTAX when the text names nothing (empty, a broken or NUL escape, invalid UTF-8, a file:
// URL without an absolute path).
HRESULT ParseUrlLocation(std::wstring_view name, UrlLocation* out);

}  // namespace orvik::platform
