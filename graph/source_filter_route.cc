// The generic attempt with a converting output: the graph manager's source for the path, its
// first output pin through the converter (told 16-bit stereo at the destination's rate) and the
// rest of the output chain.
#include "graph/route_helpers.h"
#include "graph/routes.h"
#include "orvik/properties.h"

namespace orvik::graph {

HRESULT BuildSourceFilterGraph(RouteContext& context, BSTR path) {
  IGraphBuilder* const graph = context.Graph();
  if (graph == nullptr) return E_UNEXPECTED;
  ComPtr<IBaseFilter> source;
  ORVIK_RETURN_IF_FAILED(graph->AddSourceFilter(path, path, source.put()));
  ComPtr<IPin> last;
  ORVIK_RETURN_IF_FAILED(FindPinByDirection(source.get(), PINDIR_OUTPUT, last.put()));

  // The converter is told 16-bit stereo at the destination's rate, whatever the file holds.
  SourceFormat told{16, 44100, 2};
  if (!context.NativeOutput() && !ReadLongProperty(context.DestinationMedia(), PROPID_SAMPLE_RATE, &told.rate))
    told.rate = 44100;
  const HRESULT hr = FinishOutputChain(context, last.get(), context.NativeOutput() ? nullptr : &told);
  return FAILED(hr) ? hr : S_OK;
}

}  // namespace orvik::graph
