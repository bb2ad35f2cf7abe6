// Window and thread timers: SetTimer and KillTimer. Timers live in the owner thread's queue and
// come out of it as generated WM_TIMER messages (message_queue.cc).

#include <algorithm>

#include "orvik/platform/win32/errors.h"
#include "window_state.h"

using namespace orvik::platform::window;

UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
  UINT period = std::clamp(uElapse, kTimerMinimum, kTimerMaximum);
  WindowState& st = State();
  std::lock_guard lock(st.mu);
  std::shared_ptr<Queue> q;
  if (hWnd != nullptr) {
    q = OwnerQueue_Locked(st, hWnd);
    if (!q) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
  } else {
    q = CurrentQueue_Locked(st);
  }
  Timer* existing = nullptr;
  for (auto& t : q->timers) {
    if (t.hwnd == hWnd && t.id == nIDEvent && (hWnd != nullptr || nIDEvent != 0)) existing = &t;
  }
  auto due = Clock::now() + std::chrono::milliseconds(period);
  if (existing) {
    existing->period = period;
    existing->proc = lpTimerFunc;
    existing->due = due;
  } else {
    Timer t;
    t.hwnd = hWnd;
    if (hWnd != nullptr) {
      t.id = nIDEvent;
    } else {
      // Thread timers get an id of their own; skip ids still in use after a wrap.
      do {
        t.id = st.nextThreadTimerId++;
        if (st.nextThreadTimerId == 0) st.nextThreadTimerId = 0x7F00;
      } while (std::any_of(q->timers.begin(), q->timers.end(),
                           [&](const Timer& o) { return o.hwnd == nullptr && o.id == t.id; }));
    }
    t.period = period;
    t.proc = lpTimerFunc;
    t.due = due;
    q->timers.push_back(t);
  }
  Wake_Locked(*q);  // a waiter may need a shorter sleep now
  if (hWnd == nullptr) return existing ? existing->id : q->timers.back().id;
  return nIDEvent != 0 ? nIDEvent : 1;
}

BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
  WindowState& st = State();
  std::lock_guard lock(st.mu);
  std::shared_ptr<Queue> q;
  if (hWnd != nullptr) {
    q = OwnerQueue_Locked(st, hWnd);
    if (!q) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
  } else {
    q = FindQueue_Locked(st, GetCurrentThreadId());
  }
  if (q) {
    size_t before = q->timers.size();
    std::erase_if(q->timers, [&](const Timer& t) { return t.hwnd == hWnd && t.id == uIDEvent; });
    if (q->timers.size() != before) return TRUE;
  }
  SetLastError(kErrorTimerNotFound);
  return FALSE;
}
