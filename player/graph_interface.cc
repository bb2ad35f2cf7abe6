// IDsPlayerGraph: the life of the player's filter graph and the filter and pin operations from
// which the graph routes assemble it. Every interface obtained on the way is released before a
// method returns; only out-parameters carry references out.
#include "graph/route_helpers.h"
#include "graph/routes.h"
#include "player/player.h"

namespace orvik::player {
namespace {

HRESULT Normalised(HRESULT hr) {
  return FAILED(hr) ? hr : S_OK;
}

// The first filter of the graph, in its enumeration order, that exposes `marker`.
HRESULT FindRenderer(IGraphBuilder* graph, REFIID marker, ComPtr<IBaseFilter>* renderer) {
  ComPtr<IEnumFilters> filters;
  HRESULT hr = graph->EnumFilters(filters.put());
  if (FAILED(hr)) return hr;
  if (!filters) return E_FAIL;
  filters->Reset();
  for (;;) {
    ComPtr<IBaseFilter> filter;
    ULONG fetched = 0;
    if (filters->Next(1, filter.put(), &fetched) != S_OK || !filter) return E_FAIL;
    ComPtr<IUnknown> found;
    if (SUCCEEDED(filter->QueryInterface(marker, found.put_void())) && found) {
      *renderer = std::move(filter);
      return S_OK;
    }
  }
}

}  // namespace

STDMETHODIMP OrvikDsPlayer::CreateGraph() {
  PlayerLockOrderedGuard open(&m_openLock, &m_csLock);
  PlayerLockGuard guard(&m_csLock);
  ClearVbrHeaderFound();
  (void)ReleaseGraph();
  ComPtr<IGraphBuilder> graph;
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.put_void())) ||
      !graph) {
    return E_FAIL;
  }
  // The interfaces are published as they are obtained: a creation that fails part-way leaves the
  // earlier ones set and the later ones NULL.
  ComPtr<IMediaEventEx> events;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaSeeking> seeking;
  HRESULT hr = S_OK;
  if (FAILED(graph->QueryInterface(IID_IMediaEventEx, events.put_void()))) {
    events.reset();
    hr = E_FAIL;
  } else if (FAILED(hr = graph->QueryInterface(IID_IMediaControl, control.put_void()))) {
    control.reset();
  } else if (FAILED(hr = graph->QueryInterface(IID_IMediaSeeking, seeking.put_void()))) {
    seeking.reset();
  }
  {
    std::lock_guard<std::mutex> g(m_graphLock);
    m_pGraph = graph;
    m_pMediaEvent = events;
    m_pMediaControl = control;
    m_pMediaSeeking = seeking;
    // The graph's events carry the cookie the player holds now, whatever later opens give.
    m_graphCookie = m_bstrCookie;
  }
  if (FAILED(hr)) return hr;
  hr = seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME);
  if (FAILED(hr)) return hr;
  if (m_bThreadMode.load() == 0) {
    hr = events->SetNotifyWindow(reinterpret_cast<OAHWND>(m_hWnd), static_cast<LONG>(DsPlayEventMessage()), 0);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

STDMETHODIMP OrvikDsPlayer::ReleaseGraph() {
  PlayerLockOrderedGuard open(&m_openLock, &m_csLock);
  PlayerLockGuard guard(&m_csLock);
  GraphSnapshot old;
  {
    std::lock_guard<std::mutex> g(m_graphLock);
    old.seeking = std::move(m_pMediaSeeking);
    old.control = std::move(m_pMediaControl);
    old.events = std::move(m_pMediaEvent);
    old.graph = std::move(m_pGraph);
    old.cookie = std::move(m_graphCookie);
  }
  // Released in the same order as before, outside the leaf lock: the graph's last release stops
  // its filters and joins their threads.
  old.seeking.reset();
  old.control.reset();
  old.events.reset();
  old.graph.reset();
  return S_OK;
}

STDMETHODIMP OrvikDsPlayer::QueryGraph(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  ComPtr<IGraphBuilder> graph = Graph().graph;
  if (!graph) return E_UNEXPECTED;
  return Normalised(graph->QueryInterface(riid, ppv));
}

STDMETHODIMP OrvikDsPlayer::GetFilterByName(LPCWSTR pszFilterName, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  ComPtr<IGraphBuilder> graph = Graph().graph;
  if (!graph) return E_UNEXPECTED;
  ComPtr<IBaseFilter> filter;
  HRESULT hr = graph->FindFilterByName(pszFilterName, filter.put());
  if (FAILED(hr)) return hr;
  if (!filter) return E_FAIL;
  return Normalised(filter->QueryInterface(riid, ppv));
}

STDMETHODIMP OrvikDsPlayer::FindAudioRenderer(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  ComPtr<IGraphBuilder> graph = Graph().graph;
  if (!graph) return E_UNEXPECTED;
  ComPtr<IBaseFilter> renderer;
  if (FAILED(FindRenderer(graph.get(), IID_IBasicAudio, &renderer))) return E_FAIL;
  return Normalised(renderer->QueryInterface(riid, ppv));
}

STDMETHODIMP OrvikDsPlayer::FindVideoRenderer(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  ComPtr<IGraphBuilder> graph = Graph().graph;
  if (!graph) return E_UNEXPECTED;
  ComPtr<IBaseFilter> renderer;
  if (FAILED(FindRenderer(graph.get(), IID_IBasicVideo, &renderer))) return E_FAIL;
  return Normalised(renderer->QueryInterface(riid, ppv));
}

STDMETHODIMP OrvikDsPlayer::ConnectFilters(REFIID, IUnknown* pUpstreamFilter, LPCWSTR pszOutputPinName, REFIID,
                                           IUnknown* pDownstreamFilter, LPCWSTR pszInputPinName) {
  if (pDownstreamFilter == nullptr || pUpstreamFilter == nullptr) return E_POINTER;
  ComPtr<IGraphBuilder> graph = Graph().graph;
  if (!graph) return E_UNEXPECTED;
  return graph::ConnectFilters(graph.get(), pUpstreamFilter, pszOutputPinName, pDownstreamFilter, pszInputPinName);
}

STDMETHODIMP OrvikDsPlayer::AddFilterByClsid(REFCLSID clsid, void*, IBaseFilter** ppFilter) {
  if (ppFilter == nullptr) return E_POINTER;
  *ppFilter = nullptr;
  ComPtr<IGraphBuilder> graph = Graph().graph;
  if (!graph) return E_UNEXPECTED;
  HRESULT hr =
      CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(ppFilter));
  if (FAILED(hr)) {
    *ppFilter = nullptr;
    return hr;
  }
  if (*ppFilter == nullptr) return E_FAIL;
  // On failure the caller still holds the created filter and releases it.
  return Normalised(graph->AddFilter(*ppFilter, nullptr));
}

STDMETHODIMP OrvikDsPlayer::InsertFilterBeforeRenderer(REFCLSID clsid, LPCWSTR pszFilterName, LPCWSTR pszInputPinName,
                                                       LPCWSTR pszOutputPinName, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  ComPtr<IGraphBuilder> graph = Graph().graph;
  if (!graph) return E_UNEXPECTED;
  ComPtr<IBaseFilter> filter;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.put_void());
  if (FAILED(hr)) return hr;
  if (!filter) return E_FAIL;
  hr = graph->AddFilter(filter.get(), pszFilterName);
  if (FAILED(hr)) return hr;
  ComPtr<IBaseFilter> renderer;
  if (FAILED(FindRenderer(graph.get(), IID_IBasicAudio, &renderer))) return E_FAIL;
  ComPtr<IPin> rendererInput;
  hr = graph::FindPinByDirection(renderer.get(), PINDIR_INPUT, rendererInput.put());
  if (FAILED(hr)) return hr;
  ComPtr<IPin> upstreamOutput;
  hr = rendererInput->ConnectedTo(upstreamOutput.put());
  if (FAILED(hr)) return hr;
  if (!upstreamOutput) return VFW_E_NOT_CONNECTED;
  hr = graph->Disconnect(rendererInput.get());
  if (FAILED(hr)) return hr;
  hr = graph->Disconnect(upstreamOutput.get());
  if (FAILED(hr)) return hr;
  ComPtr<IPin> filterInput;
  hr = filter->FindPin(pszInputPinName, filterInput.put());
  if (FAILED(hr)) return hr;
  hr = graph->Connect(upstreamOutput.get(), filterInput.get());
  if (FAILED(hr)) return hr;
  ComPtr<IPin> filterOutput;
  hr = filter->FindPin(pszOutputPinName, filterOutput.put());
  if (FAILED(hr)) return hr;
  hr = graph->Connect(filterOutput.get(), rendererInput.get());
  if (FAILED(hr)) return hr;
  return filter->QueryInterface(riid, ppv);
}

STDMETHODIMP OrvikDsPlayer::DisconnectPin(REFIID, IUnknown* pFilter, LPCWSTR pszPinName, REFIID riidPin, void** ppPin,
                                          void** ppPeerPin) {
  if (pFilter == nullptr) return E_POINTER;
  ComPtr<IGraphBuilder> graph = Graph().graph;
  if (!graph) return E_UNEXPECTED;
  // Both out-pointers are needed to hand the pins back; without them nothing is disconnected.
  if (ppPin == nullptr || ppPeerPin == nullptr) return E_POINTER;
  ComPtr<IPin> pin;
  HRESULT hr = graph::FindFilterPin(pFilter, pszPinName, &pin);
  if (FAILED(hr)) return hr;
  ComPtr<IPin> peer;
  hr = pin->ConnectedTo(peer.put());
  if (FAILED(hr)) return hr;
  if (!peer) return VFW_E_NOT_CONNECTED;
  hr = graph->Disconnect(pin.get());
  if (FAILED(hr)) return hr;
  hr = graph->Disconnect(peer.get());
  if (FAILED(hr)) return hr;
  hr = pin->QueryInterface(riidPin, ppPin);
  if (FAILED(hr)) return hr;
  return peer->QueryInterface(riidPin, ppPeerPin);
}

}  // namespace orvik::player
