// Windows: creation, destruction, window data, SendMessageW, DispatchMessageW, DefWindowProcW.
//
// Destruction from a thread that does not own the window: the window is marked dead at once
// (IsWindow is FALSE, posts and timers fail, its queued messages and timers are dropped), then
// the call waits until no window-procedure call of that window is running on the owner thread,
// and delivers WM_DESTROY and WM_NCDESTROY on the calling thread. No lock of this layer is held
// while the procedure runs, so the procedure may post, set timers or destroy other windows. The
// wait is what makes it safe for a final-message hook to free the object behind the window; it
// would only deadlock if the owner's running handler itself waited for the destroying thread.

#include <cstring>
#include <type_traits>

#include "orvik/platform/win32/errors.h"
#include "window_state.h"

namespace orvik::platform::window {
namespace {

// Drops the window's posted messages and timers from its owner's queue.
void PurgeWindow_Locked(WindowState& st, const Window& w) {
  ORVIK_ASSERT_HELD(st.mu);
  auto q = FindQueue_Locked(st, w.owner);
  if (!q) return;
  std::erase_if(q->posted, [&](const MSG& m) { return m.hwnd == w.hwnd; });
  std::erase_if(q->timers, [&](const Timer& t) { return t.hwnd == w.hwnd; });
}

// Calls the window procedure with the window counted as busy, so that DestroyWindow from
// another thread waits for the call to return. Returns false when the window is dead.
bool CallWindowProcCounted(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) {
  WindowState& st = State();
  std::shared_ptr<Window> w;
  WNDPROC proc;
  {
    std::lock_guard lock(st.mu);
    w = FindWindow_Locked(st, hwnd);
    if (!w) return false;
    proc = w->proc;
    ++w->inProc;
  }
  struct Done {
    WindowState& st;
    Window& w;
    ~Done() {
      std::lock_guard lock(st.mu);
      if (--w.inProc == 0) st.procDone.notify_all();
    }
  } done{st, *w};
  *result = proc(hwnd, msg, wp, lp);
  return true;
}

// SendMessageW and DispatchMessageW: the procedure of a live window of the calling thread, with
// the window counted as busy. False with the last error set when there is no such window or it
// belongs to another thread (there is no cross-thread send: the owner alone runs the procedure).
bool CallOwnWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) {
  {
    WindowState& st = State();
    std::lock_guard lock(st.mu);
    auto w = FindWindow_Locked(st, hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    if (w->owner != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
  }
  if (CallWindowProcCounted(hwnd, msg, wp, lp, result)) return true;
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return false;
}

}  // namespace
}  // namespace orvik::platform::window

using namespace orvik::platform::window;

namespace {

// The window's final removal: after WM_NCDESTROY (or when creation fails).
void RemoveWindow(HWND hwnd) {
  WindowState& st = State();
  std::lock_guard lock(st.mu);
  auto it = st.windows.find(hwnd);
  if (it == st.windows.end()) return;
  // Anything posted or set while WM_DESTROY ran goes too.
  PurgeWindow_Locked(st, *it->second);
  --it->second->cls->windows;
  st.windows.erase(it);
}

// Marks the window dead and drops its queue entries; false when it was already dead or unknown.
// Called by another thread than the owner, it returns only once no window-procedure call is
// under way on the owner thread.
std::shared_ptr<Window> BeginDestroy(HWND hwnd) {
  WindowState& st = State();
  std::unique_lock lock(st.mu);
  auto w = FindWindow_Locked(st, hwnd);
  if (!w) return nullptr;
  w->dead = true;
  PurgeWindow_Locked(st, *w);
  // A GetMessageW filtered on this window must notice that it is gone.
  if (auto q = FindQueue_Locked(st, w->owner)) Wake_Locked(*q);
  if (w->owner != GetCurrentThreadId()) {
    st.procDone.wait(lock, [&] { return w->inProc == 0; });
  }
  return w;
}

LRESULT CallProcDirect(const std::shared_ptr<Window>& w, UINT msg, WPARAM wp, LPARAM lp) {
  WNDPROC proc;
  {
    std::lock_guard lock(State().mu);
    proc = w->proc;
  }
  return proc(w->hwnd, msg, wp, lp);
}

}  // namespace

HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X, int Y,
                     int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam) {
  if (lpClassName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  WindowState& st = State();
  auto w = std::make_shared<Window>();
  {
    std::lock_guard lock(st.mu);
    if (hWndParent != nullptr && hWndParent != HWND_MESSAGE && !FindWindow_Locked(st, hWndParent)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    auto cls = FindClass_Locked(st, lpClassName, hInstance);
    if (!cls) {
      SetLastError(kErrorCannotFindWndClass);
      return nullptr;
    }
    CurrentQueue_Locked(st);
    w->hwnd = reinterpret_cast<HWND>(st.nextHandle);
    st.nextHandle += 4;
    w->cls = cls;
    w->proc = cls->proc;
    w->owner = GetCurrentThreadId();
    w->instance = hInstance;
    w->parent = hWndParent;
    w->id = reinterpret_cast<LONG_PTR>(hMenu);
    w->extra.assign(static_cast<size_t>(cls->cbWndExtra), 0);
    ++cls->windows;
    st.windows.emplace(w->hwnd, w);
  }
  CREATESTRUCTW cs{};
  cs.lpCreateParams = lpParam;
  cs.hInstance = hInstance;
  cs.hMenu = hMenu;
  cs.hwndParent = hWndParent;
  cs.cx = nWidth;
  cs.cy = nHeight;
  cs.x = X;
  cs.y = Y;
  cs.style = static_cast<LONG>(dwStyle);
  cs.lpszName = lpWindowName;
  cs.lpszClass = lpClassName;
  cs.dwExStyle = dwExStyle;
  HWND hwnd = w->hwnd;
  LRESULT r = 0;
  if (!CallWindowProcCounted(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs), &r)) return nullptr;
  if (r == 0) {
    // Refused before it existed: only WM_NCDESTROY, as on Windows.
    if (BeginDestroy(hwnd)) CallProcDirect(w, WM_NCDESTROY, 0, 0);
    RemoveWindow(hwnd);
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (!CallWindowProcCounted(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs), &r)) return nullptr;
  if (r == -1) {
    DestroyWindow(hwnd);
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return hwnd;
}

BOOL DestroyWindow(HWND hWnd) {
  auto w = BeginDestroy(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  CallProcDirect(w, WM_DESTROY, 0, 0);
  CallProcDirect(w, WM_NCDESTROY, 0, 0);
  RemoveWindow(hWnd);
  return TRUE;
}

BOOL IsWindow(HWND hWnd) {
  WindowState& st = State();
  std::lock_guard lock(st.mu);
  return FindWindow_Locked(st, hWnd) ? TRUE : FALSE;
}

DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
  WindowState& st = State();
  std::lock_guard lock(st.mu);
  auto w = FindWindow_Locked(st, hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (lpdwProcessId) *lpdwProcessId = GetCurrentProcessId();
  return w->owner;
}

namespace {
// Reads or writes one window field; returns the previous value. ok is false on a bad index.
LONG_PTR AccessWindowLong(Window& w, int index, const LONG_PTR* newValue, bool* ok) {
  *ok = true;
  auto swap = [&](auto& field) {
    LONG_PTR old = reinterpret_cast<LONG_PTR>(field);
    if (newValue) field = reinterpret_cast<std::remove_reference_t<decltype(field)>>(*newValue);
    return old;
  };
  switch (index) {
    case GWLP_USERDATA: {
      LONG_PTR old = w.userData;
      if (newValue) w.userData = *newValue;
      return old;
    }
    case GWLP_ID: {
      LONG_PTR old = w.id;
      if (newValue) w.id = *newValue;
      return old;
    }
    case GWLP_WNDPROC:
      if (newValue && *newValue == 0) break;
      return swap(w.proc);
    case GWLP_HINSTANCE:
      return swap(w.instance);
    default:
      if (index >= 0 && static_cast<size_t>(index) + sizeof(LONG_PTR) <= w.extra.size()) {
        LONG_PTR old;
        std::memcpy(&old, w.extra.data() + index, sizeof old);
        if (newValue) std::memcpy(w.extra.data() + index, newValue, sizeof *newValue);
        return old;
      }
      break;
  }
  *ok = false;
  return 0;
}

// Reads (newValue NULL) or writes one field of a window's data. Window data stays reachable
// while the window is being destroyed (until WM_NCDESTROY has returned), so a procedure can still
// find the object it belongs to. A zero previous value is a valid answer; the last error tells it
// from a failure.
LONG_PTR AccessWindowLongOf(HWND hwnd, int index, const LONG_PTR* newValue) {
  WindowState& st = State();
  std::lock_guard lock(st.mu);
  auto it = st.windows.find(hwnd);
  if (it == st.windows.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  bool ok;
  LONG_PTR old = AccessWindowLong(*it->second, index, newValue, &ok);
  SetLastError(ok ? ERROR_SUCCESS : kErrorInvalidIndex);
  return old;
}

}  // namespace

LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
  return AccessWindowLongOf(hWnd, nIndex, &dwNewLong);
}

LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex) {
  return AccessWindowLongOf(hWnd, nIndex, nullptr);
}

LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  LRESULT r = 0;
  CallOwnWindowProc(hWnd, Msg, wParam, lParam, &r);
  return r;
}

LRESULT DispatchMessageW(const MSG* lpMsg) {
  if (lpMsg == nullptr) return 0;
  if (lpMsg->message == WM_TIMER && lpMsg->lParam != 0) {
    // A timer procedure is only called for a timer that really exists, so a posted WM_TIMER
    // cannot make this call an arbitrary address.
    TIMERPROC proc = reinterpret_cast<TIMERPROC>(lpMsg->lParam);
    if (!IsLiveTimer(lpMsg->hwnd, lpMsg->wParam, proc)) return 0;
    proc(lpMsg->hwnd, WM_TIMER, lpMsg->wParam, GetTickCount());
    return 0;
  }
  if (lpMsg->hwnd == nullptr) return 0;  // thread messages have no procedure
  LRESULT r = 0;
  CallOwnWindowProc(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam, &r);
  return r;
}

BOOL TranslateMessage(const MSG* lpMsg) {
  // There is no keyboard input on this layer, so nothing is ever translated.
  return FALSE;
}

LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  switch (Msg) {
    case WM_NCCREATE:
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(hWnd);
      return 0;
    default:
      return 0;
  }
}
