// MPEG audio through the system's MPEG-1 stream splitter, optionally followed by the ACM wrapper,
// then the output chain. The source filter is already in the graph (chosen by the MP3 route).
#include "graph/route_helpers.h"
#include "graph/routes.h"
#include "orvik/platform/media/ids.h"

namespace orvik::graph {

HRESULT BuildMpegSplitterGraph(RouteContext& context, IBaseFilter* pSourceFilter, BOOL bUseAcmWrapper) {
  if (pSourceFilter == nullptr) return E_POINTER;
  IGraphBuilder* const graph = context.Graph();
  if (graph == nullptr) return E_UNEXPECTED;
  ComPtr<IBaseFilter> splitter;
  ORVIK_RETURN_IF_FAILED(
      CoCreateInstance(CLSID_MPEG1Splitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, splitter.put_void()));
  ORVIK_RETURN_IF_FAILED(graph->AddFilter(splitter.get(), L"MPEG-I Stream Splitter"));
  ORVIK_RETURN_IF_FAILED(ConnectFilters(graph, pSourceFilter, L"Output", splitter.get(), L"Input"));

  ComPtr<IPin> last;
  if (bUseAcmWrapper) {
    ComPtr<IBaseFilter> wrapper;
    ORVIK_RETURN_IF_FAILED(
        CoCreateInstance(CLSID_ACMWrapper, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, wrapper.put_void()));
    ORVIK_RETURN_IF_FAILED(graph->AddFilter(wrapper.get(), nullptr));
    ORVIK_RETURN_IF_FAILED(ConnectFilters(graph, splitter.get(), L"Audio", wrapper.get(), L"In"));
    ORVIK_RETURN_IF_FAILED(FindPinByName(wrapper.get(), L"Out", &last));
  } else {
    ORVIK_RETURN_IF_FAILED(FindPinByName(splitter.get(), L"Audio", &last));
  }

  return FinishOutputChain(context, last.get(), context.NativeOutput() ? nullptr : &kUnknownSourceFormat);
}

}  // namespace orvik::graph
