// The window layer's shared state and its lookups: the one WindowState, the atom table, class,
// window and queue lookups, the per-thread queue with its removal at thread exit, and the timer
// check. The files of the layer's calls (classes, windows, message queues, timers, registered
// messages) each use this file and none uses another.

#include "window_state.h"

#include <cwctype>

#include "orvik/platform/win32/files.h"

namespace orvik::platform::window {

WindowState& State() {
  // Deliberately leaked: threads may exit (and clean up their queues) after static destruction.
  static WindowState* state = new WindowState;
  return *state;
}

std::wstring FoldCase(LPCWSTR s) {
  std::wstring out;
  for (; *s; ++s) out.push_back(static_cast<wchar_t>(std::towlower(static_cast<wint_t>(*s))));
  return out;
}

ATOM AddAtom_Locked(WindowState& st, const std::wstring& folded) {
  ORVIK_ASSERT_HELD(st.mu);
  auto it = st.atoms.find(folded);
  if (it != st.atoms.end()) return it->second;
  // 0xC000..0xFFFF: once nextAtom has wrapped to 0 the table is full.
  if (st.nextAtom == 0) return 0;
  ATOM atom = st.nextAtom;
  st.nextAtom = static_cast<ATOM>(st.nextAtom == 0xFFFF ? 0 : st.nextAtom + 1);
  st.atoms.emplace(folded, atom);
  return atom;
}

namespace {
// A class name argument may be an atom in its low word (MAKEINTATOM).
bool IsAtomArgument(LPCWSTR name) {
  return (reinterpret_cast<uintptr_t>(name) >> 16) == 0;
}
}  // namespace

std::shared_ptr<WindowClass> FindClass_Locked(WindowState& st, LPCWSTR name, HINSTANCE instance) {
  ORVIK_ASSERT_HELD(st.mu);
  std::shared_ptr<WindowClass> any;
  if (IsAtomArgument(name)) {
    ATOM atom = static_cast<ATOM>(reinterpret_cast<uintptr_t>(name));
    for (auto& c : st.classes) {
      if (c->atom != atom) continue;
      if (c->instance == instance) return c;
      if (!any) any = c;
    }
    return any;
  }
  std::wstring key = FoldCase(name);
  for (auto& c : st.classes) {
    if (c->key != key) continue;
    if (c->instance == instance) return c;
    if (!any) any = c;
  }
  return any;
}

namespace {

// Removes the thread's queue and its windows when the thread ends. The windows' procedures are
// not called: the objects behind them may already be gone with the thread.
struct QueueReaper {
  DWORD thread = 0;
  ~QueueReaper() {
    if (thread == 0) return;
    WindowState& st = State();
    HANDLE ev = nullptr;
    {
      std::lock_guard lock(st.mu);
      for (auto it = st.windows.begin(); it != st.windows.end();) {
        if (it->second->owner == thread) {
          it->second->dead = true;
          --it->second->cls->windows;
          it = st.windows.erase(it);
        } else {
          ++it;
        }
      }
      auto q = st.queues.find(thread);
      if (q != st.queues.end()) {
        q->second->alive = false;
        ev = q->second->wakeEvent;
        q->second->wakeEvent = nullptr;
        st.queues.erase(q);
      }
    }
    if (ev) CloseHandle(ev);
  }
};

thread_local QueueReaper t_reaper;

}  // namespace

std::shared_ptr<Queue> FindQueue_Locked(WindowState& st, DWORD thread) {
  ORVIK_ASSERT_HELD(st.mu);
  auto it = st.queues.find(thread);
  return it == st.queues.end() ? nullptr : it->second;
}

std::shared_ptr<Queue> CurrentQueue_Locked(WindowState& st) {
  ORVIK_ASSERT_HELD(st.mu);
  DWORD self = GetCurrentThreadId();
  auto it = st.queues.find(self);
  if (it != st.queues.end()) return it->second;
  auto q = std::make_shared<Queue>();
  q->thread = self;
  st.queues.emplace(self, q);
  t_reaper.thread = self;
  return q;
}

void Wake_Locked(Queue& q) {
  ORVIK_ASSERT_HELD(State().mu);
  q.wake.notify_all();
  if (q.wakeEvent) SetEvent(q.wakeEvent);
}

std::shared_ptr<Window> FindWindow_Locked(WindowState& st, HWND hwnd) {
  ORVIK_ASSERT_HELD(st.mu);
  auto it = st.windows.find(hwnd);
  if (it == st.windows.end() || it->second->dead) return nullptr;
  return it->second;
}

std::shared_ptr<Queue> OwnerQueue_Locked(WindowState& st, HWND hwnd) {
  ORVIK_ASSERT_HELD(st.mu);
  auto w = FindWindow_Locked(st, hwnd);
  return w ? FindQueue_Locked(st, w->owner) : nullptr;
}

bool IsLiveTimer(HWND hwnd, UINT_PTR id, TIMERPROC proc) {
  WindowState& st = State();
  std::lock_guard lock(st.mu);
  auto q = FindQueue_Locked(st, GetCurrentThreadId());
  if (!q) return false;
  for (auto& t : q->timers) {
    if (t.hwnd == hwnd && t.id == id && t.proc == proc) return true;
  }
  return false;
}

}  // namespace orvik::platform::window
