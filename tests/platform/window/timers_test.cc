// Window timers: period, coalescing while not pumped, KillTimer, re-setting, timer procedures,
// and an idle wait that costs no CPU.

#include <sys/resource.h>

#include <chrono>
#include <thread>

#include "test_window.h"

namespace orvik::test {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Pumps with GetMessageW for the given time (a posted marker ends the last wait); returns the
// WM_TIMER ids seen.
std::vector<WPARAM> PumpFor(HWND hwnd, milliseconds span) {
  std::vector<WPARAM> ticks;
  auto end = steady_clock::now() + span;
  // GetMessageW has no timeout, so a second thread ends the wait by posting the marker; without
  // it, a loop with no timer due would block forever.
  std::thread stopper([&] {
    std::this_thread::sleep_until(end);
    PostMessageW(hwnd, WM_APP + 99, 0, 0);
  });
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    // The check comes before DispatchMessageW, so the marker never reaches the window procedure.
    if (m.message == WM_APP + 99) break;
    if (m.message == WM_TIMER) ticks.push_back(m.wParam);
    DispatchMessageW(&m);
  }
  // The thread must be joined before it goes out of scope, as destroying a joinable std::thread
  // ends the process.
  stopper.join();
  return ticks;
}

TEST(WindowTimers, FireAtTheirPeriodOnlyWhilePumpedAndCoalesce) {
  Recorder rec;
  HWND hwnd = MakeWindow(&rec);
  ASSERT_EQ(SetTimer(hwnd, 101, 40, nullptr), 101u);
  auto ticks = PumpFor(hwnd, 420ms);
  // 420 ms at a period of 40 ms gives ticks at 40, 80 and so on up to 400, which makes ten; the
  // upper bound allows one more.
  EXPECT_GE(ticks.size(), 5u);  // 10 expected; generous for loaded machines
  EXPECT_LE(ticks.size(), 11u);
  for (WPARAM id : ticks) EXPECT_EQ(id, 101u);

  std::this_thread::sleep_for(200ms);  // not pumping: five periods pass
  MSG m;
  int pending = 0;
  while (PeekMessageW(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE)) ++pending;
  EXPECT_EQ(pending, 1) << "missed ticks collapse into one WM_TIMER";
  DestroyWindow(hwnd);
}

TEST(WindowTimers, TwoTimersKeepTheirOwnPeriods) {
  Recorder rec;
  HWND hwnd = MakeWindow(&rec);
  SetTimer(hwnd, 1, 25, nullptr);
  SetTimer(hwnd, 2, 100, nullptr);
  auto ticks = PumpFor(hwnd, 430ms);
  auto fast = std::count(ticks.begin(), ticks.end(), 1u);
  auto slow = std::count(ticks.begin(), ticks.end(), 2u);
  // In 430 ms the 100 ms timer is due 4 times and the 25 ms timer 17 times, so the last check
  // compares about 17 with 8.
  EXPECT_GE(slow, 2);
  EXPECT_LE(slow, 5);
  EXPECT_GT(fast, 2 * slow);
  DestroyWindow(hwnd);
}

TEST(WindowTimers, AKilledTimerDeliversNothingEvenWhenDue) {
  Recorder rec;
  HWND hwnd = MakeWindow(&rec);
  SetTimer(hwnd, 5, 10, nullptr);
  // Nothing is pumped here, so the 10 ms timer is already due when it is killed.
  std::this_thread::sleep_for(30ms);
  EXPECT_TRUE(KillTimer(hwnd, 5));
  MSG m;
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_TRUE(PumpFor(hwnd, 60ms).empty());
  EXPECT_FALSE(KillTimer(hwnd, 5)) << "already gone";
  DestroyWindow(hwnd);
}

TEST(WindowTimers, ResettingAnIdReplacesItsPeriod) {
  Recorder rec;
  HWND hwnd = MakeWindow(&rec);
  SetTimer(hwnd, 9, 1000, nullptr);
  SetTimer(hwnd, 9, 20, nullptr);  // shorter
  // At 20 ms about ten ticks fit into 200 ms, while the first period of 1000 ms would give none.
  auto ticks = PumpFor(hwnd, 200ms);
  EXPECT_GE(ticks.size(), 4u);
  SetTimer(hwnd, 9, 2000, nullptr);  // longer again: nothing within a short pump
  EXPECT_TRUE(PumpFor(hwnd, 150ms).empty());
  DestroyWindow(hwnd);
}

TEST(WindowTimers, TimerProceduresRunOnlyForLiveTimers) {
  // These are static because a lambda can only become a plain TIMERPROC if it captures nothing.
  static int calls = 0;
  static UINT_PTR seenId = 0;
  TIMERPROC proc = [](HWND, UINT, UINT_PTR id, DWORD) {
    ++calls;
    seenId = id;
  };
  // Without a window the system picks the id, so the returned value is the one to compare and to
  // kill.
  UINT_PTR id = SetTimer(nullptr, 0, 10, proc);
  ASSERT_NE(id, 0u);
  std::this_thread::sleep_for(20ms);
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  DispatchMessageW(&m);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seenId, id);
  // The delivered message stays in m, so after the kill it names a timer that no longer exists.
  EXPECT_TRUE(KillTimer(nullptr, id));
  // A forged WM_TIMER naming a procedure is not a reason to call it.
  DispatchMessageW(&m);
  MSG forged{};
  forged.message = WM_TIMER;
  forged.wParam = 1;
  forged.lParam = 0x12345678;
  DispatchMessageW(&forged);
  EXPECT_EQ(calls, 1);
}

TEST(WindowTimers, ABlockedLoopUsesNoCpuWhileNothingIsDue) {
  Recorder rec;
  HWND hwnd = MakeWindow(&rec);
  SetTimer(hwnd, 1, 300, nullptr);
  rusage before{}, after{};
  // RUSAGE_THREAD counts the calling thread alone, which leaves out the stopper thread that
  // PumpFor starts.
  getrusage(RUSAGE_THREAD, &before);
  auto ticks = PumpFor(hwnd, 350ms);
  getrusage(RUSAGE_THREAD, &after);
  auto cpu = [](const rusage& r) {
    return r.ru_utime.tv_sec * 1000000L + r.ru_utime.tv_usec + r.ru_stime.tv_sec * 1000000L + r.ru_stime.tv_usec;
  };
  // The tick at 300 ms falls within the 350 ms, the next one at 600 ms does not.
  EXPECT_EQ(ticks.size(), 1u);
  EXPECT_LT(cpu(after) - cpu(before), 30000) << "microseconds of CPU for a 350 ms idle wait";
  DestroyWindow(hwnd);
}

}  // namespace
}  // namespace orvik::test
