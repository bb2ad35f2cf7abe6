// The .m3u playlist route: the file named by the list goes to the routing by file type (neither
// the WAVE route nor the drive-letter retry).
#include "graph/playlist_reader.h"
#include "graph/route_helpers.h"
#include "player/player.h"

namespace orvik::player {

HRESULT OrvikDsPlayer::BuildPlaylistGraph(BSTR path) {
  BSTR entry = nullptr;
  ORVIK_RETURN_IF_FAILED(graph::ReadPlaylistEntry(path, &entry));
  // Only the routing by file type: neither the WAVE route nor the drive-letter retry.
  const HRESULT hr = BuildGraphByFileType(entry);
  SysFreeString(entry);
  return FAILED(hr) ? hr : S_OK;
}

}  // namespace orvik::player
