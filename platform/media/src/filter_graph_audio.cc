// The graph manager's IBasicAudio, forwarded to the first filter that has it.
#include "filter_graph.h"

namespace orvik::media {

// Each volume or balance call looks the filter up afresh under the graph lock, then forwards with
// the lock released; the returned reference keeps the filter alive meanwhile.
ComPtr<IBasicAudio> FilterGraph::AudioRenderer() {
  std::lock_guard g(graph_lock_);
  ComPtr<IBasicAudio> audio;
  for (const Entry& e : filters_) {
    if (SUCCEEDED(e.filter->QueryInterface(IID_IBasicAudio, audio.put_void())) && audio) return audio;
  }
  return audio;
}

// Nothing is stored here: a volume set before such a filter joins the graph gets E_NOTIMPL and is
// lost.
STDMETHODIMP FilterGraph::put_Volume(LONG lVolume) {
  auto a = AudioRenderer();
  return a ? a->put_Volume(lVolume) : E_NOTIMPL;
}
STDMETHODIMP FilterGraph::get_Volume(LONG* plVolume) {
  if (!plVolume) return E_POINTER;
  auto a = AudioRenderer();
  return a ? a->get_Volume(plVolume) : E_NOTIMPL;
}
STDMETHODIMP FilterGraph::put_Balance(LONG lBalance) {
  auto a = AudioRenderer();
  return a ? a->put_Balance(lBalance) : E_NOTIMPL;
}
STDMETHODIMP FilterGraph::get_Balance(LONG* plBalance) {
  // Tested before the lookup, so null gives E_POINTER even in a graph without audio.
  if (!plBalance) return E_POINTER;
  auto a = AudioRenderer();
  return a ? a->get_Balance(plBalance) : E_NOTIMPL;
}

}  // namespace orvik::media
