// MPEG-4 audio (.m4a) through the system's .m4a source filter; the graph manager supplies the
// decoder when the source's first output pin is connected or rendered.
#include "graph/route_helpers.h"
#include "orvik/platform/media/ids.h"
#include "player/player.h"

namespace orvik::player {

HRESULT OrvikDsPlayer::BuildM4aGraph(BSTR path) {
  if (!m_pGraph) return E_UNEXPECTED;
  ComPtr<IBaseFilter> source;
  ORVIK_RETURN_IF_FAILED(
      CoCreateInstance(CLSID_M4aSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, source.put_void()));
  ComPtr<IFileSourceFilter> loader;
  ORVIK_RETURN_IF_FAILED(source->QueryInterface(IID_IFileSourceFilter, loader.put_void()));
  ORVIK_RETURN_IF_FAILED(loader->Load(path, nullptr));
  ORVIK_RETURN_IF_FAILED(m_pGraph->AddFilter(source.get(), nullptr));
  ComPtr<IPin> last;
  ORVIK_RETURN_IF_FAILED(graph::FindPinByDirection(source.get(), PINDIR_OUTPUT, last.put()));

  if (m_bNativeOutput == 0) {
    ComPtr<IPin> converted;
    ORVIK_RETURN_IF_FAILED(InsertFormatConverter(0, 0, 2, last.get(), converted.put()));
    last = converted;
  }
  ComPtr<IPin> enveloped;
  ORVIK_RETURN_IF_FAILED(InsertEnvelope(last.get(), enveloped.put()));
  ORVIK_RETURN_IF_FAILED(AddRendererFilter());
  ORVIK_RETURN_IF_FAILED(m_pGraph->Render(enveloped.get()));
  return S_OK;
}

}  // namespace orvik::player
