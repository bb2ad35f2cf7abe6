// .aa3 audio: the graph manager's source for the path, then the companion parser and decoder
// loaded from the component's directory, then the output chain.
#include "graph/filter_module_loader.h"
#include "graph/route_helpers.h"
#include "orvik/modules/module_ids.h"
#include "player/player.h"

namespace orvik::player {

// Builds the chain from source to renderer one link at a time, with `last` holding the output pin
// the next stage connects to. The first failure is returned at once, and filters already added are
// not taken out of the graph here.
HRESULT OrvikDsPlayer::BuildAa3Graph(BSTR path) {
  if (!m_pGraph) return E_UNEXPECTED;
  ComPtr<IBaseFilter> source;
  ORVIK_RETURN_IF_FAILED(m_pGraph->AddSourceFilter(path, path, source.put()));

  ComPtr<IBaseFilter> parser;
  // The module is found beside the component, so the filter needs no registration. After a success
  // the loader's cache keeps the module loaded, so the filter's code outlives this call.
  ORVIK_RETURN_IF_FAILED(graph::CreateInstanceFromModule(graph::ComponentModule(), modules::kBrellParserModuleName,
                                                         CLSID_brellParser, nullptr, CLSCTX_INPROC_SERVER,
                                                         IID_IBaseFilter, parser.put_void()));
  // Both filters must be in the graph before their pins can be connected.
  ORVIK_RETURN_IF_FAILED(m_pGraph->AddFilter(parser.get(), nullptr));
  ORVIK_RETURN_IF_FAILED(
      ConnectFilters(IID_IBaseFilter, source.get(), L"Output", IID_IBaseFilter, parser.get(), L"Input"));

  ComPtr<IBaseFilter> decoder;
  ORVIK_RETURN_IF_FAILED(graph::CreateInstanceFromModule(graph::ComponentModule(), modules::kBrellDecoderModuleName,
                                                         CLSID_brellDecoder, nullptr, CLSCTX_INPROC_SERVER,
                                                         IID_IBaseFilter, decoder.put_void()));
  ORVIK_RETURN_IF_FAILED(m_pGraph->AddFilter(decoder.get(), nullptr));
  ORVIK_RETURN_IF_FAILED(
      ConnectFilters(IID_IBaseFilter, parser.get(), L"Output", IID_IBaseFilter, decoder.get(), L"In"));
  ComPtr<IPin> last;
  ORVIK_RETURN_IF_FAILED(graph::FindPinByName(decoder.get(), L"Out", &last));

  // With native output on, the decoder's pin goes straight to the envelope; otherwise the
  // converter's output pin takes its place.
  if (m_bNativeOutput == 0) {
    ComPtr<IPin> converted;
    ORVIK_RETURN_IF_FAILED(InsertFormatConverter(0, 0, 2, last.get(), converted.put()));
    last = converted;
  }
  ComPtr<IPin> enveloped;
  ORVIK_RETURN_IF_FAILED(InsertEnvelope(last.get(), enveloped.put()));
  // Comes before Render, which tries filters already in the graph before it looks for others.
  ORVIK_RETURN_IF_FAILED(AddRendererFilter());
  ORVIK_RETURN_IF_FAILED(m_pGraph->Render(enveloped.get()));
  return S_OK;
}

}  // namespace orvik::player
