// Window classes, creation and destruction, window data, and windows of ending threads.

#include <chrono>
#include <future>
#include <thread>

#include "orvik/platform/win32/errors.h"
#include "test_window.h"

namespace orvik::test {
namespace {

using namespace std::chrono_literals;

TEST(WindowLifecycle, CreationAndDestructionSendTheirMessagesInOrder) {
  Recorder rec;
  HWND hwnd = MakeWindow(&rec);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_TRUE(IsWindow(hwnd));
  EXPECT_EQ(GetWindowThreadProcessId(hwnd, nullptr), GetCurrentThreadId());
  ASSERT_TRUE(DestroyWindow(hwnd));
  EXPECT_FALSE(IsWindow(hwnd));
  // The whole vector is compared, so an extra message fails the test just as a missing or
  // misplaced one does. WM_NCCREATE is in the log because MakeWindow sets t_nextRecorder before it
  // creates the window.
  EXPECT_EQ(rec.Messages(), (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}));
  EXPECT_FALSE(DestroyWindow(hwnd)) << "a second destroy fails";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST(WindowLifecycle, CreateParamReachesWmCreateAndARefusalDestroysTheWindow) {
  // A window procedure has no captures, so the lambda passes its findings to the test through
  // statics.
  static void* seenParam = nullptr;
  static HWND refused = nullptr;
  static int ncdestroys = 0;
  auto proc = [](HWND h, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
    if (msg == WM_CREATE) {
      seenParam = reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams;
      refused = h;
      // Returning -1 from WM_CREATE makes CreateWindowExW destroy the window and return null. The
      // null parameter selects this path, so one class serves both the accepted and the refused
      // window.
      return seenParam == nullptr ? -1 : 0;
    }
    if (msg == WM_NCDESTROY) ++ncdestroys;
    return DefWindowProcW(h, msg, wp, lp);
  };
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = TestInstance();
  wc.lpszClassName = L"OrvikTestRefuser";
  ATOM atom = RegisterClassExW(&wc);
  ASSERT_NE(atom, 0);
  int param = 0;
  // The first window names its class by atom and the second by string, so both forms of lookup are
  // used.
  HWND ok = CreateWindowExW(0, MAKEINTATOM(atom), nullptr, 0, 0, 0, 1, 1, nullptr, nullptr, TestInstance(), &param);
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(seenParam, &param);
  EXPECT_EQ(CreateWindowExW(0, L"OrvikTestRefuser", nullptr, 0, 0, 0, 1, 1, nullptr, nullptr, TestInstance(), nullptr),
            nullptr);
  EXPECT_FALSE(IsWindow(refused));
  // The accepted window is still alive here, so the single WM_NCDESTROY belongs to the refused
  // one.
  EXPECT_EQ(ncdestroys, 1);
  DestroyWindow(ok);
}

TEST(WindowLifecycle, ClassRegistrationRules) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = TestInstance();
  wc.lpszClassName = L"OrvikTestRules";
  ASSERT_NE(RegisterClassExW(&wc), 0);
  EXPECT_EQ(RegisterClassExW(&wc), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);

  struct BadCase {
    const char* what;
    WNDCLASSEXW wc;
  };
  // noProc and badSize keep the name that is already registered, so they also show that the
  // parameter check comes before the duplicate check. hugeExtra gets a new name, which leaves its
  // 1048576 extra bytes as the only reason to refuse it.
  WNDCLASSEXW noProc = wc, noName = wc, badSize = wc, hugeExtra = wc;
  noProc.lpfnWndProc = nullptr;
  noName.lpszClassName = nullptr;
  badSize.cbSize = 3;
  hugeExtra.lpszClassName = L"OrvikTestHuge";
  hugeExtra.cbWndExtra = 1 << 20;
  for (const BadCase& c : {BadCase{"no procedure", noProc}, BadCase{"no name", noName}, BadCase{"bad size", badSize},
                           BadCase{"huge extra", hugeExtra}}) {
    EXPECT_EQ(RegisterClassExW(&c.wc), 0) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.what;
  }

  HWND hwnd = CreateWindowExW(0, L"OrvikTestRules", nullptr, 0, 0, 0, 1, 1, nullptr, nullptr, TestInstance(), nullptr);
  ASSERT_NE(hwnd, nullptr);
  // A class can't be unregistered while one of its windows exists, so the same call fails here and
  // succeeds once the window is destroyed.
  EXPECT_FALSE(UnregisterClassW(L"OrvikTestRules", TestInstance()));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
  DestroyWindow(hwnd);
  EXPECT_TRUE(UnregisterClassW(L"OrvikTestRules", TestInstance()));
  EXPECT_FALSE(UnregisterClassW(L"OrvikTestRules", TestInstance()));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
  EXPECT_EQ(CreateWindowExW(0, L"OrvikTestRules", nullptr, 0, 0, 0, 1, 1, nullptr, nullptr, TestInstance(), nullptr),
            nullptr);
}

TEST(WindowLifecycle, WindowDataIsBoundsChecked) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = TestInstance();
  wc.lpszClassName = L"OrvikTestExtra";
  // This makes room for two LONG_PTR slots. With 8-byte values they start at offsets 0 and 8.
  wc.cbWndExtra = 2 * sizeof(LONG_PTR);
  ASSERT_NE(RegisterClassExW(&wc), 0);
  HWND hwnd = CreateWindowExW(0, L"OrvikTestExtra", nullptr, 0, 0, 0, 1, 1, nullptr, nullptr, TestInstance(), nullptr);
  ASSERT_NE(hwnd, nullptr);
  // SetWindowLongPtrW returns the previous value, which is 0 for a slot not yet written.
  EXPECT_EQ(SetWindowLongPtrW(hwnd, GWLP_USERDATA, 77), 0);
  EXPECT_EQ(GetWindowLongPtrW(hwnd, GWLP_USERDATA), 77);
  EXPECT_EQ(SetWindowLongPtrW(hwnd, sizeof(LONG_PTR), 5), 0);
  EXPECT_EQ(GetWindowLongPtrW(hwnd, sizeof(LONG_PTR)), 5);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // With 8-byte values, offset 9 would run one byte past the 16 available and offset 16 starts
  // right at their end; the other two are far outside on either side.
  for (int bad : {static_cast<int>(sizeof(LONG_PTR)) + 1, static_cast<int>(2 * sizeof(LONG_PTR)), 1 << 20, -100}) {
    EXPECT_EQ(SetWindowLongPtrW(hwnd, bad, 9), 0) << bad;
    // A return of 0 could also be an old value of 0, so only the error code tells a failure apart.
    EXPECT_NE(GetLastError(), ERROR_SUCCESS) << bad;
  }
  DestroyWindow(hwnd);
}

TEST(WindowLifecycle, DestroyFromAnotherThreadLeavesNothingPending) {
  Recorder rec;
  HWND hwnd = MakeWindow(&rec);
  ASSERT_NE(hwnd, nullptr);
  // This drops the creation messages, so the later log holds only what the destruction causes.
  rec.Take();
  for (int i = 0; i < 5; ++i) PostMessageW(hwnd, WM_USER + i, 0, 0);
  ASSERT_NE(SetTimer(hwnd, 7, 10, nullptr), 0u);
  std::this_thread::sleep_for(30ms);  // the timer is due now
  DWORD destroyer = 0;
  std::thread([&] {
    destroyer = GetCurrentThreadId();
    EXPECT_TRUE(DestroyWindow(hwnd));
    EXPECT_FALSE(PostMessageW(hwnd, WM_USER, 0, 0));
  }).join();
  EXPECT_FALSE(IsWindow(hwnd));
  MSG m;
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) << "message " << m.message << " survived";
  auto log = rec.Take();
  // Two entries mean that none of the five posted messages and no timer message reached the
  // procedure.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].msg, WM_DESTROY);
  EXPECT_EQ(log[1].msg, WM_NCDESTROY);
  // RecordingProc stores the id of the thread it runs on, so this shows that WM_NCDESTROY was
  // handled on the destroying thread and not on the one that made the window.
  EXPECT_EQ(log[1].thread, destroyer);
  EXPECT_FALSE(KillTimer(hwnd, 7));
}

TEST(WindowLifecycle, AGetMessageFilteredOnAWindowEndsWhenItIsDestroyedElsewhere) {
  Recorder rec;
  HWND hwnd = MakeWindow(&rec);
  std::thread destroyer([&] {
    std::this_thread::sleep_for(30ms);
    DestroyWindow(hwnd);
  });
  MSG m;
  // GetMessageW returns -1 for an error, as distinct from 0 for WM_QUIT. The other thread sleeps
  // first so that this call is normally already waiting when the window goes.
  EXPECT_EQ(GetMessageW(&m, hwnd, 0, 0), -1);
  destroyer.join();
}

TEST(WindowLifecycle, DestroyFromAnotherThreadWaitsForARunningHandler) {
  static std::promise<void>* entered = nullptr;
  static std::atomic<bool> handlerDone{false};
  static std::atomic<bool> destroyedWhileRunning{false};
  auto proc = [](HWND h, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
    if (msg == WM_USER) {
      // The signal is sent from inside the handler, so the other thread calls DestroyWindow while
      // the 50 ms sleep is running. A promise can be set only once, so the test posts a single
      // WM_USER.
      entered->set_value();
      std::this_thread::sleep_for(50ms);
      handlerDone = true;
      return 0;
    }
    // If WM_DESTROY arrives before the handler has set its flag, the destruction did not wait.
    if (msg == WM_DESTROY && !handlerDone) destroyedWhileRunning = true;
    return DefWindowProcW(h, msg, wp, lp);
  };
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = TestInstance();
  wc.lpszClassName = L"OrvikTestSlow";
  ASSERT_NE(RegisterClassExW(&wc), 0);
  HWND hwnd = CreateWindowExW(0, L"OrvikTestSlow", nullptr, 0, 0, 0, 1, 1, nullptr, nullptr, TestInstance(), nullptr);
  std::promise<void> p;
  entered = &p;
  std::thread destroyer([&] {
    p.get_future().wait();
    DestroyWindow(hwnd);
  });
  PostMessageW(hwnd, WM_USER, 0, 0);
  // The handler runs on this thread within this call, so the join below must come after it: the
  // other thread waits for the handler's signal.
  PumpPending();
  destroyer.join();
  EXPECT_FALSE(destroyedWhileRunning);
  EXPECT_FALSE(IsWindow(hwnd));
}

TEST(WindowLifecycle, WindowsOfAnEndedThreadAreGone) {
  Recorder rec;
  HWND hwnd = nullptr;
  // The thread ends without destroying its window. The recorder pointer is thread-local, so
  // MakeWindow has to set it on the thread that creates the window, as it does here.
  std::thread([&] { hwnd = MakeWindow(&rec); }).join();
  ASSERT_NE(hwnd, nullptr);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(PostMessageW(hwnd, WM_USER, 0, 0));
}

}  // namespace
}  // namespace orvik::test
