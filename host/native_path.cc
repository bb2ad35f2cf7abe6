// Drive paths to native ones, through the platform's drive table, as the component maps them.
#include "orvik/host.h"
#include "orvik/platform/win32/paths.h"

namespace orvik::host {

std::optional<std::string> NativePath(const std::string& path) {
  return orvik::platform::ToNativePath(orvik::platform::Utf8ToWide(path));
}

}  // namespace orvik::host
