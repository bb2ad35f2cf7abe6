// The routing by file type, which picks the per-format routes by extension and falls back to the
// generic attempt and, for ASF content, the Windows Media route; and the drive-letter retry after
// it.
#include <cstring>
#include <cwchar>

#include "graph/route_helpers.h"
#include "graph/routes.h"
#include "orvik/platform/media/filters/format_filters.h"
#include "orvik/platform/win32/errors.h"
#include "orvik/platform/win32/files.h"
#include "orvik/player_types.h"

namespace orvik::graph {

namespace {

// The status with which the Windows Media source refuses a file it cannot play.
constexpr HRESULT kWindowsMediaUnplayable = OrvikHr(0xC00D00C8u);

bool FileExists(const WCHAR* path) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(path, &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return true;
}

}  // namespace

HRESULT BuildGraphByFileType(RouteContext& context, BSTR path) {
  IGraphBuilder* const graph = context.Graph();
  if (graph == nullptr) return E_UNEXPECTED;
  context.SetRateFixed(false);
  // A successful per-format route's own status is the result (a partial render included).
  HRESULT routed;
  if (PathEndsWith(path, L".mp3") && SUCCEEDED(routed = BuildMp3Graph(context, path))) return routed;
  if (PathEndsWith(path, L".m4a") && SUCCEEDED(routed = BuildM4aGraph(context, path))) return routed;
  if (PathEndsWith(path, L".aa3") && SUCCEEDED(routed = BuildAa3Graph(context, path))) return routed;

  // The generic attempt, in the same graph as whatever the failed routes left there.
  HRESULT result;
  if (!context.NativeOutput()) {
    result = BuildSourceFilterGraph(context, path);
  } else {
    ORVIK_RETURN_IF_FAILED(AddRendererFilter(context));
    result = graph->RenderFile(path, nullptr);
  }
  if (SUCCEEDED(result)) return S_OK;

  // Worth trying for ASF content, or for a file named as Windows Media whose content cannot tell.
  if (media::IsAsfFile(path)) {
    context.SetRateFixed(true);
    const HRESULT hr = BuildWindowsMediaGraph(context, path, 0);
    if (SUCCEEDED(hr)) return S_OK;
    if (hr == kWindowsMediaUnplayable) return DSPLAYER_E_UNPLAYABLE;
    return hr;
  }
  return result;
}

// S_FALSE when there is nothing to try (no drive-letter path, the path exists as it stands, or no
// other drive has the file): the routing's own failure then stands. Otherwise the first drive from
// C to Z that has the file is routed, and its result is the answer.
HRESULT RetryOnOtherDrives(RouteContext& context, BSTR path) {
  if (path == nullptr) return S_FALSE;
  WCHAR buffer[MAX_PATH];
  const size_t length = std::wcslen(path);
  // A path that does not fit the buffer is not retried on other drives.
  if (length >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  std::wmemcpy(buffer, path, length + 1);
  if (FileExists(buffer)) return S_FALSE;
  if (length < 3 || buffer[1] != L':' || buffer[2] != L'\\') return S_FALSE;
  for (WCHAR letter = L'C'; letter <= L'Z'; ++letter) {
    buffer[0] = letter;
    if (!FileExists(buffer)) continue;
    BSTR candidate = SysAllocStringLen(buffer, static_cast<UINT>(length));
    if (candidate == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = BuildGraphByFileType(context, candidate);
    SysFreeString(candidate);
    return FAILED(hr) ? hr : S_OK;
  }
  return S_FALSE;
}

}  // namespace orvik::graph
