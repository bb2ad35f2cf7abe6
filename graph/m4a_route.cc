// MPEG-4 audio (.m4a) through the system's .m4a source filter; the graph manager supplies the
// decoder when the source's first output pin is connected or rendered.
#include "graph/route_helpers.h"
#include "graph/routes.h"
#include "orvik/platform/media/ids.h"

namespace orvik::graph {

HRESULT BuildM4aGraph(RouteContext& context, BSTR path) {
  IGraphBuilder* const graph = context.Graph();
  if (graph == nullptr) return E_UNEXPECTED;
  ComPtr<IBaseFilter> source;
  ORVIK_RETURN_IF_FAILED(
      CoCreateInstance(CLSID_M4aSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, source.put_void()));
  ComPtr<IFileSourceFilter> loader;
  ORVIK_RETURN_IF_FAILED(source->QueryInterface(IID_IFileSourceFilter, loader.put_void()));
  ORVIK_RETURN_IF_FAILED(loader->Load(path, nullptr));
  ORVIK_RETURN_IF_FAILED(graph->AddFilter(source.get(), nullptr));
  ComPtr<IPin> last;
  ORVIK_RETURN_IF_FAILED(FindPinByDirection(source.get(), PINDIR_OUTPUT, last.put()));

  const HRESULT hr = FinishOutputChain(context, last.get(), context.NativeOutput() ? nullptr : &kUnknownSourceFormat);
  return FAILED(hr) ? hr : S_OK;
}

}  // namespace orvik::graph
