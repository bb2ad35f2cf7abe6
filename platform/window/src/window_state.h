// Process-wide state of the window layer: the atom table, window classes, windows and the
// per-thread message queues, with the lookups every file of the layer shares (window_state.cc). One mutex
// (WindowState::mu) guards all of it; every queue waits on its own condition variable with that mutex, so a post can
// never slip between a check and a wait. No window procedure, timer procedure or other callback is ever called while mu
// is held.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "orvik/platform/win32/checked_mutex.h"
#include "orvik/platform/window/window.h"

namespace orvik::platform::window {

using Clock = std::chrono::steady_clock;

// Win32 error codes this layer reports that the shared table does not carry.
inline constexpr DWORD kErrorInvalidIndex = 1413;
inline constexpr DWORD kErrorInvalidThreadId = 1444;
inline constexpr DWORD kErrorTimerNotFound = 1402;
inline constexpr DWORD kErrorNotEnoughQuota = 1816;
inline constexpr DWORD kErrorCannotFindWndClass = 1407;

// A queue holds at most this many posted messages, as on Windows; further posts fail.
inline constexpr size_t kMaxPostedMessages = 10000;

// Timer periods are clamped to this range (milliseconds).
inline constexpr UINT kTimerMinimum = 10;
inline constexpr UINT kTimerMaximum = 0x7FFFFFFF;

struct WindowClass {
  std::wstring name;  // as registered
  std::wstring key;   // lower-cased name, for lookups
  ATOM atom = 0;
  HINSTANCE instance = nullptr;
  WNDPROC proc = nullptr;
  UINT style = 0;
  int cbWndExtra = 0;
  int windows = 0;  // live windows of this class
};

struct Window {
  HWND hwnd = nullptr;
  std::shared_ptr<WindowClass> cls;
  WNDPROC proc = nullptr;
  DWORD owner = 0;  // thread id of the creating thread
  HINSTANCE instance = nullptr;
  HWND parent = nullptr;
  LONG_PTR userData = 0;
  LONG_PTR id = 0;
  std::vector<BYTE> extra;  // cbWndExtra bytes
  bool dead = false;        // destroyed or being destroyed: no more messages, timers or dispatch
  int inProc = 0;           // window procedure calls under way on the owner thread
};

struct Timer {
  HWND hwnd = nullptr;  // NULL for a thread timer
  UINT_PTR id = 0;
  UINT period = 0;
  TIMERPROC proc = nullptr;
  Clock::time_point due;
};

struct Queue {
  DWORD thread = 0;
  std::deque<MSG> posted;
  bool quit = false;
  int quitCode = 0;
  std::vector<Timer> timers;
  CheckedConditionVariable wake;
  HANDLE wakeEvent = nullptr;  // manual-reset event for MsgWaitForMultipleObjects, made on demand
  bool alive = true;
};

struct WindowState {
  CheckedMutex mu;
  // Atom table shared by registered messages and class names (as on Windows).
  std::unordered_map<std::wstring, ATOM> atoms;
  ATOM nextAtom = 0xC000;
  std::vector<std::shared_ptr<WindowClass>> classes;
  std::unordered_map<HWND, std::shared_ptr<Window>> windows;
  std::unordered_map<DWORD, std::shared_ptr<Queue>> queues;
  uintptr_t nextHandle = 0x10000;
  UINT_PTR nextThreadTimerId = 0x7F00;
  // Signalled whenever a window's inProc count drops to zero (DestroyWindow from another
  // thread waits on it).
  CheckedConditionVariable procDone;
};

// The one instance; created on first use and never destroyed, so thread-exit cleanup that runs
// after static destruction still finds it.
WindowState& State();

std::wstring FoldCase(LPCWSTR s);

// The functions named ..._Locked below need State().mu held by the caller, and assert it.

// Returns the calling thread's queue, creating it (and arranging its removal at thread exit).
std::shared_ptr<Queue> CurrentQueue_Locked(WindowState& st);
// The queue of a thread, or nullptr when that thread has none.
std::shared_ptr<Queue> FindQueue_Locked(WindowState& st, DWORD thread);
// A live window, or nullptr.
std::shared_ptr<Window> FindWindow_Locked(WindowState& st, HWND hwnd);
// The queue of a live window's owner thread, or nullptr (no such window, or its thread is gone).
std::shared_ptr<Queue> OwnerQueue_Locked(WindowState& st, HWND hwnd);
// Wakes every waiter of the queue (GetMessageW, MsgWaitForMultipleObjects).
void Wake_Locked(Queue& q);

// A class by name or atom: the one registered for instance, else any of that name.
std::shared_ptr<WindowClass> FindClass_Locked(WindowState& st, LPCWSTR name, HINSTANCE instance);

// Atom of a name in the shared table, adding it when absent; 0 when the table is full.
ATOM AddAtom_Locked(WindowState& st, const std::wstring& folded);

// Verifies that a WM_TIMER with this window, id and procedure stems from a live timer of the
// calling thread.
bool IsLiveTimer(HWND hwnd, UINT_PTR id, TIMERPROC proc);

}  // namespace orvik::platform::window
