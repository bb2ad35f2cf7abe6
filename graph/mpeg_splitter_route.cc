// MPEG audio through the system's MPEG-1 stream splitter, optionally followed by the ACM wrapper,
// then the output chain. The source filter is already in the graph (chosen by the MP3 route).
#include "graph/route_helpers.h"
#include "orvik/platform/media/ids.h"
#include "player/player.h"

namespace orvik::player {

// Expects the caller to have put pSourceFilter in the graph already, since only the splitter and
// later filters are added here. A failing step returns at once and leaves the filters added so far
// in place, so a second call for another source works beside those remains.
HRESULT OrvikDsPlayer::BuildMpegSplitterGraph(IBaseFilter* pSourceFilter, BOOL bUseAcmWrapper) {
  if (pSourceFilter == nullptr) return E_POINTER;
  if (!m_pGraph) return E_UNEXPECTED;
  ComPtr<IBaseFilter> splitter;
  ORVIK_RETURN_IF_FAILED(
      CoCreateInstance(CLSID_MPEG1Splitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, splitter.put_void()));
  ORVIK_RETURN_IF_FAILED(m_pGraph->AddFilter(splitter.get(), L"MPEG-I Stream Splitter"));
  ORVIK_RETURN_IF_FAILED(
      ConnectFilters(IID_IBaseFilter, pSourceFilter, L"Output", IID_IBaseFilter, splitter.get(), L"Input"));

  // From here on, last is the pin the output chain continues from: the wrapper's Out, or the
  // splitter's Audio pin, whose stream is still compressed.
  ComPtr<IPin> last;
  if (bUseAcmWrapper) {
    ComPtr<IBaseFilter> wrapper;
    ORVIK_RETURN_IF_FAILED(
        CoCreateInstance(CLSID_ACMWrapper, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, wrapper.put_void()));
    ORVIK_RETURN_IF_FAILED(m_pGraph->AddFilter(wrapper.get(), nullptr));
    ORVIK_RETURN_IF_FAILED(
        ConnectFilters(IID_IBaseFilter, splitter.get(), L"Audio", IID_IBaseFilter, wrapper.get(), L"In"));
    ORVIK_RETURN_IF_FAILED(graph::FindPinByName(wrapper.get(), L"Out", &last));
  } else {
    ORVIK_RETURN_IF_FAILED(graph::FindPinByName(splitter.get(), L"Audio", &last));
  }

  if (m_bNativeOutput == 0) {
    ComPtr<IPin> converted;
    ORVIK_RETURN_IF_FAILED(InsertFormatConverter(0, 0, 2, last.get(), converted.put()));
    last = converted;
  }
  ComPtr<IPin> enveloped;
  ORVIK_RETURN_IF_FAILED(InsertEnvelope(last.get(), enveloped.put()));
  // Must come before Render, which tries filters already in the graph before it looks for others.
  ORVIK_RETURN_IF_FAILED(AddRendererFilter());
  // Returned unchanged, so a success code such as a partial render reaches the caller.
  return m_pGraph->Render(enveloped.get());
}

}  // namespace orvik::player
