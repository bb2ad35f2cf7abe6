// Names for codes: the component's and COM's from the public header, the media engine's from its
// own table.
#include "orvik/host.h"
#include "orvik/platform/media/status.h"
#include "orvik/player_types.h"

namespace orvik::host {

std::string StatusText(HRESULT hr) {
  const std::string hex = orvik::detail::HexCode(static_cast<uint32_t>(hr));
  const std::string name = DsPlayerStatusToString(hr);
  if (name != hex) return name + " " + hex;
  if (const char* media = orvik::media::MediaStatusName(hr)) return std::string(media) + " " + hex;
  return hex;
}

}  // namespace orvik::host
