// .aa3 audio: the graph manager's source for the path, then the companion parser and decoder
// loaded from the component's directory, then the output chain.
#include "graph/filter_module_loader.h"
#include "graph/route_helpers.h"
#include "graph/routes.h"
#include "orvik/modules/module_ids.h"

namespace orvik::graph {

// Works from source to renderer side: each filter joins the graph before its pins are connected,
// and each connection is made before the next filter is created. The first failing step ends the
// build with its own code, and no step here takes out filters already added.
HRESULT BuildAa3Graph(RouteContext& context, BSTR path) {
  IGraphBuilder* const graph = context.Graph();
  if (graph == nullptr) return E_UNEXPECTED;
  ComPtr<IBaseFilter> source;
  // The path serves twice, as the file to open and as the filter's name in the graph.
  ORVIK_RETURN_IF_FAILED(graph->AddSourceFilter(path, path, source.put()));

  ComPtr<IBaseFilter> parser;
  // After a successful creation the loader's cache keeps the module loaded, so no module handle
  // needs holding here.
  ORVIK_RETURN_IF_FAILED(CreateInstanceFromModule(ComponentModule(), modules::kBrellParserModuleName, CLSID_brellParser,
                                                  nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, parser.put_void()));
  ORVIK_RETURN_IF_FAILED(graph->AddFilter(parser.get(), nullptr));
  ORVIK_RETURN_IF_FAILED(ConnectFilters(graph, source.get(), L"Output", parser.get(), L"Input"));

  ComPtr<IBaseFilter> decoder;
  ORVIK_RETURN_IF_FAILED(CreateInstanceFromModule(ComponentModule(), modules::kBrellDecoderModuleName,
                                                  CLSID_brellDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                                  decoder.put_void()));
  ORVIK_RETURN_IF_FAILED(graph->AddFilter(decoder.get(), nullptr));
  // Pin names differ by filter: the parser's output is "Output", but the decoder's pins are "In"
  // and "Out".
  ORVIK_RETURN_IF_FAILED(ConnectFilters(graph, parser.get(), L"Output", decoder.get(), L"In"));
  ComPtr<IPin> last;
  ORVIK_RETURN_IF_FAILED(FindPinByName(decoder.get(), L"Out", &last));

  const HRESULT hr = FinishOutputChain(context, last.get(), context.NativeOutput() ? nullptr : &kUnknownSourceFormat);
  // Success codes collapse to S_OK, so S_FALSE (1) comes back as 0, while a failure code passes
  // through unchanged.
  return FAILED(hr) ? hr : S_OK;
}

}  // namespace orvik::graph
