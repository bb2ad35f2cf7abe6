// IDsPlayerAudio: volume and balance, passed straight to the graph's IBasicAudio. The player keeps
// no setting of its own; the values live in the graph and go with it.
#include "player/player.h"

namespace orvik::player {
namespace {

template <typename Call>
HRESULT WithBasicAudio(IGraphBuilder* graph, Call call) {
  if (graph == nullptr) return E_FAIL;
  ComPtr<IBasicAudio> audio;
  HRESULT hr = graph->QueryInterface(IID_IBasicAudio, audio.put_void());
  if (FAILED(hr)) return hr;
  if (!audio) return E_NOINTERFACE;
  hr = call(audio.get());
  return FAILED(hr) ? hr : S_OK;
}

}  // namespace

STDMETHODIMP OrvikDsPlayer::SetVolume(LONG lVolume) {
  return WithBasicAudio(Graph().graph.get(), [&](IBasicAudio* a) { return a->put_Volume(lVolume); });
}

STDMETHODIMP OrvikDsPlayer::GetVolume(LONG* plVolume) {
  return WithBasicAudio(Graph().graph.get(), [&](IBasicAudio* a) { return a->get_Volume(plVolume); });
}

STDMETHODIMP OrvikDsPlayer::SetBalance(LONG lBalance) {
  return WithBasicAudio(Graph().graph.get(), [&](IBasicAudio* a) { return a->put_Balance(lBalance); });
}

STDMETHODIMP OrvikDsPlayer::GetBalance(LONG* plBalance) {
  return WithBasicAudio(Graph().graph.get(), [&](IBasicAudio* a) { return a->get_Balance(plBalance); });
}

STDMETHODIMP OrvikDsPlayer::AudioReserved1(LONG) {
  return DSPLAYER_E_NOTSUPPORTED;
}
STDMETHODIMP OrvikDsPlayer::AudioReserved2(LONG) {
  return DSPLAYER_E_NOTSUPPORTED;
}
STDMETHODIMP OrvikDsPlayer::AudioReserved3(LONG) {
  return DSPLAYER_E_NOTSUPPORTED;
}
STDMETHODIMP OrvikDsPlayer::AudioReserved4(LONG, LONG) {
  return DSPLAYER_E_NOTSUPPORTED;
}

}  // namespace orvik::player
