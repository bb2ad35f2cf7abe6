// The player's side of graph construction: the route context it hands graph/, and the route
// names it keeps, each a forward to the route in graph/.
#include "graph/routes.h"
#include "player/player.h"

namespace orvik::player {

// The routes run under m_openLock (or, in tests, on the only thread), which keeps the graph, the
// bag clones and the open's settings from changing under them.
IGraphBuilder* PlayerRouteContext::Graph() {
  return m_player->m_pGraph.get();
}
HRESULT PlayerRouteContext::CreateGraph() {
  return m_player->CreateGraph();
}
IQuenCsMedia* PlayerRouteContext::SourceMedia() {
  return m_player->m_pSourceMedia.get();
}
IQuenCsMedia* PlayerRouteContext::DestinationMedia() {
  return m_player->m_pDestinationMedia.get();
}
ComPtr<ICsManager> PlayerRouteContext::Manager() {
  return m_player->Manager();
}
bool PlayerRouteContext::NativeOutput() {
  return m_player->m_bNativeOutput != 0;
}
LONG PlayerRouteContext::StartTime() {
  return m_player->m_lStartTime.load();
}
LONG PlayerRouteContext::StopTime() {
  return m_player->m_lStopTime.load();
}
void PlayerRouteContext::SetRateFixed(bool fixed) {
  m_player->m_bRateFixed = fixed ? 1 : 0;
}
void PlayerRouteContext::PublishVbrHeader(const VbrHeaderInfo& header) {
  m_player->PublishVbrHeader(header);
}

HRESULT OrvikDsPlayer::BuildWaveGraph(BSTR path, LONG lReserved) {
  return graph::BuildWaveGraph(m_routes, path, lReserved);
}
HRESULT OrvikDsPlayer::BuildGraphByFileType(BSTR path) {
  return graph::BuildGraphByFileType(m_routes, path);
}
HRESULT OrvikDsPlayer::BuildPlaylistGraph(BSTR path) {
  return graph::BuildPlaylistGraph(m_routes, path);
}
HRESULT OrvikDsPlayer::RetryOnOtherDrives(BSTR path) {
  return graph::RetryOnOtherDrives(m_routes, path);
}
HRESULT OrvikDsPlayer::BuildMp3Graph(BSTR bstrPath) {
  return graph::BuildMp3Graph(m_routes, bstrPath);
}
HRESULT OrvikDsPlayer::BuildMpegSplitterGraph(IBaseFilter* pSourceFilter, BOOL bUseAcmWrapper) {
  return graph::BuildMpegSplitterGraph(m_routes, pSourceFilter, bUseAcmWrapper);
}
HRESULT OrvikDsPlayer::BuildWindowsMediaGraph(BSTR path, LONG lReserved) {
  return graph::BuildWindowsMediaGraph(m_routes, path, lReserved);
}
HRESULT OrvikDsPlayer::BuildAa3Graph(BSTR path) {
  return graph::BuildAa3Graph(m_routes, path);
}
HRESULT OrvikDsPlayer::BuildM4aGraph(BSTR path) {
  return graph::BuildM4aGraph(m_routes, path);
}
HRESULT OrvikDsPlayer::BuildSourceFilterGraph(BSTR path) {
  return graph::BuildSourceFilterGraph(m_routes, path);
}

}  // namespace orvik::player
