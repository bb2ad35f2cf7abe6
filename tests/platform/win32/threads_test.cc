/*
 * Exercises Win32-style threads, events, waits, critical sections, interlocked operations and
 * clocks. Worker threads are often held at an event, so that a test can check the state before and
 * after it lets them go. Short timeouts show that nothing was signalled, while the 5000 ms ones
 * keep a lost wake-up from hanging the run. Handles and locks are local to each test, so the tests
 * share no objects.
 */
#include "orvik/platform/win32/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <thread>
#include <vector>

#include "orvik/platform/win32/errors.h"
#include "orvik/platform/win32/files.h"

namespace {

// An event handle closed at the end of the test.
struct Event {
  // Unnamed, so each Event is an object of its own. With manual false, a successful wait resets
  // it.
  explicit Event(bool manual, bool initial = false) : h(CreateEventW(nullptr, manual, initial, nullptr)) {}
  ~Event() { CloseHandle(h); }
  HANDLE h;
};

// Shared between a test and its thread, so it must outlive the thread's use of it. The results are
// atomic because the two sides may touch them at the same time.
struct Gate {
  HANDLE release;
  std::atomic<DWORD> tid{0};
  std::atomic<bool> ran{false};
};

// Records its results before it blocks, so ran shows that the body has begun even while the gate
// is shut. The value 77 is what GetExitCodeThread should later report.
unsigned WaitForGateThenReturn(void* arg) {
  auto* gate = static_cast<Gate*>(arg);
  gate->tid = GetCurrentThreadId();
  gate->ran = true;
  WaitForSingleObject(gate->release, INFINITE);
  return 77;
}

// A failed start returns 0, which becomes a null handle for the caller to check. When the caller
// wants no id, a local variable receives it.
HANDLE Start(ThreadStartProc proc, void* arg, unsigned flags = 0, unsigned* id = nullptr) {
  unsigned ignored = 0;
  return reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, proc, arg, flags, id ? id : &ignored));
}

TEST(Win32Threads, JoinWithTimeoutThenInfiniteAndReadTheExitCode) {
  Event release(true);
  Gate gate{release.h};
  unsigned id = 0;
  HANDLE t = Start(WaitForGateThenReturn, &gate, 0, &id);
  ASSERT_NE(t, nullptr);

  // The gate is still shut, so the thread cannot have ended and the wait must run out.
  EXPECT_EQ(WaitForSingleObject(t, 20), WAIT_TIMEOUT);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  // A running thread has no exit code yet; the call still succeeds and gives STILL_ACTIVE.
  EXPECT_EQ(code, STILL_ACTIVE);

  ASSERT_TRUE(SetEvent(release.h));
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 77u);
  // The id handed to the creator and the one the thread reads for itself must be the same.
  EXPECT_EQ(gate.tid.load(), id);
  EXPECT_NE(id, GetCurrentThreadId());
  EXPECT_EQ(GetCurrentThreadId(), GetCurrentThreadId());

  // The handle of an ended thread stays valid and signalled until it is closed.
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(t));
  // Once closed, the handle is rejected as invalid; it neither times out nor still reads as
  // signalled.
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Win32Threads, SuspendedThreadRunsOnlyAfterResume) {
  // The gate starts open, so only the suspension can keep the thread from running through to its
  // end.
  Event release(true, true);
  Gate gate{release.h};
  unsigned id = 0;
  HANDLE t = Start(WaitForGateThenReturn, &gate, CREATE_SUSPENDED, &id);
  ASSERT_NE(t, nullptr);
  // The id is known before the thread has run any of its code.
  EXPECT_NE(id, 0u);
  EXPECT_EQ(WaitForSingleObject(t, 30), WAIT_TIMEOUT);
  EXPECT_FALSE(gate.ran.load());
  // The result is the suspend count before the call: 1 for the suspended thread here, and 0 below,
  // where the thread has already ended.
  EXPECT_EQ(ResumeThread(t), 1u);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(gate.ran.load());
  EXPECT_EQ(gate.tid.load(), id);
  EXPECT_EQ(ResumeThread(t), 0u);
  CloseHandle(t);
}

// The handle is closed while the thread is alive and held at release. The event done can then be
// signalled only if the thread carried on without a handle.
TEST(Win32Threads, ClosingTheHandleOfARunningThreadDetachesIt) {
  struct Shared {
    HANDLE release;
    HANDLE done;
  };
  Event release(true);
  Event done(true);
  Shared shared{release.h, done.h};
  HANDLE t = Start(
      [](void* arg) -> unsigned {
        auto* s = static_cast<Shared*>(arg);
        WaitForSingleObject(s->release, INFINITE);
        SetEvent(s->done);
        return 0;
      },
      &shared);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(CloseHandle(t));
  SetEvent(release.h);
  // Stands in for a join, which needs the closed handle. It also keeps shared, a local of this
  // test, alive until the thread has read it.
  EXPECT_EQ(WaitForSingleObject(done.h, 5000), WAIT_OBJECT_0);
}

// Failure looks different from call to call: 0 from _beginthreadex, WAIT_FAILED from a wait, FALSE
// from the BOOL calls and (DWORD)-1 from ResumeThread, where 0 is a valid count.
TEST(Win32Threads, BadArgumentsFail) {
  EXPECT_EQ(_beginthreadex(nullptr, 0, nullptr, nullptr, 0, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  HANDLE bogus = reinterpret_cast<HANDLE>(0x5678);
  EXPECT_EQ(WaitForSingleObject(bogus, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  DWORD code = 0;
  EXPECT_FALSE(GetExitCodeThread(bogus, &code));
  EXPECT_EQ(ResumeThread(bogus), static_cast<DWORD>(-1));
  Event e(true);
  EXPECT_FALSE(GetExitCodeThread(e.h, &code));  // an event is not a thread
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetEvent(bogus));
}

// A zero timeout only polls the state. The second of two polls therefore shows whether the first
// one used up the signal.
TEST(Win32Events, ManualResetStaysSignalledAutoResetReleasesOneWaitEach) {
  Event manual(true, true);
  EXPECT_EQ(WaitForSingleObject(manual.h, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual.h, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(manual.h));
  EXPECT_EQ(WaitForSingleObject(manual.h, 10), WAIT_TIMEOUT);

  Event automatic(false, true);
  EXPECT_EQ(WaitForSingleObject(automatic.h, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic.h, 0), WAIT_TIMEOUT);
}

TEST(Win32Events, EachSetOfAnAutoResetEventWakesExactlyOneWaiter) {
  Event automatic(false);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (WaitForSingleObject(automatic.h, 5000) == WAIT_OBJECT_0) ++woken;
    });
  }
  for (int i = 1; i <= 3; ++i) {
    // A set before a waiter arrives stays until one takes it, so exactly one wakes either way.
    ASSERT_TRUE(SetEvent(automatic.h));
    // The next set must wait until this one has been taken. Setting an event that is already
    // signalled adds nothing, so two sets in a row could release one waiter and leave another to
    // time out.
    for (int spin = 0; woken.load() < i && spin < 5000; ++spin) Sleep(1);
    Sleep(20);  // room for a wrong second wake-up to show
    EXPECT_EQ(woken.load(), i);
  }
  for (auto& w : waiters) w.join();
}

// Passes in either order, because a set made before the wait begins stays until the wait takes it.
TEST(Win32Events, WakesAWaiterOnAnotherThread) {
  Event e(false);
  std::thread setter([&] {
    Sleep(10);
    SetEvent(e.h);
  });
  EXPECT_EQ(WaitForSingleObject(e.h, 5000), WAIT_OBJECT_0);
  setter.join();
}

TEST(Win32Events, NamedEventsAreSharedWhileOpen) {
  HANDLE a = CreateEventW(nullptr, TRUE, FALSE, L"orvik-test-event");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(GetLastError(), NO_ERROR);
  // Asks for auto reset and an initial signal, the opposite of the first call, so the waits below
  // can tell whose settings hold.
  HANDLE b = CreateEventW(nullptr, FALSE, TRUE, L"orvik-test-event");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // Two different handles refer to one event, which is why setting a is seen through b.
  EXPECT_NE(a, b);
  // The second open keeps the first's settings: manual reset and not signalled.
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
  SetEvent(a);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
  CloseHandle(a);
  CloseHandle(b);
  // Closing the last handle removed the name. This call therefore makes a new event and reports
  // NO_ERROR, not ERROR_ALREADY_EXISTS.
  HANDLE c = CreateEventW(nullptr, TRUE, FALSE, L"orvik-test-event");
  EXPECT_EQ(GetLastError(), NO_ERROR);
  CloseHandle(c);
}

// The result is WAIT_OBJECT_0 plus the array index. With e1 and e2 both signalled it is 1, and
// once e1 is reset it is 2.
TEST(Win32WaitForMultiple, AnyReturnsTheLowestSignalledIndex) {
  Event e0(true), e1(true, true), e2(true, true);
  HANDLE handles[] = {e0.h, e1.h, e2.h};
  EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 1);
  ResetEvent(e1.h);
  EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 2);
  ResetEvent(e2.h);
  EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 10), WAIT_TIMEOUT);
}

TEST(Win32WaitForMultiple, AllWaitsForEveryObjectAndConsumesNothingOnTimeout) {
  Event ready(false, true);  // auto reset, signalled
  Event later(true);
  HANDLE handles[] = {ready.h, later.h};
  // Only the first event is signalled, so the wait for both must fail as a whole and leave that
  // signal in place.
  EXPECT_EQ(WaitForMultipleObjects(2, handles, TRUE, 10), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(ready.h, 0), WAIT_OBJECT_0) << "a failed wait for all must not reset";
  // The check above used up the auto-reset signal, so it is set again for the wait that should
  // succeed.
  SetEvent(ready.h);

  std::thread setter([&] {
    Sleep(10);
    SetEvent(later.h);
  });
  EXPECT_EQ(WaitForMultipleObjects(2, handles, TRUE, 5000), WAIT_OBJECT_0);
  setter.join();
  EXPECT_EQ(WaitForSingleObject(ready.h, 0), WAIT_TIMEOUT) << "the satisfied wait consumed the auto-reset event";

  // A thread handle and an event together.
  Event release(true, true);
  Gate gate{release.h};
  HANDLE t = Start(WaitForGateThenReturn, &gate);
  HANDLE mixed[] = {t, release.h};
  // The gate is open from the start, so the wait ends once the thread does. This shows that
  // different kinds of object can share one wait.
  EXPECT_EQ(WaitForMultipleObjects(2, mixed, TRUE, 5000), WAIT_OBJECT_0);
  CloseHandle(t);
}

TEST(Win32WaitForMultiple, RejectsBadCountsDuplicatesAndBadHandles) {
  Event e(true, true);
  // One array serves all the count checks: it is one entry too long, and its entries are all the
  // same handle.
  std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, e.h);
  EXPECT_EQ(WaitForMultipleObjects(0, many.data(), FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, many.data(), FALSE, 0), WAIT_FAILED);
  // A repeated handle is refused only when waiting for all. The same two entries with FALSE
  // succeed at index 0.
  EXPECT_EQ(WaitForMultipleObjects(2, many.data(), TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(WaitForMultipleObjects(2, many.data(), FALSE, 0), WAIT_OBJECT_0);
  HANDLE with_bad[] = {e.h, reinterpret_cast<HANDLE>(0x9999)};
  // The first handle is signalled, yet the call fails: a bad handle anywhere in the array spoils
  // the wait.
  EXPECT_EQ(WaitForMultipleObjects(2, with_bad, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Win32CriticalSection, IsRecursiveForItsOwnerAndExclusiveForOthers) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);
  // The third hold by this thread. Two leaves bring the count to one, so others stay shut out
  // until the third.
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  bool other_got_it = true;
  // The attempt needs another thread, since the owner's own would succeed.
  std::thread([&] { other_got_it = TryEnterCriticalSection(&cs); }).join();
  EXPECT_FALSE(other_got_it);
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  std::thread([&] { other_got_it = TryEnterCriticalSection(&cs); }).join();
  EXPECT_FALSE(other_got_it) << "still held once";
  LeaveCriticalSection(&cs);
  std::thread([&] {
    other_got_it = TryEnterCriticalSection(&cs);
    // Ownership belongs to a thread, so the lock must be given back here, before the thread ends
    // and the section is deleted.
    if (other_got_it) LeaveCriticalSection(&cs);
  }).join();
  EXPECT_TRUE(other_got_it);
  DeleteCriticalSection(&cs);
}

// The holder enters twice and a stranger leaves once in between. If that leave counted, the check
// after the holder's first leave would find the lock already free.
TEST(Win32CriticalSection, AnswersWhetherTheCallingThreadHoldsIt) {
  using orvik::platform::CriticalSectionHeldByCurrentThread;
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EXPECT_FALSE(CriticalSectionHeldByCurrentThread(&cs));
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  EXPECT_TRUE(CriticalSectionHeldByCurrentThread(&cs));
  bool other_holds = true;
  std::thread([&] {
    other_holds = CriticalSectionHeldByCurrentThread(&cs);
    LeaveCriticalSection(&cs);  // not the holder: changes nothing
  }).join();
  EXPECT_FALSE(other_holds);
  LeaveCriticalSection(&cs);
  EXPECT_TRUE(CriticalSectionHeldByCurrentThread(&cs)) << "still held once";
  LeaveCriticalSection(&cs);
  EXPECT_FALSE(CriticalSectionHeldByCurrentThread(&cs));
  std::thread([&] {
    EnterCriticalSection(&cs);
    other_holds = CriticalSectionHeldByCurrentThread(&cs);
    LeaveCriticalSection(&cs);
  }).join();
  // The answer depends on who asks: true inside the thread that held the lock, false here after it
  // has left.
  EXPECT_TRUE(other_holds);
  EXPECT_FALSE(CriticalSectionHeldByCurrentThread(&cs));
  EXPECT_FALSE(CriticalSectionHeldByCurrentThread(nullptr));
  DeleteCriticalSection(&cs);
}

TEST(Win32CriticalSection, SerialisesUpdatesAcrossThreads) {
  CRITICAL_SECTION cs;
  ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&cs, 4000));
  long long counter = 0;  // deliberately not atomic: only the lock keeps it right
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        EnterCriticalSection(&cs);
        // The nested enter checks that the inner leave keeps the lock. If it let go early, updates
        // could be lost and the total would miss 4 * 20000 = 80000.
        EnterCriticalSection(&cs);
        counter = counter + 1;
        LeaveCriticalSection(&cs);
        LeaveCriticalSection(&cs);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
  DeleteCriticalSection(&cs);
}

TEST(Win32Interlocked, OperationsAreAtomicUnderContention) {
  LONG volatile count = 0;
  LONG volatile sum = 0;
  LONG volatile cas_count = 0;
  LONGLONG volatile wide = 0;
  constexpr int kThreads = 8;
  constexpr int kIterations = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kIterations; ++i) {
        InterlockedIncrement(&count);
        InterlockedExchangeAdd(&sum, 3);
        // Plain reads of the current value, as callers do; an atomic load keeps the race detector quiet.
        LONG seen;
        // Another thread may change the value between the read and the exchange. The exchange then
        // returns something other than seen, stores nothing, and the loop tries again.
        do {
          seen = __atomic_load_n(&cas_count, __ATOMIC_RELAXED);
        } while (InterlockedCompareExchange(&cas_count, seen + 1, seen) != seen);
        LONGLONG w;
        // Each step adds 2^33, which lies wholly above the low 32 bits, so an exchange that
        // handled only 32 bits would lose it.
        do {
          w = __atomic_load_n(&wide, __ATOMIC_RELAXED);
        } while (InterlockedCompareExchange64(&wide, w + (1LL << 33), w) != w);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(count, kThreads * kIterations);
  EXPECT_EQ(sum, 3 * kThreads * kIterations);
  EXPECT_EQ(cas_count, kThreads * kIterations);
  EXPECT_EQ(wide, static_cast<LONGLONG>(kThreads) * kIterations * (1LL << 33));
}

// Follows one value through the calls: 5, 6, 5, 15, 1, then 9 once the comparand matches. The
// exchanges return what was there before, while increment and decrement return the result.
TEST(Win32Interlocked, ReturnValuesFollowThePlatform) {
  LONG volatile v = 5;
  EXPECT_EQ(InterlockedIncrement(&v), 6);        // the new value
  EXPECT_EQ(InterlockedDecrement(&v), 5);        // the new value
  EXPECT_EQ(InterlockedExchangeAdd(&v, 10), 5);  // the old value
  EXPECT_EQ(InterlockedExchange(&v, 1), 15);
  EXPECT_EQ(InterlockedCompareExchange(&v, 9, 2), 1);  // no match: unchanged
  EXPECT_EQ(v, 1);
  EXPECT_EQ(InterlockedCompareExchange(&v, 9, 1), 1);
  EXPECT_EQ(v, 9);
  v = INT_MAX;
  EXPECT_EQ(InterlockedIncrement(&v), INT_MIN);  // wraps as 32-bit arithmetic does

  LONGLONG volatile w = 1;
  EXPECT_EQ(InterlockedExchange64(&w, 1LL << 40), 1);
  EXPECT_EQ(w, 1LL << 40);

  int a = 0, b = 0;
  void* volatile p = &a;
  EXPECT_EQ(InterlockedExchangePointer(&p, &b), &a);
  // The arguments are target, new value and expected value. The target holds &b, not &a, so
  // nothing is stored and &b comes back.
  EXPECT_EQ(InterlockedCompareExchangePointer(&p, &a, &a), &b);
  EXPECT_EQ(p, &b);
  EXPECT_EQ(InterlockedCompareExchangePointer(&p, &a, &b), &b);
  EXPECT_EQ(p, &a);
}

TEST(Win32Clocks, AdvanceMonotonicallyAcrossASleep) {
  LARGE_INTEGER freq, c0, c1;
  ASSERT_TRUE(QueryPerformanceFrequency(&freq));
  EXPECT_EQ(freq.QuadPart, 1000000000);
  ASSERT_TRUE(QueryPerformanceCounter(&c0));
  ULONGLONG t0 = GetTickCount64();
  Sleep(20);
  ASSERT_TRUE(QueryPerformanceCounter(&c1));
  EXPECT_GE(GetTickCount64() - t0, 19u);
  // At 1000000000 ticks a second, 20 ms is 20 * 1000000000 / 1000 = 20000000 ticks. The
  // millisecond clock above is allowed to fall one short.
  EXPECT_GE(c1.QuadPart - c0.QuadPart, 20 * freq.QuadPart / 1000);
  DWORD wide_low = static_cast<DWORD>(GetTickCount64());
  // The wide clock is read first, so one tick may pass in between. Unsigned subtraction keeps the
  // difference right even if the 32-bit value wraps there.
  EXPECT_LE(GetTickCount() - wide_low, 1u);  // the same clock, cut to 32 bits
}

}  // namespace
