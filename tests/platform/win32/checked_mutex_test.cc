// The checked mutexes and the lock assertions of `_Locked` methods. The holder checks exist only
// in checked builds (Debug and the sanitizer trees); the waits must work the same in every build.
#include "orvik/platform/win32/checked_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace {

using orvik::platform::CheckedConditionVariable;
using orvik::platform::CheckedMutex;
using orvik::platform::CheckedRecursiveMutex;

#ifdef ORVIK_CHECKED_LOCKS
#define EXPECT_HELD(m) EXPECT_TRUE((m).HeldByCurrentThread())
#define EXPECT_NOT_HELD(m) EXPECT_FALSE((m).HeldByCurrentThread())
#define SKIP_UNLESS_CHECKED()
#else
#define EXPECT_HELD(m)
#define EXPECT_NOT_HELD(m)
#define SKIP_UNLESS_CHECKED() GTEST_SKIP() << "lock checks are compiled only with ORVIK_CHECKED_LOCKS"
#endif

// Runs `f` on a thread of its own and waits for it.
void OnOtherThread(const std::function<void()>& f) {
  std::thread(f).join();
}

TEST(CheckedMutex, KnowsWhetherTheCallingThreadHoldsIt) {
  SKIP_UNLESS_CHECKED();
  CheckedMutex m;
  EXPECT_NOT_HELD(m);
  {
    std::lock_guard<CheckedMutex> g(m);
    EXPECT_HELD(m);
    bool other_got_it = true;
    OnOtherThread([&] {
      EXPECT_NOT_HELD(m);
      other_got_it = m.try_lock();
      EXPECT_NOT_HELD(m);
    });
    EXPECT_FALSE(other_got_it);
    EXPECT_HELD(m);  // a failed try_lock elsewhere leaves the holder alone
  }
  EXPECT_NOT_HELD(m);
  OnOtherThread([&] {
    std::unique_lock<CheckedMutex> lock(m, std::try_to_lock);
    ASSERT_TRUE(lock.owns_lock());
    EXPECT_HELD(m);
    lock.unlock();
    EXPECT_NOT_HELD(m);
  });
  EXPECT_NOT_HELD(m);
}

TEST(CheckedRecursiveMutex, CountsTheDepthAndStaysHeldUntilTheLastUnlock) {
  SKIP_UNLESS_CHECKED();
#ifdef ORVIK_CHECKED_LOCKS
  CheckedRecursiveMutex m;
  EXPECT_EQ(m.DepthHeldByCurrentThread(), 0);
  m.lock();
  m.lock();
  ASSERT_TRUE(m.try_lock());
  EXPECT_EQ(m.DepthHeldByCurrentThread(), 3);
  int other_depth = -1;
  bool other_got_it = true;
  OnOtherThread([&] {
    other_depth = m.DepthHeldByCurrentThread();
    other_got_it = m.try_lock();
  });
  EXPECT_EQ(other_depth, 0);
  EXPECT_FALSE(other_got_it);
  m.unlock();
  m.unlock();
  EXPECT_TRUE(m.HeldByCurrentThread());
  EXPECT_EQ(m.DepthHeldByCurrentThread(), 1);
  m.unlock();
  EXPECT_FALSE(m.HeldByCurrentThread());
  EXPECT_EQ(m.DepthHeldByCurrentThread(), 0);
  OnOtherThread([&] {
    std::lock_guard<CheckedRecursiveMutex> g(m);
    other_depth = m.DepthHeldByCurrentThread();
  });
  EXPECT_EQ(other_depth, 1);
#endif
}

// A waiter and a notifier over one checked mutex, for either condition variable that takes it.
template <class ConditionVariable>
class CheckedWaitTest : public testing::Test {
 protected:
  CheckedMutex m_;
  ConditionVariable cv_;
  bool ready_ = false;  // guarded by m_
};

using ConditionVariables = testing::Types<CheckedConditionVariable, std::condition_variable_any>;
TYPED_TEST_SUITE(CheckedWaitTest, ConditionVariables);

// The wait leaves the mutex to the notifier and gives it back to the waiter, with the holder
// following along: the predicate, the code after the wait and the notifier all see themselves as
// the holder.
TYPED_TEST(CheckedWaitTest, TheHolderFollowsTheMutexAcrossTheWait) {
  std::atomic<bool> waiting{false};
  std::atomic<bool> notifier_held{false};
  std::thread notifier([&] {
    while (!waiting) std::this_thread::yield();
    std::lock_guard<CheckedMutex> g(this->m_);  // only possible once the waiter has let go
#ifdef ORVIK_CHECKED_LOCKS
    notifier_held = this->m_.HeldByCurrentThread();
#else
    notifier_held = true;
#endif
    this->ready_ = true;
    this->cv_.notify_all();
  });
  {
    std::unique_lock<CheckedMutex> lock(this->m_);
    waiting = true;
    int predicate_calls = 0;
    const bool woke = this->cv_.wait_for(lock, std::chrono::seconds(30), [&] {
      ++predicate_calls;
      EXPECT_HELD(this->m_);
      return this->ready_;
    });
    EXPECT_TRUE(woke);
    EXPECT_GE(predicate_calls, 2);
    EXPECT_TRUE(lock.owns_lock());
    EXPECT_HELD(this->m_);
  }
  notifier.join();
  EXPECT_TRUE(notifier_held);
  EXPECT_NOT_HELD(this->m_);
}

TYPED_TEST(CheckedWaitTest, ATimedOutWaitReturnsWithTheMutexHeld) {
  std::unique_lock<CheckedMutex> lock(this->m_);
  EXPECT_EQ(this->cv_.wait_for(lock, std::chrono::milliseconds(5)), std::cv_status::timeout);
  EXPECT_HELD(this->m_);
  EXPECT_FALSE(this->cv_.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(5),
                                    [&] { return this->ready_; }));
  EXPECT_HELD(this->m_);
  // Unlocked after the wait, nobody holds it.
  lock.unlock();
  EXPECT_NOT_HELD(this->m_);
}

// --- death tests: a `_Locked` path reached without its lock ---------------------------------

// A counter in the style of the tree's classes: Add_Locked needs mu_, AddWith_Locked is handed the
// caller's lock.
class Counter {
 public:
  void Add_Locked() {
    ORVIK_ASSERT_HELD(mu_);
    ++value_;
  }
  void AddWith_Locked(std::unique_lock<CheckedMutex>& lock) {
    ORVIK_ASSERT_LOCK_HOLDS(lock, mu_);
    ++value_;
  }
  void AddRecursive_Locked() {
    ORVIK_ASSERT_HELD(recursive_mu_);
    ++value_;
  }
  void AddSection_Locked() {
    ORVIK_ASSERT_HELD(section_);
    ++value_;
  }

  Counter() { InitializeCriticalSection(&section_); }
  ~Counter() { DeleteCriticalSection(&section_); }

  CheckedMutex mu_;
  CheckedRecursiveMutex recursive_mu_;
  CRITICAL_SECTION section_;
  int value_ = 0;
};

class LockAssertDeathTest : public testing::Test {
 protected:
  void SetUp() override {
    SKIP_UNLESS_CHECKED();
    // The other styles fork a process that has threads; this one starts the test afresh.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

TEST(LockAssert, HoldingTheLockSatisfiesEveryAssertion) {
  Counter c;
  {
    std::unique_lock<CheckedMutex> lock(c.mu_);
    c.Add_Locked();
    c.AddWith_Locked(lock);
  }
  {
    std::lock_guard<CheckedRecursiveMutex> outer(c.recursive_mu_);
    std::lock_guard<CheckedRecursiveMutex> inner(c.recursive_mu_);
    c.AddRecursive_Locked();
  }
  EnterCriticalSection(&c.section_);
  c.AddSection_Locked();
  LeaveCriticalSection(&c.section_);
  EXPECT_EQ(c.value_, 4);
}

struct DeathCase {
  const char* name;
  std::function<void(Counter&)> call;
  const char* message;  // what the report on stderr says (a regular expression)
};

TEST_F(LockAssertDeathTest, AbortsNamingTheFunctionAndTheLock) {
  const DeathCase cases[] = {
      {"mutex not locked", [](Counter& c) { c.Add_Locked(); }, "Add_Locked.*does not hold mu_"},
      {"mutex held by another thread",
       [](Counter& c) {
         std::atomic<bool> locked{false};
         std::thread holder([&] {
           c.mu_.lock();
           locked = true;
           for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));  // the process dies first
         });
         holder.detach();
         while (!locked) std::this_thread::yield();
         c.Add_Locked();
       },
       "Add_Locked.*does not hold mu_"},
      {"recursive mutex left as often as entered",
       [](Counter& c) {
         c.recursive_mu_.lock();
         c.recursive_mu_.lock();
         c.recursive_mu_.unlock();
         c.recursive_mu_.unlock();
         c.AddRecursive_Locked();
       },
       "AddRecursive_Locked.*does not hold recursive_mu_"},
      {"critical section not entered", [](Counter& c) { c.AddSection_Locked(); },
       "AddSection_Locked.*does not hold section_"},
      {"unique_lock released before the call",
       [](Counter& c) {
         std::unique_lock<CheckedMutex> lock(c.mu_);
         lock.unlock();
         c.AddWith_Locked(lock);
       },
       "AddWith_Locked.*lock does not hold mu_"},
      {"unique_lock of another mutex",
       [](Counter& c) {
         CheckedMutex other;
         std::unique_lock<CheckedMutex> lock(other);
         c.AddWith_Locked(lock);
       },
       "AddWith_Locked.*lock does not hold mu_"},
      {"unlocking a mutex the thread does not hold", [](Counter& c) { c.mu_.unlock(); },
       "CheckedMutex: the calling thread unlocks a mutex it does not hold"},
      {"locking a mutex the thread already holds",
       [](Counter& c) {
         c.mu_.lock();
         c.mu_.lock();  // would deadlock unchecked
       },
       "CheckedMutex: the calling thread locks a mutex it already holds"},
  };
  for (const DeathCase& dc : cases) {
    SCOPED_TRACE(dc.name);
    Counter c;
    EXPECT_DEATH(dc.call(c), dc.message);
  }
}

}  // namespace
