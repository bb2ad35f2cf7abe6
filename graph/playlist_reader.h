// Reads the file name an .m3u playlist names: the first up to 130 UTF-16 (little-endian)
// characters of the resource, ending at the first zero character. No byte-order mark, line end or
// other encoding is interpreted. Thread-safe (no shared state).
#pragma once

#include "orvik/platform/com/automation.h"

namespace orvik::graph {

// On success *pEntry is a new BSTR owned by the caller. E_FAIL when the URL moniker or the bind
// context cannot be created; the bind's own failure (or E_FAIL) when no stream is obtained, in
// which case nothing is read.
HRESULT ReadPlaylistEntry(LPCWSTR pszPath, BSTR* pEntry);

}  // namespace orvik::graph
