// The graph manager's IMediaControl: the clock, and the state changes it makes the filters go
// through, downstream first.
#include <algorithm>
#include <chrono>
#include <deque>
#include <map>

#include "filter_graph.h"
#include "graph_walk.h"
#include "orvik/platform/media/clock.h"
#include "orvik/platform/media/system_filters.h"

namespace orvik::media {

using namespace graph_walk;

namespace {

constexpr LONG kStopWhenReadyWaitMs = 2000;

}  // namespace

STDMETHODIMP FilterGraph::SetDefaultSyncSource() {
  std::lock_guard g(graph_lock_);
  ComPtr<IReferenceClock> chosen;
  for (const Entry& e : filters_) {
    if (SUCCEEDED(e.filter->QueryInterface(IID_IReferenceClock, chosen.put_void())) && chosen) break;
  }
  if (!chosen) CreateSystemClock(chosen.put());
  clock_ = chosen;
  clock_set_ = true;
  for (const Entry& e : filters_) e.filter->SetSyncSource(clock_.get());
  return S_OK;
}

void FilterGraph::ChooseClock_Locked() {
  ORVIK_ASSERT_HELD(graph_lock_);
  if (!clock_set_) SetDefaultSyncSource();
}

REFERENCE_TIME FilterGraph::Now() {
  REFERENCE_TIME t = 0;
  if (!clock_ || FAILED(clock_->GetTime(&t))) t = MonotonicTime();
  return t;
}

std::vector<ComPtr<IBaseFilter>> FilterGraph::UpstreamFirst_Locked() {
  ORVIK_ASSERT_HELD(graph_lock_);
  // Kahn's order over the connections; filters in a cycle (which connection rules prevent) go last.
  std::map<IBaseFilter*, int> index;
  for (size_t i = 0; i < filters_.size(); ++i) index[filters_[i].filter.get()] = static_cast<int>(i);
  std::vector<std::vector<int>> next(filters_.size());
  std::vector<int> incoming(filters_.size(), 0);
  for (size_t i = 0; i < filters_.size(); ++i) {
    for (auto& pin : Pins(filters_[i].filter.get())) {
      if (Direction(pin.get()) != PINDIR_OUTPUT) continue;
      ComPtr<IPin> peer;
      if (FAILED(pin->ConnectedTo(peer.put())) || !peer) continue;
      ComPtr<IBaseFilter> down = OwnerOf(peer.get());
      auto it = index.find(down.get());
      if (it == index.end()) continue;
      next[i].push_back(it->second);
      ++incoming[it->second];
    }
  }
  std::vector<ComPtr<IBaseFilter>> order;
  std::vector<bool> placed(filters_.size(), false);
  std::deque<int> ready;
  for (size_t i = 0; i < filters_.size(); ++i) {
    if (incoming[i] == 0) ready.push_back(static_cast<int>(i));
  }
  while (!ready.empty()) {
    int i = ready.front();
    ready.pop_front();
    placed[i] = true;
    order.push_back(filters_[i].filter);
    for (int n : next[i]) {
      if (--incoming[n] == 0) ready.push_back(n);
    }
  }
  for (size_t i = 0; i < filters_.size(); ++i) {
    if (!placed[i]) order.push_back(filters_[i].filter);
  }
  return order;
}

void FilterGraph::ResetCompletion_Locked(int renderers) {
  ORVIK_ASSERT_HELD(graph_lock_);
  std::lock_guard<std::mutex> g(event_lock_);
  completed_.clear();
  complete_sent_ = false;
  completion_code_ = 0;
  if (renderers >= 0) renderer_count_ = static_cast<size_t>(renderers);
}

HRESULT FilterGraph::PauseFilters_Locked() {
  ORVIK_ASSERT_HELD(graph_lock_);
  auto order = UpstreamFirst_Locked();
  HRESULT result = S_OK;
  // Downstream first, so each filter is ready before data reaches it.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    HRESULT hr = (*it)->Pause();
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

HRESULT FilterGraph::RunFilters_Locked(REFERENCE_TIME start) {
  ORVIK_ASSERT_HELD(graph_lock_);
  auto order = UpstreamFirst_Locked();
  HRESULT result = S_OK;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    HRESULT hr = (*it)->Run(start);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

HRESULT FilterGraph::StopFilters_Locked() {
  ORVIK_ASSERT_HELD(graph_lock_);
  auto order = UpstreamFirst_Locked();
  HRESULT result = S_OK;
  // Renderers first: their blocked Receive calls return, so the streaming threads upstream can be
  // joined.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    HRESULT hr = (*it)->Stop();
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

STDMETHODIMP FilterGraph::Pause() {
  std::lock_guard g(graph_lock_);
  if (state_ == State_Paused) return S_OK;
  ChooseClock_Locked();
  if (state_ == State_Stopped) {
    ResetCompletion_Locked(static_cast<int>(Renderers_Locked().size()));
    paused_stream_time_ = 0;
  } else {
    paused_stream_time_ = std::max<REFERENCE_TIME>(0, Now() - run_base_);
  }
  HRESULT hr = PauseFilters_Locked();
  if (FAILED(hr)) {
    StopFilters_Locked();
    state_ = State_Stopped;
    return hr;
  }
  state_ = State_Paused;
  return S_OK;
}

STDMETHODIMP FilterGraph::Run() {
  std::lock_guard g(graph_lock_);
  if (state_ == State_Running) return S_OK;
  if (state_ == State_Stopped) {
    HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  run_base_ = Now() - paused_stream_time_;
  HRESULT hr = RunFilters_Locked(run_base_);
  if (FAILED(hr)) {
    StopFilters_Locked();
    state_ = State_Stopped;
    return hr;
  }
  state_ = State_Running;
  return S_OK;
}

STDMETHODIMP FilterGraph::Stop() {
  std::lock_guard g(graph_lock_);
  if (state_ == State_Stopped) return S_OK;
  // Remember where the stream stood: the next run continues from there.
  LONGLONG position = 0;
  bool have_position = SUCCEEDED(GetCurrentPosition(&position));
  HRESULT hr = StopFilters_Locked();
  state_ = State_Stopped;
  paused_stream_time_ = 0;
  ResetCompletion_Locked(-1);
  if (have_position) SeekRenderers_Locked(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  return hr;
}

STDMETHODIMP FilterGraph::GetState(LONG msTimeout, OAFilterState* pfs) {
  if (!pfs) return E_POINTER;
  std::vector<ComPtr<IBaseFilter>> filters;
  {
    std::lock_guard g(graph_lock_);
    *pfs = state_;
    if (state_ != State_Paused) return S_OK;
    for (const Entry& e : filters_) filters.push_back(e.filter);
  }
  // The filters are waited for without the graph lock: a filter becomes ready only when its
  // streaming thread delivers, and that thread may need a caller of the graph to get on (a seek,
  // a stop). A negative timeout waits for ever, so it must never wait under the lock.
  return WaitForFilters(filters, msTimeout);
}

HRESULT FilterGraph::WaitForFilters(const std::vector<ComPtr<IBaseFilter>>& filters, LONG msTimeout) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(msTimeout < 0 ? 0 : msTimeout);
  for (const ComPtr<IBaseFilter>& f : filters) {
    DWORD wait = INFINITE;
    if (msTimeout >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      wait = static_cast<DWORD>(std::max<long long>(0, left.count()));
    }
    FILTER_STATE fs;
    if (f->GetState(wait, &fs) == VFW_S_STATE_INTERMEDIATE) return VFW_S_STATE_INTERMEDIATE;
  }
  return S_OK;
}

STDMETHODIMP FilterGraph::StopWhenReady() {
  {
    std::lock_guard g(graph_lock_);
    if (state_ == State_Stopped) return S_OK;
    if (state_ == State_Running) {
      HRESULT hr = Pause();
      if (FAILED(hr)) return hr;
    }
  }
  // Wait (bounded) for the pause to complete without the graph lock, then stop: another caller
  // may meanwhile have changed the state, and Stop copes with any state.
  OAFilterState fs;
  GetState(kStopWhenReadyWaitMs, &fs);
  return Stop();
}

}  // namespace orvik::media
