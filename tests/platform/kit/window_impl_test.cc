// The kit's window implementation: message map routing, DefWindowProcW fallback, and when the
// final-message hook runs.

#include "orvik/platform/kit/window_impl.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace orvik::test {
namespace {

using orvik::kit::WindowImpl;

// Creates windows from a WindowImpl subclass, drives them with sent, posted and timer messages,
// and reads the order of events from the log its handlers append to. The message map picks a
// handler, and what no handler takes goes on to DefWindowProcW. OnFinalMessage appends "final", so
// its place in the log tells when the hook ran. This id is assigned at run time, so the map has to
// compare against a variable rather than a compile-time constant.
const UINT g_notify = RegisterWindowMessageW(L"OrvikKitTestNotify");

class Hidden : public WindowImpl<Hidden> {
 public:
  BEGIN_MSG_MAP(Hidden)
  MESSAGE_HANDLER(g_notify, OnNotify)
  MESSAGE_HANDLER(WM_TIMER, OnTimer)
  MESSAGE_HANDLER(WM_USER + 1, OnDestroySelf)
  MESSAGE_HANDLER(WM_USER + 2, OnDeclined)
  END_MSG_MAP()

  LRESULT OnNotify(UINT, WPARAM wp, LPARAM, BOOL&) {
    log.push_back("notify");
    return static_cast<LRESULT>(wp) + 1;
  }
  LRESULT OnTimer(UINT, WPARAM wp, LPARAM, BOOL&) {
    log.push_back("timer " + std::to_string(wp));
    return 0;
  }
  LRESULT OnDestroySelf(UINT, WPARAM, LPARAM, BOOL&) {
    // The window goes away while this handler is still running. The hook has to wait until the
    // handler has returned, or the next line would use the object after its final message.
    DestroyWindow();
    log.push_back("handler returns");
    return 0;
  }
  LRESULT OnDeclined(UINT, WPARAM, LPARAM, BOOL& handled) {
    handled = FALSE;  // falls through to DefWindowProcW
    log.push_back("declined");
    // This result is dropped because handled is FALSE; the sender gets DefWindowProcW's 0 instead
    // of 99.
    return 99;
  }
  void OnFinalMessage(HWND hwnd) override {
    log.push_back("final");
    finalThread = GetCurrentThreadId();
    finalHwnd = hwnd;
  }

  std::vector<std::string> log;
  DWORD finalThread = 0;
  HWND finalHwnd = nullptr;
};

constexpr RECT kRect{0, 0, 10, 10};

TEST(KitWindow, RoutesMessagesThroughMapZeroAndTheRestToDefWindowProc) {
  Hidden w;
  HWND hwnd = w.Create(nullptr, kRect, nullptr, WS_POPUP);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(w.m_hWnd, hwnd);
  EXPECT_EQ(GetWindowThreadProcessId(hwnd, nullptr), GetCurrentThreadId());
  EXPECT_EQ(SendMessageW(hwnd, g_notify, 41, 0), 42) << "a registered message id works in the map";
  EXPECT_EQ(SendMessageW(hwnd, WM_USER + 2, 0, 0), 0) << "a declined message gets DefWindowProcW's answer";
  LRESULT r = 0;
  // The last argument selects the map. Hidden fills only map 0, so even an id that map 0 handles
  // is left alone here.
  EXPECT_FALSE(w.ProcessWindowMessage(hwnd, g_notify, 0, 0, r, 1)) << "other map ids handle nothing";

  SetTimer(hwnd, 101, 10, nullptr);
  MSG m;
  // SendMessageW reaches the handlers directly, but a timer tick arrives through the queue, so it
  // needs this loop.
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    DispatchMessageW(&m);
    if (m.message == WM_TIMER) break;
  }
  KillTimer(hwnd, 101);
  EXPECT_EQ(w.log, (std::vector<std::string>{"notify", "declined", "timer 101"}));

  // WM_CLOSE is not in the map: DefWindowProcW destroys the window, then the hook runs.
  SendMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(w.log.back(), "final");
  EXPECT_EQ(w.finalHwnd, hwnd);
  EXPECT_EQ(w.m_hWnd, nullptr);
}

TEST(KitWindow, DestroyedInsideItsOwnHandlerTheHookRunsAfterTheHandler) {
  Hidden w;
  HWND hwnd = w.Create(nullptr, kRect);
  ASSERT_NE(hwnd, nullptr);
  PostMessageW(hwnd, WM_USER + 1, 0, 0);
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  DispatchMessageW(&m);
  EXPECT_EQ(w.log, (std::vector<std::string>{"handler returns", "final"}));
  EXPECT_FALSE(w.IsWindow());
}

TEST(KitWindow, DestroyFromAnotherThreadRunsTheHookThereAndLeavesNothingQueued) {
  Hidden w;
  HWND hwnd = w.Create(nullptr, kRect);
  ASSERT_NE(hwnd, nullptr);
  PostMessageW(hwnd, g_notify, 0, 0);
  SetTimer(hwnd, 102, 10, nullptr);
  DWORD other = 0;
  std::thread([&] {
    other = GetCurrentThreadId();
    EXPECT_TRUE(w.DestroyWindow());
  }).join();
  // The join above makes it safe to read the log here. The posted notification and the timer must
  // vanish with the window, so "final" is the only entry.
  EXPECT_EQ(w.finalThread, other);
  EXPECT_EQ(w.log, (std::vector<std::string>{"final"}));
  MSG m;
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST(KitWindow, AnObjectDestroyedWithItsWindowAliveTakesTheWindowAlong) {
  HWND hwnd;
  {
    Hidden w;
    hwnd = w.Create(nullptr, kRect);
    ASSERT_NE(hwnd, nullptr);
    // The message is still queued when w goes out of scope. If it stayed there, a later dispatch
    // would aim at a destroyed object.
    PostMessageW(hwnd, g_notify, 0, 0);
  }
  EXPECT_FALSE(IsWindow(hwnd));
  MSG m;
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST(KitWindow, ManyObjectsShareOneClassAndCreateTwiceFails) {
  Hidden a, b;
  ASSERT_NE(a.Create(nullptr, kRect), nullptr);
  ASSERT_NE(b.Create(nullptr, kRect), nullptr);
  // The second Create on a live object returns null.
  EXPECT_EQ(a.Create(nullptr, kRect), nullptr) << "one window per object";
  EXPECT_NE(a.m_hWnd, b.m_hWnd);
  // b answers 1 + 1 while a's log stays empty, so messages find their own object although both
  // windows share a class.
  EXPECT_EQ(SendMessageW(b.m_hWnd, g_notify, 1, 0), 2);
  EXPECT_TRUE(a.log.empty());
  a.DestroyWindow();
  b.DestroyWindow();
}

}  // namespace
}  // namespace orvik::test
