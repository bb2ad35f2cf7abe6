// Posting, retrieval order and filters, WM_QUIT, registered messages and waiting for input.

#include <chrono>
#include <set>
#include <thread>

#include "orvik/platform/win32/errors.h"
#include "orvik/platform/win32/files.h"
#include "test_window.h"

namespace orvik::test {
namespace {

using namespace std::chrono_literals;

// Order is promised for each sender, not between senders. So wParam carries the sequence number
// and lParam the sender, and each sender's numbers are checked apart. The 2000 posts stay under
// the queue's limit of 10000, so none is refused even if the loop starts late.
TEST(WindowMessages, PostsFromSeveralThreadsArriveInOrderOnTheOwnerThread) {
  Recorder rec;
  HWND hwnd = MakeWindow(&rec);
  ASSERT_NE(hwnd, nullptr);
  // Dropped so that the log size later equals the number of posts.
  rec.Take();  // creation messages
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([=] {
      for (int i = 0; i < kPerThread; ++i) ASSERT_TRUE(PostMessageW(hwnd, WM_APP + 1, i, t));
    });
  }
  int got = 0;
  MSG m;
  // The count ends the loop. The test for a positive result also stops it on WM_QUIT, which gives
  // 0, and on an error, which gives -1.
  while (got < kThreads * kPerThread && GetMessageW(&m, nullptr, 0, 0) > 0) {
    DispatchMessageW(&m);
    ++got;
  }
  for (auto& s : senders) s.join();
  auto log = rec.Take();
  ASSERT_EQ(log.size(), static_cast<size_t>(kThreads * kPerThread));
  std::vector<WPARAM> next(kThreads, 0);
  for (const Received& r : log) {
    EXPECT_EQ(r.thread, GetCurrentThreadId());
    EXPECT_EQ(r.msg, WM_APP + 1);
    ASSERT_LT(r.lp, kThreads);
    // The expected number moves on with each message, so a lost, repeated or swapped one shows up
    // at once.
    EXPECT_EQ(r.wp, next[r.lp]++) << "out of order from sender " << r.lp;
  }
  DestroyWindow(hwnd);
}

TEST(WindowMessages, GetMessageBlocksUntilAPostAndQuitComesAfterEarlierPosts) {
  Recorder rec;
  HWND hwnd = MakeWindow(&rec);
  std::thread late([&] {
    std::this_thread::sleep_for(30ms);
    PostMessageW(hwnd, WM_USER + 7, 1, 2);
  });
  MSG m{};
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), TRUE);
  // The bound is below the 30 ms sleep because the thread starts before the clock is read.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
  EXPECT_EQ(m.hwnd, hwnd);
  EXPECT_EQ(m.message, WM_USER + 7u);
  late.join();

  PostMessageW(hwnd, WM_USER + 1, 0, 0);
  // Quit waits until no posted message is left. WM_USER + 2, posted after it, is still delivered
  // first, and then GetMessageW returns 0 with 42 in wParam.
  PostQuitMessage(42);
  PostMessageW(hwnd, WM_USER + 2, 0, 0);
  std::vector<UINT> order;
  BOOL r;
  while ((r = GetMessageW(&m, nullptr, 0, 0)) > 0) order.push_back(m.message);
  EXPECT_EQ(r, FALSE);
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 42u);
  EXPECT_EQ(order, (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
  DestroyWindow(hwnd);
}

TEST(WindowMessages, PeekHonoursRemoveFlagAndFilters) {
  Recorder recA, recB;
  HWND a = MakeWindow(&recA);
  HWND b = MakeWindow(&recB);
  PostMessageW(a, WM_USER + 1, 0, 0);
  PostMessageW(b, WM_USER + 2, 0, 0);
  // With no window, the message goes to the queue of the calling thread.
  PostMessageW(nullptr, WM_APP + 3, 0, 0);  // a thread message
  MSG m{};
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, WM_USER + 1u);
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, WM_USER + 1u) << "PM_NOREMOVE must leave the message";

  ASSERT_TRUE(PeekMessageW(&m, b, 0, 0, PM_REMOVE));  // window filter skips a's message
  EXPECT_EQ(m.message, WM_USER + 2u);
  ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_APP, WM_APP + 10, PM_REMOVE));  // range filter
  EXPECT_EQ(m.message, WM_APP + 3u);
  EXPECT_EQ(m.hwnd, nullptr);
  // The window value -1 selects only messages without a window. The one for a is still queued but
  // does not match, as the next peek shows.
  EXPECT_FALSE(PeekMessageW(&m, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE)) << "no thread message left";
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER + 1u);
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  DestroyWindow(a);
  DestroyWindow(b);
}

TEST(WindowMessages, BadArgumentsFailClearly) {
  HWND bogus = reinterpret_cast<HWND>(0x1234);
  MSG m{};
  SetLastError(0);
  EXPECT_FALSE(PostMessageW(bogus, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(PostThreadMessageW(0xFFFFFFF0u, WM_USER, 0, 0)) << "a thread without a queue";
  // An error gives -1, not 0, because 0 means that WM_QUIT was taken.
  EXPECT_EQ(GetMessageW(nullptr, nullptr, 0, 0), -1);
  EXPECT_EQ(GetMessageW(&m, bogus, 0, 0), -1);
  EXPECT_FALSE(PeekMessageW(&m, bogus, 0, 0, PM_REMOVE));
  EXPECT_EQ(SendMessageW(bogus, WM_USER, 0, 0), 0);
  EXPECT_EQ(DispatchMessageW(nullptr), 0);
  EXPECT_FALSE(DestroyWindow(bogus));
  EXPECT_EQ(SetTimer(bogus, 1, 10, nullptr), 0u);
  // The message queue takes a place of its own in the wait, so the handle count must stay below
  // MAXIMUM_WAIT_OBJECTS.
  EXPECT_EQ(MsgWaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, nullptr, FALSE, 0, QS_ALLINPUT), WAIT_FAILED);
}

TEST(WindowMessages, AFullQueueRefusesFurtherPosts) {
  Recorder rec;
  HWND hwnd = MakeWindow(&rec);
  int accepted = 0;
  while (accepted < 20000 && PostMessageW(hwnd, WM_USER, 0, 0)) ++accepted;
  // The loop above gives up at 20000, so a queue without a limit fails here instead of growing for
  // ever.
  EXPECT_EQ(accepted, 10000);
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_TRUE(PostMessageW(hwnd, WM_USER, 0, 0)) << "room again after one is taken";
  DestroyWindow(hwnd);
}

TEST(WindowMessages, SendMessageRunsOnTheOwnerOnlyAndReturnsTheResult) {
  // The lambda captures nothing, which lets it convert to the plain function pointer that the
  // window class needs.
  static auto proc = [](HWND h, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
    return msg == WM_USER + 5 ? static_cast<LRESULT>(wp * 2) : DefWindowProcW(h, msg, wp, lp);
  };
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = TestInstance();
  wc.lpszClassName = L"OrvikTestDoubler";
  ASSERT_NE(RegisterClassExW(&wc), 0);
  HWND hwnd =
      CreateWindowExW(0, L"orviktestdoubler", nullptr, 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr, TestInstance(), nullptr);
  ASSERT_NE(hwnd, nullptr) << "class names compare without case";
  EXPECT_EQ(SendMessageW(hwnd, WM_USER + 5, 21, 0), 42);
  std::thread other([&] {
    // Cleared first, so that the error read below must come from this send. A send from another
    // thread is refused with 0 and is not passed to the owner.
    SetLastError(0);
    EXPECT_EQ(SendMessageW(hwnd, WM_USER + 5, 21, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  });
  other.join();
  DestroyWindow(hwnd);
}

TEST(RegisteredMessages, OneIdPerNameAcrossCallsAndThreads) {
  UINT a = RegisterWindowMessageW(L"TestRegisteredMessageA");
  UINT b = RegisterWindowMessageW(L"TestRegisteredMessageB");
  EXPECT_GE(a, 0xC000u);
  EXPECT_LE(a, 0xFFFFu);
  EXPECT_NE(a, b);
  EXPECT_EQ(RegisterWindowMessageW(L"TestRegisteredMessageA"), a);
  EXPECT_EQ(RegisterWindowMessageW(L"testregisteredmessagea"), a) << "names compare without case";
  std::vector<UINT> seen(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // Odd threads ask for a name that already has an id, while even ones race to register a new
    // one. Whoever wins, all the even threads must get the same id.
    threads.emplace_back([&, i] { seen[i] = RegisterWindowMessageW(i % 2 ? L"TestRegisteredMessageA" : L"NewName"); });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(seen[i], i % 2 ? a : seen[0]);
  EXPECT_EQ(RegisterWindowMessageW(nullptr), 0u);
  EXPECT_EQ(RegisterWindowMessageW(L""), 0u);
}

TEST(RegisteredMessages, TheRangeRunsOutWithZeroNotAWrap) {
  std::set<UINT> ids;
  UINT last = 1;
  // The range 0xC000 to 0xFFFF holds 0x4000 ids. Ten more attempts than that make sure the loop
  // meets the end of it.
  for (int i = 0; i < 0x4000 + 10 && last != 0; ++i) {
    last = RegisterWindowMessageW((L"Exhaust" + std::to_wstring(i)).c_str());
    if (last != 0) {
      EXPECT_TRUE(last >= 0xC000u && last <= 0xFFFFu);
      EXPECT_TRUE(ids.insert(last).second) << "duplicate id " << last;
    }
  }
  EXPECT_EQ(last, 0u);
  // Not an exact count, since names registered earlier in the same process also use up ids.
  EXPECT_LE(ids.size(), 0x4000u);
}

TEST(MsgWait, TimesOutWithoutInputAndWakesForAPostFromAnotherThread) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 40, QS_ALLINPUT), WAIT_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 35ms);

  // Read here because the same call inside the lambda would give the poster's own id.
  DWORD self = GetCurrentThreadId();
  std::thread poster([&] {
    std::this_thread::sleep_for(20ms);
    PostThreadMessageW(self, WM_APP, 0, 0);
  });
  // The queue's index comes after those of the handles. With no handles it is 0, hence
  // WAIT_OBJECT_0.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 5000, QS_ALLINPUT), WAIT_OBJECT_0);
  poster.join();
  // Input already waiting is reported at once.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0);
  // The wait only reports the message, so it is cleared here and cannot wake a later test.
  PumpPending();
}

TEST(MsgWait, ReportsAHandleOrTheQueueByIndex) {
  HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(ev, nullptr);
  std::thread setter([&] {
    std::this_thread::sleep_for(20ms);
    SetEvent(ev);
  });
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 5000, QS_ALLINPUT), WAIT_OBJECT_0);
  setter.join();
  // A manual-reset event stays signalled, and would otherwise end the next wait at index 0 before
  // the post arrives.
  ResetEvent(ev);

  DWORD self = GetCurrentThreadId();
  std::thread poster([&] {
    std::this_thread::sleep_for(20ms);
    PostThreadMessageW(self, WM_APP, 0, 0);
  });
  // With one handle the queue is index 1. Once the queue is emptied and the event is still reset,
  // the last wait must time out.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 5000, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
  poster.join();
  PumpPending();
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 30, QS_ALLINPUT), WAIT_TIMEOUT);
  CloseHandle(ev);
}

}  // namespace
}  // namespace orvik::test
