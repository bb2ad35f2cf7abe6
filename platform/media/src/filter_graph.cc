// The filter graph manager: its lifetime, its interfaces and its place in the class table. The
// interfaces are implemented in filter_graph_building.cc (IFilterGraph, IGraphBuilder),
// filter_graph_control.cc (IMediaControl, the clock), filter_graph_events.cc (IMediaEventEx,
// IMediaEventSink), filter_graph_seeking.cc (IMediaSeeking) and filter_graph_audio.cc (IBasicAudio).
#include "filter_graph.h"

#include "graph_walk.h"
#include "orvik/platform/com/runtime.h"
#include "orvik/platform/media/clock.h"
#include "orvik/platform/media/system_filters.h"

namespace orvik::media {

using namespace graph_walk;

FilterGraph::FilterGraph() = default;

FilterGraph::~FilterGraph() {
  std::lock_guard g(graph_lock_);
  // Streaming has to end before the pins are separated, or a streaming thread could still be
  // delivering through them.
  StopFilters_Locked();
  for (Entry& e : filters_) DisconnectAll(e.filter.get());
  for (Entry& e : filters_) {
    // A filter can outlive the graph if a caller still holds it, so it must not keep using this
    // graph or its clock afterwards.
    e.filter->SetSyncSource(nullptr);
    e.filter->JoinFilterGraph(nullptr, nullptr);
  }
  filters_.clear();
}

HRESULT FilterGraph::QueryInterfaceImpl(REFIID riid, void** ppv) {
  // COM identity requires the same pointer for every IUnknown query, and with several interface
  // bases that means settling on one of them, here IGraphBuilder.
  if (riid == IID_IUnknown || riid == IID_IGraphBuilder || riid == IID_IFilterGraph) {
    return ReturnInterface(static_cast<IGraphBuilder*>(this), ppv);
  }
  // Several of the bases derive from IDispatch, so one has to be picked for a plain IDispatch
  // query; IMediaControl is the one that answers.
  if (riid == IID_IMediaControl || riid == IID_IDispatch)
    return ReturnInterface(static_cast<IMediaControl*>(this), ppv);
  if (riid == IID_IMediaEvent || riid == IID_IMediaEventEx)
    return ReturnInterface(static_cast<IMediaEventEx*>(this), ppv);
  if (riid == IID_IMediaSeeking) return ReturnInterface(static_cast<IMediaSeeking*>(this), ppv);
  if (riid == IID_IBasicAudio) return ReturnInterface(static_cast<IBasicAudio*>(this), ppv);
  if (riid == IID_IMediaEventSink) return ReturnInterface(static_cast<IMediaEventSink*>(this), ppv);
  return E_NOINTERFACE;
}

HRESULT CreateFilterGraph(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  auto* graph = new FilterGraph();
  HRESULT hr = graph->QueryInterface(riid, ppv);
  // The new object starts with one reference and a successful query adds the caller's. Dropping
  // the first leaves the caller as sole owner, or destroys the graph if the interface was not
  // supported.
  graph->Release();
  return hr;
}

namespace {

HRESULT CreateFilterGraphClass(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // The graph keeps its own reference count and cannot be part of an outer object, so a request
  // for aggregation is refused after the output has been cleared.
  if (outer) return CLASS_E_NOAGGREGATION;
  return CreateFilterGraph(riid, ppv);
}

HRESULT CreateSystemClockClass(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  ComPtr<IReferenceClock> clock;
  CreateSystemClock(clock.put());
  // The local reference goes away on return, so the clock survives only if the query gave the
  // caller one.
  return clock->QueryInterface(riid, ppv);
}

// The graph manager and the system clock join the class table when the library loads.
const bool kRegistered = [] {
  platform::RegisterClassCreator(CLSID_FilterGraph, CreateFilterGraphClass);
  platform::RegisterClassCreator(CLSID_SystemClock, CreateSystemClockClass);
  return true;
}();

}  // namespace

}  // namespace orvik::media
