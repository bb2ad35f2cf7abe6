// Windows Media audio: the Windows Media source's "Stream 1" through the Windows Media Audio
// decoder into the output chain; its script-command stream is left to the graph manager.
#include <cwchar>

#include "graph/route_helpers.h"
#include "orvik/platform/media/ids.h"
#include "orvik/platform/win32/errors.h"
#include "player/player.h"

namespace orvik::player {

HRESULT OrvikDsPlayer::BuildWindowsMediaGraph(BSTR path, LONG) {
  if (!m_pGraph) return E_UNEXPECTED;
  // The source takes the path from a MAX_PATH buffer; a longer path is refused before anything
  // joins the graph.
  WCHAR file[MAX_PATH];
  const size_t length = path ? std::wcslen(path) : 0;
  if (length >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  std::wmemcpy(file, path ? path : L"", length + 1);

  ComPtr<IBaseFilter> source;
  ORVIK_RETURN_IF_FAILED(
      CoCreateInstance(CLSID_WMAsfReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, source.put_void()));
  ORVIK_RETURN_IF_FAILED(m_pGraph->AddFilter(source.get(), nullptr));
  ComPtr<IFileSourceFilter> loader;
  ORVIK_RETURN_IF_FAILED(source->QueryInterface(IID_IFileSourceFilter, loader.put_void()));
  ORVIK_RETURN_IF_FAILED(loader->Load(file, nullptr));

  ComPtr<IPin> stream;
  ORVIK_RETURN_IF_FAILED(graph::FindPinByName(source.get(), L"Stream 1", &stream));
  ComPtr<IPin> script;
  source->FindPin(L"Script Commands", script.put());
  // Without the pin the graph manager is asked to render nothing, refuses, and the route ends.
  ORVIK_RETURN_IF_FAILED(m_pGraph->Render(script.get()));

  ComPtr<IBaseFilter> decoder;
  CoCreateInstance(CLSID_WMADecoderDMO, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, decoder.put_void());
  ORVIK_RETURN_IF_FAILED(m_pGraph->AddFilter(decoder.get(), nullptr));
  ORVIK_RETURN_IF_FAILED(
      ConnectFilters(IID_IBaseFilter, source.get(), L"Stream 1", IID_IBaseFilter, decoder.get(), L"XForm In"));
  ComPtr<IPin> last;
  ORVIK_RETURN_IF_FAILED(graph::FindPinByName(decoder.get(), L"XForm Out", &last));

  if (m_bNativeOutput == 0) {
    ComPtr<IPin> converted;
    ORVIK_RETURN_IF_FAILED(InsertFormatConverter(0, 0, 2, last.get(), converted.put()));
    last = converted;
  }
  ComPtr<IPin> enveloped;
  ORVIK_RETURN_IF_FAILED(InsertEnvelope(last.get(), enveloped.put()));
  ORVIK_RETURN_IF_FAILED(AddRendererFilter());
  return m_pGraph->Render(enveloped.get());
}

}  // namespace orvik::player
