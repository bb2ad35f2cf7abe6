// The graph manager's IMediaSeeking, over the renderers of the graph.
#include <algorithm>
#include <cmath>

#include "filter_graph.h"
#include "graph_walk.h"
#include "orvik/platform/audio/pcm_tempo.h"

namespace orvik::media {

using namespace graph_walk;

// Answers seeking calls by forwarding them to the graph's renderers, found by their pins: no
// output and at least one connected input. Simple queries go to the first renderer, while duration
// and capabilities are combined over all of them. SetPositions pauses a running graph, seeks the
// renderers and runs it again from a new base time. SetRate ends in SetPositions when a stream is
// under way. These calls nest with graph_lock_ held, so that lock has to be recursive.
std::vector<ComPtr<IMediaSeeking>> FilterGraph::Renderers_Locked() {
  ORVIK_ASSERT_HELD(graph_lock_);
  std::vector<ComPtr<IMediaSeeking>> result;
  for (const Entry& e : filters_) {
    bool has_output = false, has_connected_input = false;
    for (auto& pin : Pins(e.filter.get())) {
      if (Direction(pin.get()) == PINDIR_OUTPUT) {
        has_output = true;
      } else if (IsConnected(pin.get())) {
        has_connected_input = true;
      }
    }
    if (has_output || !has_connected_input) continue;
    ComPtr<IMediaSeeking> s;
    if (SUCCEEDED(e.filter->QueryInterface(IID_IMediaSeeking, s.put_void())) && s) result.push_back(s);
  }
  return result;
}

// Takes the lock, declares locals and returns, so it must be the last statement of a method, after
// the pointer checks.
#define ORVIK_FIRST_RENDERER(call)         \
  std::lock_guard g(graph_lock_);          \
  auto renderers = Renderers_Locked();     \
  if (renderers.empty()) return E_NOTIMPL; \
  return renderers.front()->call

STDMETHODIMP FilterGraph::GetCapabilities(DWORD* pCapabilities) {
  if (!pCapabilities) return E_POINTER;
  std::lock_guard g(graph_lock_);
  auto renderers = Renderers_Locked();
  if (renderers.empty()) return E_NOTIMPL;
  // Starts with all bits set and keeps those shared by each renderer that answers: 0x7 and 0x5
  // give 0x5.
  DWORD caps = ~0u;
  for (auto& r : renderers) {
    DWORD c = 0;
    if (SUCCEEDED(r->GetCapabilities(&c))) caps &= c;
  }
  *pCapabilities = caps;
  return S_OK;
}
STDMETHODIMP FilterGraph::GetDuration(LONGLONG* pDuration) {
  if (!pDuration) return E_POINTER;
  std::lock_guard g(graph_lock_);
  auto renderers = Renderers_Locked();
  if (renderers.empty()) return E_NOTIMPL;
  // One renderer with a duration is enough for success, and a later failure does not undo it. If
  // none has one, the last error is returned.
  HRESULT result = E_NOTIMPL;
  LONGLONG longest = 0;
  for (auto& r : renderers) {
    LONGLONG d = 0;
    HRESULT hr = r->GetDuration(&d);
    if (SUCCEEDED(hr)) {
      longest = std::max(longest, d);
      result = S_OK;
    } else if (FAILED(result)) {
      result = hr;
    }
  }
  if (SUCCEEDED(result)) *pDuration = longest;
  return result;
}

STDMETHODIMP FilterGraph::GetStopPosition(LONGLONG* pStop) {
  if (!pStop) return E_POINTER;
  ORVIK_FIRST_RENDERER(GetStopPosition(pStop));
}

STDMETHODIMP FilterGraph::GetCurrentPosition(LONGLONG* pCurrent) {
  if (!pCurrent) return E_POINTER;
  ORVIK_FIRST_RENDERER(GetCurrentPosition(pCurrent));
}

HRESULT FilterGraph::SeekRenderers_Locked(LONGLONG* cur, DWORD cur_flags, LONGLONG* stop, DWORD stop_flags) {
  ORVIK_ASSERT_HELD(graph_lock_);
  auto renderers = Renderers_Locked();
  if (renderers.empty()) return E_NOTIMPL;
  HRESULT result = S_OK;
  for (auto& r : renderers) {
    HRESULT hr = r->SetPositions(cur, cur_flags, stop, stop_flags);
    // The remaining renderers are still seeked after a failure, and the first error is the one
    // reported.
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

STDMETHODIMP FilterGraph::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) {
  DWORD cur_mode = dwCurrentFlags & AM_SEEKING_PositioningBitsMask;
  DWORD stop_mode = dwStopFlags & AM_SEEKING_PositioningBitsMask;
  if ((cur_mode && !pCurrent) || (stop_mode && !pStop)) return E_POINTER;
  if (!cur_mode && !stop_mode) return S_OK;
  std::lock_guard g(graph_lock_);
  // Tested before anything is paused, so a graph that cannot seek is left undisturbed.
  if (Renderers_Locked().empty()) return E_NOTIMPL;
  FILTER_STATE was = state_;
  // The renderers work on this copy. The caller's value is written back only when
  // AM_SEEKING_ReturnTime asks for it.
  LONGLONG cur = cur_mode ? *pCurrent : 0;
  DWORD cur_flags = dwCurrentFlags;
  if (!cur_mode && was != State_Stopped) {
    // A new end for a stream under way restarts it where it stands.
    if (FAILED(GetCurrentPosition(&cur))) cur = 0;
    cur_flags = AM_SEEKING_AbsolutePositioning;
  }
  if (was == State_Running) {
    paused_stream_time_ = std::max<REFERENCE_TIME>(0, Now() - run_base_);
    PauseFilters_Locked();
  }
  HRESULT hr = SeekRenderers_Locked((cur_flags & AM_SEEKING_PositioningBitsMask) ? &cur : nullptr, cur_flags, pStop,
                                    dwStopFlags);
  if (cur_mode && (dwCurrentFlags & AM_SEEKING_ReturnTime)) *pCurrent = cur;
  if (was != State_Stopped) {
    ResetCompletion_Locked(-1);
    // Stream time starts again at zero after a seek, so the new segment is not measured against
    // time already played.
    paused_stream_time_ = 0;
  }
  // A running graph resumes even if the seek failed, and hr still carries the error. A paused
  // graph stays paused.
  if (was == State_Running) {
    run_base_ = Now();
    RunFilters_Locked(run_base_);
  }
  return hr;
}

STDMETHODIMP FilterGraph::SetRate(double dRate) {
  // The pitch-keeping tempo change covers 0.25..4; other rates are refused here, for every graph.
  if (!std::isfinite(dRate) || dRate < audio::kMinTempoRate || dRate > audio::kMaxTempoRate) return E_INVALIDARG;
  std::lock_guard g(graph_lock_);
  auto renderers = Renderers_Locked();
  if (renderers.empty()) return E_NOTIMPL;
  // The first renderer's rate stands for the whole graph, both for the early return and for the
  // rollback below.
  double old_rate = 1.0;
  renderers.front()->GetRate(&old_rate);
  if (old_rate == dRate) return S_OK;
  LONGLONG position = 0;
  // Read before any rate changes, because a renderer turns played time into a position using its
  // rate.
  bool restart = state_ != State_Stopped && SUCCEEDED(GetCurrentPosition(&position));
  for (auto& r : renderers) {
    HRESULT hr = r->SetRate(dRate);
    if (FAILED(hr)) {
      // Puts every renderer back, including those not yet reached, so that one refusal does not
      // leave streams at different speeds.
      for (auto& back : renderers) back->SetRate(old_rate);
      return hr;
    }
  }
  // A stream under way continues from where it stands, in a new segment at the new rate.
  if (restart) return SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  return S_OK;
}

STDMETHODIMP FilterGraph::GetRate(double* pdRate) {
  if (!pdRate) return E_POINTER;
  ORVIK_FIRST_RENDERER(GetRate(pdRate));
}

#undef ORVIK_FIRST_RENDERER

}  // namespace orvik::media
