// Per-thread message queues: posting, retrieval (GetMessageW/PeekMessageW), WM_QUIT, and
// waiting for input together with other handles (MsgWaitForMultipleObjects).
//
// Retrieval order, as on Windows: posted messages first (in posting order), then WM_QUIT, then
// WM_TIMER for the timer that has been due longest. WM_TIMER is generated, never queued, so a
// timer has at most one pending WM_TIMER and a killed timer delivers nothing more.

#include <algorithm>

#include "orvik/platform/win32/errors.h"
#include "orvik/platform/win32/files.h"
#include "window_state.h"

namespace orvik::platform::window {

namespace {

bool InRange(UINT msg, UINT lo, UINT hi) {
  return (lo == 0 && hi == 0) || (msg >= lo && msg <= hi);
}

// hwnd filter: NULL = any message of the thread; (HWND)-1 = thread messages only; else that
// window.
bool MatchesWindow(HWND msgHwnd, HWND filter) {
  if (filter == nullptr) return true;
  if (filter == reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) return msgHwnd == nullptr;
  return msgHwnd == filter;
}

void FillPoint(MSG& m) {
  m.pt = POINT{0, 0};
}

// Looks for a message; removes it when remove is set. Returns true with *out filled.
bool Retrieve_Locked(WindowState& st, Queue& q, HWND filter, UINT lo, UINT hi, bool remove, MSG* out) {
  ORVIK_ASSERT_HELD(st.mu);
  for (auto it = q.posted.begin(); it != q.posted.end();) {
    if (it->hwnd != nullptr && !FindWindow_Locked(st, it->hwnd)) {
      it = q.posted.erase(it);  // window gone since the post
      continue;
    }
    if (MatchesWindow(it->hwnd, filter) && InRange(it->message, lo, hi)) {
      *out = *it;
      if (remove) q.posted.erase(it);
      return true;
    }
    ++it;
  }
  if (q.quit) {
    // WM_QUIT ignores the filters; it ends every message loop.
    *out = MSG{};
    out->message = WM_QUIT;
    out->wParam = static_cast<WPARAM>(q.quitCode);
    out->time = GetTickCount();
    FillPoint(*out);
    if (remove) q.quit = false;
    return true;
  }
  if (InRange(WM_TIMER, lo, hi)) {
    auto now = Clock::now();
    Timer* best = nullptr;
    for (auto& t : q.timers) {
      if (t.due <= now && MatchesWindow(t.hwnd, filter) && (!best || t.due < best->due)) best = &t;
    }
    if (best) {
      *out = MSG{};
      out->hwnd = best->hwnd;
      out->message = WM_TIMER;
      out->wParam = best->id;
      out->lParam = reinterpret_cast<LPARAM>(best->proc);
      out->time = GetTickCount();
      FillPoint(*out);
      // The next period counts from retrieval, which coalesces ticks missed while not pumping.
      if (remove) best->due = now + std::chrono::milliseconds(best->period);
      return true;
    }
  }
  return false;
}

// Earliest due time of the timers the filter would deliver; max() when none.
Clock::time_point NextTimer_Locked(const Queue& q, HWND filter, UINT lo, UINT hi) {
  ORVIK_ASSERT_HELD(State().mu);
  Clock::time_point next = Clock::time_point::max();
  if (!InRange(WM_TIMER, lo, hi)) return next;
  for (auto& t : q.timers) {
    if (MatchesWindow(t.hwnd, filter)) next = std::min(next, t.due);
  }
  return next;
}

bool ValidFilter_Locked(WindowState& st, HWND filter) {
  ORVIK_ASSERT_HELD(st.mu);
  if (filter == nullptr || filter == reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) return true;
  auto w = FindWindow_Locked(st, filter);
  return w && w->owner == GetCurrentThreadId();
}

BOOL Post(const std::shared_ptr<Queue>& q, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (q->posted.size() >= kMaxPostedMessages) {
    SetLastError(kErrorNotEnoughQuota);
    return FALSE;
  }
  MSG m{};
  m.hwnd = hwnd;
  m.message = msg;
  m.wParam = wp;
  m.lParam = lp;
  m.time = GetTickCount();
  FillPoint(m);
  q->posted.push_back(m);
  Wake_Locked(*q);
  return TRUE;
}

}  // namespace
}  // namespace orvik::platform::window

using namespace orvik::platform::window;

BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  WindowState& st = State();
  std::lock_guard lock(st.mu);
  if (hWnd == nullptr) return Post(CurrentQueue_Locked(st), nullptr, Msg, wParam, lParam);
  auto q = OwnerQueue_Locked(st, hWnd);
  if (!q) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return Post(q, hWnd, Msg, wParam, lParam);
}

BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
  WindowState& st = State();
  std::lock_guard lock(st.mu);
  auto q = FindQueue_Locked(st, idThread);
  if (!q) {
    SetLastError(kErrorInvalidThreadId);
    return FALSE;
  }
  return Post(q, nullptr, Msg, wParam, lParam);
}

void PostQuitMessage(int nExitCode) {
  WindowState& st = State();
  std::lock_guard lock(st.mu);
  auto q = CurrentQueue_Locked(st);
  q->quit = true;
  q->quitCode = nExitCode;
  Wake_Locked(*q);
}

BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  if (lpMsg == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  WindowState& st = State();
  std::unique_lock lock(st.mu);
  auto q = CurrentQueue_Locked(st);
  for (;;) {
    if (!ValidFilter_Locked(st, hWnd)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return -1;
    }
    if (Retrieve_Locked(st, *q, hWnd, wMsgFilterMin, wMsgFilterMax, true, lpMsg)) {
      return lpMsg->message == WM_QUIT ? FALSE : TRUE;
    }
    // Sleeps until a post (which notifies) or the next timer falls due; no polling.
    auto next = NextTimer_Locked(*q, hWnd, wMsgFilterMin, wMsgFilterMax);
    if (next == Clock::time_point::max()) {
      q->wake.wait(lock);
    } else {
      q->wake.wait_until(lock, next);
    }
  }
}

BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
  if (lpMsg == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  WindowState& st = State();
  std::lock_guard lock(st.mu);
  auto q = CurrentQueue_Locked(st);
  if (!ValidFilter_Locked(st, hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return Retrieve_Locked(st, *q, hWnd, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0, lpMsg) ? TRUE
                                                                                                           : FALSE;
}

DWORD MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll, DWORD dwMilliseconds,
                                DWORD dwWakeMask) {
  // One slot is taken by the queue's own event.
  if (nCount > MAXIMUM_WAIT_OBJECTS - 1 || (nCount > 0 && pHandles == nullptr) || (fWaitAll && nCount > 0)) {
    // Waiting for all handles and input at once is not offered.
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  const bool wantPosted = (dwWakeMask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE | QS_SENDMESSAGE)) != 0;
  const bool wantTimer = (dwWakeMask & QS_TIMER) != 0;
  const bool wantInput = wantPosted || wantTimer;
  const bool forever = dwMilliseconds == INFINITE;
  const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : dwMilliseconds);

  WindowState& st = State();
  std::unique_lock lock(st.mu);
  auto q = CurrentQueue_Locked(st);
  std::vector<HANDLE> handles(pHandles, pHandles + nCount);
  if (wantInput && nCount > 0 && q->wakeEvent == nullptr) {
    q->wakeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (q->wakeEvent == nullptr) return WAIT_FAILED;
  }
  for (;;) {
    // Input already there counts; a message that arrived before the call is not missed.
    bool input = (wantPosted && (!q->posted.empty() || q->quit));
    Clock::time_point nextTimer = Clock::time_point::max();
    if (wantTimer) {
      nextTimer = NextTimer_Locked(*q, nullptr, 0, 0);
      if (nextTimer <= Clock::now()) input = true;
    }
    if (input) return WAIT_OBJECT_0 + nCount;
    auto now = Clock::now();
    if (!forever && now >= deadline) {
      // The handles still get their zero-timeout look.
      if (nCount == 0) return WAIT_TIMEOUT;
      lock.unlock();
      DWORD r = WaitForMultipleObjects(nCount, handles.data(), FALSE, 0);
      return r;
    }
    Clock::time_point until = forever ? nextTimer : std::min(deadline, nextTimer);
    if (nCount == 0) {
      if (until == Clock::time_point::max()) {
        q->wake.wait(lock);
      } else {
        q->wake.wait_until(lock, until);
      }
      continue;
    }
    HANDLE ev = q->wakeEvent;
    if (ev) {
      ResetEvent(ev);  // under mu: a post after this point sets it again
      handles.resize(nCount);
      handles.push_back(ev);
    }
    DWORD ms = INFINITE;
    if (until != Clock::time_point::max()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
      ms = static_cast<DWORD>(std::clamp<long long>(left, 0, 0x7FFFFFFF));
    }
    lock.unlock();
    DWORD r = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, ms);
    lock.lock();
    if (r == WAIT_FAILED) return r;
    if (r < WAIT_OBJECT_0 + nCount || (r >= WAIT_ABANDONED && r < WAIT_ABANDONED + nCount)) return r;
    // Woken by the queue's event or the timer deadline: look again.
  }
}
