// Window classes, windows, per-thread message queues, registered messages and timers.
//
// Every thread gets its own message queue on first use. A window belongs to the thread that
// created it; its messages are retrieved only by that thread (GetMessageW/PeekMessageW) and its
// window procedure runs there (DispatchMessageW, SendMessageW). Thread-safety per call:
//   - any thread: PostMessageW, PostThreadMessageW, DestroyWindow, IsWindow,
//     GetWindowThreadProcessId, RegisterWindowMessageW, RegisterClassExW, UnregisterClassW,
//     SetWindowLongPtrW/GetWindowLongPtrW, SetTimer, KillTimer;
//   - the calling thread's own queue: GetMessageW, PeekMessageW, PostQuitMessage,
//     MsgWaitForMultipleObjects.
// SendMessageW to a window of another thread fails (returns 0, last error ERROR_ACCESS_DENIED);
// there is no cross-thread send.
// DestroyWindow called by a thread that does not own the window runs WM_DESTROY and
// WM_NCDESTROY synchronously on the calling thread (no queue lock is held while the window
// procedure runs); the window is dead, its posted messages and timers gone, before the
// procedure is called.
// Timers have no procedure on this layer: a due timer comes out of GetMessageW/PeekMessageW as
// WM_TIMER with the timer id in wParam (generated only when no posted message is waiting, at
// most one pending per timer). A non-NULL TIMERPROC is called by DispatchMessageW instead of the
// window procedure, as lParam of the WM_TIMER carries it.
#pragma once

#include "orvik/platform/win32/threads.h"
#include "orvik/platform/win32/types.h"

typedef WORD ATOM;

typedef LRESULT (*WNDPROC)(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
typedef void (*TIMERPROC)(HWND hWnd, UINT uMsg, UINT_PTR idEvent, DWORD dwTime);

typedef struct tagPOINT {
  LONG x;
  LONG y;
} POINT, *LPPOINT;

typedef struct tagRECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
} RECT, *LPRECT;

typedef struct tagMSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
} MSG, *LPMSG;

typedef struct tagWNDCLASSEXW {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
  HICON hIconSm;
} WNDCLASSEXW, *LPWNDCLASSEXW;

// lParam of WM_CREATE points at this record; lpCreateParams is CreateWindowExW's lpParam.
typedef struct tagCREATESTRUCTW {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
} CREATESTRUCTW, *LPCREATESTRUCTW;

#define WM_NULL 0x0000u
#define WM_CREATE 0x0001u
#define WM_DESTROY 0x0002u
#define WM_CLOSE 0x0010u
#define WM_QUIT 0x0012u
#define WM_NCCREATE 0x0081u
#define WM_NCDESTROY 0x0082u
#define WM_TIMER 0x0113u
#define WM_USER 0x0400u
#define WM_APP 0x8000u

#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u
#define PM_NOYIELD 0x0002u

#define QS_KEY 0x0001u
#define QS_MOUSEMOVE 0x0002u
#define QS_MOUSEBUTTON 0x0004u
#define QS_POSTMESSAGE 0x0008u
#define QS_TIMER 0x0010u
#define QS_PAINT 0x0020u
#define QS_SENDMESSAGE 0x0040u
#define QS_HOTKEY 0x0080u
#define QS_ALLPOSTMESSAGE 0x0100u
#define QS_RAWINPUT 0x0400u
#define QS_MOUSE (QS_MOUSEMOVE | QS_MOUSEBUTTON)
#define QS_INPUT (QS_MOUSE | QS_KEY | QS_RAWINPUT)
#define QS_ALLEVENTS (QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY)
#define QS_ALLINPUT (QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY | QS_SENDMESSAGE)

#define HWND_MESSAGE (reinterpret_cast<HWND>(static_cast<intptr_t>(-3)))

#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_ID (-12)
#define GWLP_USERDATA (-21)

#define CW_USEDEFAULT (static_cast<int>(0x80000000u))
#define WS_OVERLAPPED 0x00000000u
#define WS_POPUP 0x80000000u

// Registers a window class for the module hInstance. Returns a nonzero atom, or 0 with last
// error ERROR_CLASS_ALREADY_EXISTS (same name and module registered) or ERROR_INVALID_PARAMETER.
ORVIK_API ATOM RegisterClassExW(const WNDCLASSEXW* lpwcx);
// Fails with ERROR_CLASS_HAS_WINDOWS while windows of the class exist,
// ERROR_CLASS_DOES_NOT_EXIST when nothing of that name is registered for hInstance.
ORVIK_API BOOL UnregisterClassW(LPCWSTR lpClassName, HINSTANCE hInstance);

// Creates a window owned by the calling thread; sends WM_NCCREATE and WM_CREATE (a window
// procedure returning FALSE / -1 respectively makes the call fail and the window is destroyed).
// lpClassName may also be an atom (MAKEINTATOM).
ORVIK_API HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X, int Y,
                               int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                               LPVOID lpParam);
ORVIK_API BOOL DestroyWindow(HWND hWnd);
ORVIK_API BOOL IsWindow(HWND hWnd);
ORVIK_API DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId);

// GWLP_USERDATA, GWLP_WNDPROC, GWLP_HINSTANCE, GWLP_ID, or a byte offset into the class's
// cbWndExtra bytes. They keep working while WM_DESTROY and WM_NCDESTROY are delivered.
ORVIK_API LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong);
ORVIK_API LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex);

// Enqueues on the owner thread's queue. hWnd may be NULL (a thread message for the caller).
ORVIK_API BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
ORVIK_API BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam);
// Calls the window procedure directly; only on the window's owner thread.
ORVIK_API LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

// Blocks until a message for hWnd (NULL: any window of the thread or a thread message) within
// [wMsgFilterMin, wMsgFilterMax] (both 0: all) is there. Returns 0 for WM_QUIT, -1 on an invalid
// hWnd or lpMsg, nonzero otherwise.
ORVIK_API BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
ORVIK_API BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
ORVIK_API BOOL TranslateMessage(const MSG* lpMsg);
ORVIK_API LRESULT DispatchMessageW(const MSG* lpMsg);
ORVIK_API LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
ORVIK_API void PostQuitMessage(int nExitCode);

// One identifier per name (case-insensitive, as on Windows) per process, from 0xC000 to 0xFFFF.
// 0 when the name is NULL or empty or the range is used up.
ORVIK_API UINT RegisterWindowMessageW(LPCWSTR lpString);

// Returns the timer id (nIDEvent when hWnd is given), 0 on failure. Re-setting an existing id of
// the window replaces its period and restarts it. uElapse is clamped to [10, 0x7FFFFFFF] ms.
ORVIK_API UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc);
// A killed timer delivers nothing more, even a WM_TIMER already due.
ORVIK_API BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent);

// Waits for one of the handles (threads.h waitables) or, with dwWakeMask nonzero, for a
// message or due timer in the calling thread's queue. Returns WAIT_OBJECT_0 + i for handle i,
// WAIT_OBJECT_0 + nCount when input is there, WAIT_TIMEOUT, or WAIT_FAILED.
ORVIK_API DWORD MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll, DWORD dwMilliseconds,
                                          DWORD dwWakeMask);

#define MAKEINTATOM(i) (reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
