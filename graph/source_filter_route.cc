// The generic attempt with a converting output: the graph manager's source for the path, its
// first output pin through the converter (told 16-bit stereo at the destination's rate) and the
// rest of the output chain.
#include "graph/route_helpers.h"
#include "orvik/properties.h"
#include "player/player.h"

namespace orvik::player {

HRESULT OrvikDsPlayer::BuildSourceFilterGraph(BSTR path) {
  if (!m_pGraph) return E_UNEXPECTED;
  ComPtr<IBaseFilter> source;
  ORVIK_RETURN_IF_FAILED(m_pGraph->AddSourceFilter(path, path, source.put()));
  ComPtr<IPin> last;
  ORVIK_RETURN_IF_FAILED(graph::FindPinByDirection(source.get(), PINDIR_OUTPUT, last.put()));

  if (m_bNativeOutput == 0) {
    LONG rate = 44100;
    if (!graph::ReadLongProperty(m_pDestinationMedia.get(), PROPID_SAMPLE_RATE, &rate)) rate = 44100;
    ComPtr<IPin> converted;
    ORVIK_RETURN_IF_FAILED(InsertFormatConverter(16, rate, 2, last.get(), converted.put()));
    last = converted;
  }
  ComPtr<IPin> enveloped;
  ORVIK_RETURN_IF_FAILED(InsertEnvelope(last.get(), enveloped.put()));
  ORVIK_RETURN_IF_FAILED(AddRendererFilter());
  ORVIK_RETURN_IF_FAILED(m_pGraph->Render(enveloped.get()));
  return S_OK;
}

}  // namespace orvik::player
