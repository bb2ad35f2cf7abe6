// The graph manager's IMediaEventEx, and the IMediaEventSink its filters report to.
#include <algorithm>
#include <chrono>

#include "filter_graph.h"
#include "orvik/platform/window/window.h"

namespace orvik::media {

// Collects events from the graph's filters and hands them to waiting threads and to a notify
// window. Filters enter through Notify, which merges their EC_COMPLETE reports into one and passes
// other codes straight to Queue. Queue appends the event, records the first completion code, wakes
// the waiters and posts the window message. GetEvent removes events, while WaitForCompletion only
// reads completion_code_, so both can see the same completion. The shared state is guarded by
// event_lock_.
void FilterGraph::Queue(LONG code, LONG_PTR p1, LONG_PTR p2) {
  OAHWND hwnd;
  LONG msg;
  LONG_PTR instance;
  {
    std::lock_guard<std::mutex> g(event_lock_);
    events_.push_back({code, p1, p2});
    if (code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT) {
      // The first ending wins: an EC_ERRORABORT after an EC_COMPLETE is still queued but leaves
      // this code alone.
      if (completion_code_ == 0) completion_code_ = code;
    }
    hwnd = (notify_flags_ & AM_MEDIAEVENT_NONOTIFY) ? 0 : notify_hwnd_;
    msg = notify_msg_;
    instance = notify_instance_;
  }
  event_cv_.notify_all();
  // Posted from copies taken under the lock, so event_lock_ is free during the call.
  if (hwnd) PostMessageW(reinterpret_cast<HWND>(hwnd), static_cast<UINT>(msg), 0, instance);
}

STDMETHODIMP FilterGraph::Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
  if (EventCode == EC_COMPLETE) {
    // One EC_COMPLETE for the graph, once every renderer has reached its end.
    {
      std::lock_guard<std::mutex> g(event_lock_);
      if (complete_sent_) return S_OK;
      completed_.insert(EventParam2);
      // With two renderers the first report returns here and the second goes on. The floor of 1
      // lets a single report complete a graph whose count is 0.
      if (completed_.size() < std::max<size_t>(renderer_count_, 1)) return S_OK;
      complete_sent_ = true;
    }
    // Queue takes event_lock_ itself, and std::mutex is not recursive, so the block above must
    // have ended.
    Queue(EC_COMPLETE, S_OK, 0);
    return S_OK;
  }
  Queue(EventCode, EventParam1, EventParam2);
  return S_OK;
}

STDMETHODIMP FilterGraph::GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) {
  if (!lEventCode || !lParam1 || !lParam2) return E_POINTER;
  std::unique_lock<std::mutex> g(event_lock_);
  auto have = [this] { return !events_.empty(); };
  if (msTimeout < 0) {
    event_cv_.wait(g, have);
  } else if (!event_cv_.wait_for(g, std::chrono::milliseconds(msTimeout), have)) {
    *lEventCode = 0;
    *lParam1 = *lParam2 = 0;
    return E_ABORT;
  }
  Event e = events_.front();
  events_.pop_front();
  *lEventCode = e.code;
  *lParam1 = e.p1;
  *lParam2 = e.p2;
  return S_OK;
}

STDMETHODIMP FilterGraph::WaitForCompletion(LONG msTimeout, LONG* pEvCode) {
  if (!pEvCode) return E_POINTER;
  *pEvCode = 0;
  {
    std::lock_guard g(graph_lock_);
    // Checked once, and graph_lock_ is released before the wait so other threads can still control
    // the graph.
    if (state_ != State_Running) return VFW_E_WRONG_STATE;
  }
  std::unique_lock<std::mutex> g(event_lock_);
  auto done = [this] { return completion_code_ != 0; };
  if (msTimeout < 0) {
    event_cv_.wait(g, done);
  } else if (!event_cv_.wait_for(g, std::chrono::milliseconds(msTimeout), done)) {
    return E_ABORT;
  }
  *pEvCode = completion_code_;
  return S_OK;
}

STDMETHODIMP FilterGraph::SetNotifyWindow(OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData) {
  std::lock_guard<std::mutex> g(event_lock_);
  notify_hwnd_ = hwnd;
  notify_msg_ = lMsg;
  notify_instance_ = lInstanceData;
  return S_OK;
}

STDMETHODIMP FilterGraph::SetNotifyFlags(LONG lNoNotifyFlags) {
  if (lNoNotifyFlags != 0 && lNoNotifyFlags != AM_MEDIAEVENT_NONOTIFY) return E_INVALIDARG;
  std::lock_guard<std::mutex> g(event_lock_);
  notify_flags_ = lNoNotifyFlags;
  return S_OK;
}

STDMETHODIMP FilterGraph::GetNotifyFlags(LONG* lplNoNotifyFlags) {
  if (!lplNoNotifyFlags) return E_POINTER;
  std::lock_guard<std::mutex> g(event_lock_);
  *lplNoNotifyFlags = notify_flags_;
  return S_OK;
}

}  // namespace orvik::media
