// The .m3u playlist route: the file named by the list goes to the routing by file type (neither
// the WAVE route nor the drive-letter retry).
#include "graph/playlist_reader.h"
#include "graph/route_helpers.h"
#include "graph/routes.h"

namespace orvik::graph {

HRESULT BuildPlaylistGraph(RouteContext& context, BSTR path) {
  BSTR entry = nullptr;
  ORVIK_RETURN_IF_FAILED(ReadPlaylistEntry(path, &entry));
  // Only the routing by file type: neither the WAVE route nor the drive-letter retry.
  const HRESULT hr = BuildGraphByFileType(context, entry);
  SysFreeString(entry);
  return FAILED(hr) ? hr : S_OK;
}

}  // namespace orvik::graph
