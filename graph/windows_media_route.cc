// Windows Media audio: the Windows Media source's "Stream 1" through the Windows Media Audio
// decoder into the output chain; its script-command stream is left to the graph manager.
#include <cwchar>

#include "graph/route_helpers.h"
#include "graph/routes.h"
#include "orvik/platform/media/ids.h"
#include "orvik/platform/win32/errors.h"

namespace orvik::graph {

HRESULT BuildWindowsMediaGraph(RouteContext& context, BSTR path, LONG) {
  IGraphBuilder* const graph = context.Graph();
  if (graph == nullptr) return E_UNEXPECTED;
  // The source takes the path from a MAX_PATH buffer; a longer path is refused before anything
  // joins the graph.
  WCHAR file[MAX_PATH];
  const size_t length = path ? std::wcslen(path) : 0;
  if (length >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  std::wmemcpy(file, path ? path : L"", length + 1);

  ComPtr<IBaseFilter> source;
  ORVIK_RETURN_IF_FAILED(
      CoCreateInstance(CLSID_WMAsfReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, source.put_void()));
  ORVIK_RETURN_IF_FAILED(graph->AddFilter(source.get(), nullptr));
  ComPtr<IFileSourceFilter> loader;
  ORVIK_RETURN_IF_FAILED(source->QueryInterface(IID_IFileSourceFilter, loader.put_void()));
  ORVIK_RETURN_IF_FAILED(loader->Load(file, nullptr));

  ComPtr<IPin> stream;
  ORVIK_RETURN_IF_FAILED(FindPinByName(source.get(), L"Stream 1", &stream));
  ComPtr<IPin> script;
  source->FindPin(L"Script Commands", script.put());
  // Without the pin the graph manager is asked to render nothing, refuses, and the route ends.
  ORVIK_RETURN_IF_FAILED(graph->Render(script.get()));

  ComPtr<IBaseFilter> decoder;
  CoCreateInstance(CLSID_WMADecoderDMO, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, decoder.put_void());
  ORVIK_RETURN_IF_FAILED(graph->AddFilter(decoder.get(), nullptr));
  ORVIK_RETURN_IF_FAILED(ConnectFilters(graph, source.get(), L"Stream 1", decoder.get(), L"XForm In"));
  ComPtr<IPin> last;
  ORVIK_RETURN_IF_FAILED(FindPinByName(decoder.get(), L"XForm Out", &last));

  return FinishOutputChain(context, last.get(), context.NativeOutput() ? nullptr : &kUnknownSourceFormat);
}

}  // namespace orvik::graph
