// The window implementation of the COM template kit: a base that owns one window, created on the
// calling thread, and routes every message to the derived class's message map.
//
//   class Player : public WindowImpl<Player>, ... {
//     BEGIN_MSG_MAP(Player)
//       MESSAGE_HANDLER(WM_TIMER, OnTimer)
//       MESSAGE_HANDLER(g_registeredMessage, OnNotify)   // a runtime id works too
//     END_MSG_MAP()
//     LRESULT OnTimer(UINT msg, WPARAM wp, LPARAM lp, BOOL& handled);
//   };
//
// Threads: the window's messages are dispatched on the creating thread. DestroyWindow may be
// called from any thread (the window layer then delivers WM_DESTROY/WM_NCDESTROY on that thread
// once no message of the window is being handled on the owner thread). OnFinalMessage runs after
// WM_NCDESTROY has been handled; when the window is destroyed from inside one of its own
// handlers, it runs once the outermost handler has returned, so the hook may free the object.
// The window class is registered once per class and module at the first Create, under a
// generated name, and unregistered when the module unloads.
#pragma once

#include <cstdio>
#include <string>

#include "orvik/platform/kit/module.h"
#include "orvik/platform/window/window.h"

namespace orvik::kit {

// Non-template part: the virtual operations, in this slot order, and the shared window
// procedure.
class WindowImplBase {
 public:
  // Routes a message through the message map; TRUE when the map handled it.
  virtual BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                    DWORD dwMsgMapID) = 0;
  // Destroys a window that is still alive (without calling OnFinalMessage: the object is going).
  virtual ~WindowImplBase();
  virtual WNDPROC GetWindowProc() { return WindowProc; }
  // Called once after the window's last message. Does nothing by default.
  virtual void OnFinalMessage(HWND hWnd) {}

  HWND m_hWnd = nullptr;

  BOOL DestroyWindow();
  BOOL IsWindow() const { return m_hWnd != nullptr && ::IsWindow(m_hWnd); }

  static LRESULT WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

 protected:
  // Creates the window of a registered class on the calling thread.
  HWND CreateWithClass(ATOM atom, HWND hWndParent, const RECT& rect, LPCWSTR szWindowName, DWORD dwStyle,
                       DWORD dwExStyle, HMENU hMenu, LPVOID lpCreateParam);
  // Registers a class with the kit's window procedure under a generated name; 0 on failure. Called
  // under the module's creation lock, which the module's record of the class needs.
  static ATOM RegisterKitClass(const void* classTag);

 private:
  int depth_ = 0;           // message handlers of this window under way
  bool destroyed_ = false;  // WM_NCDESTROY seen
};

template <class Derived>
class WindowImpl : public WindowImplBase {
 public:
  // Creates the window; NULL on failure (last error set), also when it already exists.
  HWND Create(HWND hWndParent, const RECT& rect, LPCWSTR szWindowName = nullptr, DWORD dwStyle = 0, DWORD dwExStyle = 0,
              HMENU hMenu = nullptr, LPVOID lpCreateParam = nullptr) {
    ATOM atom = ClassAtom();
    if (atom == 0) return nullptr;
    return CreateWithClass(atom, hWndParent, rect, szWindowName, dwStyle, dwExStyle, hMenu, lpCreateParam);
  }

 private:
  static ATOM ClassAtom() {
    static char tag;
    static ATOM atom = 0;
    CreationLockGuard guard;
    if (atom == 0) atom = RegisterKitClass(&tag);
    return atom;
  }
};

}  // namespace orvik::kit

// Message map: map id 0 only; a request for another map id handles nothing.
#define BEGIN_MSG_MAP(cls)                                                                                          \
  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult, DWORD dwMsgMapID) \
      override {                                                                                                    \
    BOOL bHandled = TRUE;                                                                                           \
    (void)hWnd;                                                                                                     \
    (void)bHandled;                                                                                                 \
    if (dwMsgMapID != 0) return FALSE;

#define MESSAGE_HANDLER(msg, func)                  \
  if (uMsg == static_cast<UINT>(msg)) {             \
    bHandled = TRUE;                                \
    lResult = func(uMsg, wParam, lParam, bHandled); \
    if (bHandled) return TRUE;                      \
  }

#define MESSAGE_RANGE_HANDLER(msgFirst, msgLast, func)                             \
  if (uMsg >= static_cast<UINT>(msgFirst) && uMsg <= static_cast<UINT>(msgLast)) { \
    bHandled = TRUE;                                                               \
    lResult = func(uMsg, wParam, lParam, bHandled);                                \
    if (bHandled) return TRUE;                                                     \
  }

#define END_MSG_MAP() \
  return FALSE;       \
  }
