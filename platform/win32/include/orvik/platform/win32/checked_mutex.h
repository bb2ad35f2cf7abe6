// Mutexes that know which thread holds them, so that a method named `..._Locked` can assert that
// its caller holds the lock it needs: ORVIK_ASSERT_HELD(mutex), and ORVIK_ASSERT_LOCK_HOLDS(lock,
// mutex) for a method handed a std::unique_lock.
//
// CheckedMutex and CheckedRecursiveMutex stand in for std::mutex and std::recursive_mutex and lock
// with std::lock_guard, std::unique_lock and std::scoped_lock. CheckedConditionVariable is the
// std::condition_variable of std::unique_lock<CheckedMutex>: it waits on the wrapped std::mutex
// directly, clearing the holder before the wait releases the mutex and setting it again once the
// wait has taken it back, and it evaluates a wait's predicate with the holder set (so a predicate
// may call `_Locked` methods). std::condition_variable_any works with either mutex too, since it
// waits through lock() and unlock().
//
// With ORVIK_CHECKED_LOCKS defined (Debug builds and the sanitizer trees; the top-level
// CMakeLists.txt decides, for the whole tree at once, because the two layouts differ) each mutex
// records its holder's thread id, and the recursive one its depth, and answers
// HeldByCurrentThread(); misuse the standard leaves undefined (locking a CheckedMutex the thread
// already holds, unlocking a mutex the thread does not hold) aborts with a message. Without it
// they are the standard mutex and nothing more: no holder, no HeldByCurrentThread(), and the
// assertions compile to nothing.
//
// Thread-safe, as the mutexes they wrap. Only the holder writes the holder field, so a thread that
// compares it with its own id needs no ordering: it reads either its own last write or another
// thread's id. A CheckedMutex is constant-initialised (constinit works), like std::mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "orvik/platform/win32/threads.h"

#ifdef ORVIK_CHECKED_LOCKS
#include <pthread.h>

#include <atomic>
#endif

namespace orvik::platform {

namespace lock_check {
// Reports a lock that is not held where it must be (or misused) and aborts. `function` is the
// method that needed the lock.
[[noreturn]] inline void Fail(const char* file, int line, const char* function, const char* what) {
  std::fprintf(stderr, "%s:%d: %s: %s\n", file, line, function, what);
  std::fflush(stderr);
  std::abort();
}
// Reports a use the standard leaves undefined (unlocking a mutex the thread does not hold) and
// aborts.
[[noreturn]] inline void Misuse(const char* mutex_type, const char* what) {
  std::fprintf(stderr, "%s: the calling thread %s\n", mutex_type, what);
  std::fflush(stderr);
  std::abort();
}
}  // namespace lock_check

#ifdef ORVIK_CHECKED_LOCKS
namespace lock_check {
// The thread that holds a mutex, or none. Written by the holder only.
class Holder {
 public:
  constexpr Holder() noexcept = default;
  void Set() { owner_.store(pthread_self(), std::memory_order_relaxed); }
  void Clear() { owner_.store(0, std::memory_order_relaxed); }
  bool IsCallingThread() const { return owner_.load(std::memory_order_relaxed) == pthread_self(); }

 private:
  std::atomic<pthread_t> owner_{0};  // 0 when free
};
}  // namespace lock_check
#endif

class CheckedConditionVariable;

#ifdef ORVIK_CHECKED_LOCKS
class CheckedMutex {
 public:
  constexpr CheckedMutex() noexcept = default;
  CheckedMutex(const CheckedMutex&) = delete;
  CheckedMutex& operator=(const CheckedMutex&) = delete;

  void lock() {
    if (HeldByCurrentThread()) lock_check::Misuse("CheckedMutex", "locks a mutex it already holds");
    mutex_.lock();
    holder_.Set();
  }
  bool try_lock() {
    if (HeldByCurrentThread()) lock_check::Misuse("CheckedMutex", "tries to lock a mutex it already holds");
    if (!mutex_.try_lock()) return false;
    holder_.Set();
    return true;
  }
  void unlock() {
    if (!HeldByCurrentThread()) lock_check::Misuse("CheckedMutex", "unlocks a mutex it does not hold");
    holder_.Clear();
    mutex_.unlock();
  }
  bool HeldByCurrentThread() const { return holder_.IsCallingThread(); }

 private:
  friend class CheckedConditionVariable;
  std::mutex& native() { return mutex_; }

  lock_check::Holder holder_;
  std::mutex mutex_;
};

class CheckedRecursiveMutex {
 public:
  CheckedRecursiveMutex() = default;
  CheckedRecursiveMutex(const CheckedRecursiveMutex&) = delete;
  CheckedRecursiveMutex& operator=(const CheckedRecursiveMutex&) = delete;

  void lock() {
    mutex_.lock();
    Entered();
  }
  bool try_lock() {
    if (!mutex_.try_lock()) return false;
    Entered();
    return true;
  }
  void unlock() {
    if (!HeldByCurrentThread()) lock_check::Misuse("CheckedRecursiveMutex", "unlocks a mutex it does not hold");
    if (--depth_ == 0) holder_.Clear();
    mutex_.unlock();
  }
  bool HeldByCurrentThread() const { return holder_.IsCallingThread(); }
  // How many times the calling thread holds the mutex; 0 when it does not.
  int DepthHeldByCurrentThread() const { return HeldByCurrentThread() ? depth_ : 0; }

 private:
  void Entered() {
    if (depth_++ == 0) holder_.Set();
  }

  lock_check::Holder holder_;
  int depth_ = 0;  // touched only by the holder
  std::recursive_mutex mutex_;
};
#else
// Unchecked builds: the standard mutexes under another name.
class CheckedMutex : private std::mutex {
 public:
  constexpr CheckedMutex() noexcept = default;
  using std::mutex::lock;
  using std::mutex::try_lock;
  using std::mutex::unlock;

 private:
  friend class CheckedConditionVariable;
  std::mutex& native() { return *this; }
};

class CheckedRecursiveMutex : private std::recursive_mutex {
 public:
  using std::recursive_mutex::lock;
  using std::recursive_mutex::try_lock;
  using std::recursive_mutex::unlock;
};
static_assert(sizeof(CheckedMutex) == sizeof(std::mutex) &&
              sizeof(CheckedRecursiveMutex) == sizeof(std::recursive_mutex));
#endif

// std::condition_variable for std::unique_lock<CheckedMutex>. Every wait needs the lock held by
// the calling thread, as with the standard one.
class CheckedConditionVariable {
 public:
  using Lock = std::unique_lock<CheckedMutex>;

  CheckedConditionVariable() = default;
  CheckedConditionVariable(const CheckedConditionVariable&) = delete;
  CheckedConditionVariable& operator=(const CheckedConditionVariable&) = delete;

  void notify_one() noexcept { cv_.notify_one(); }
  void notify_all() noexcept { cv_.notify_all(); }

  void wait(Lock& lock) {
    Released released(lock);
    cv_.wait(released.native);
  }
  template <class Predicate>
  void wait(Lock& lock, Predicate pred) {
    while (!pred()) wait(lock);
  }

  template <class Clock, class Duration>
  std::cv_status wait_until(Lock& lock, const std::chrono::time_point<Clock, Duration>& deadline) {
    Released released(lock);
    return cv_.wait_until(released.native, deadline);
  }
  template <class Clock, class Duration, class Predicate>
  bool wait_until(Lock& lock, const std::chrono::time_point<Clock, Duration>& deadline, Predicate pred) {
    while (!pred()) {
      if (wait_until(lock, deadline) == std::cv_status::timeout) return pred();
    }
    return true;
  }

  template <class Rep, class Period>
  std::cv_status wait_for(Lock& lock, const std::chrono::duration<Rep, Period>& timeout) {
    Released released(lock);
    return cv_.wait_for(released.native, timeout);
  }
  template <class Rep, class Period, class Predicate>
  bool wait_for(Lock& lock, const std::chrono::duration<Rep, Period>& timeout, Predicate pred) {
    return wait_until(lock, std::chrono::steady_clock::now() + timeout, std::move(pred));
  }

 private:
  // For the length of one wait: the wrapped std::mutex in a lock of its own, with the holder
  // cleared; the destructor hands the mutex back to the caller's lock and sets the holder again.
  struct Released {
    explicit Released(Lock& lock) : mutex(*Checked(lock)), native(mutex.native(), std::adopt_lock) {
#ifdef ORVIK_CHECKED_LOCKS
      mutex.holder_.Clear();
#endif
    }
    ~Released() {
      native.release();
#ifdef ORVIK_CHECKED_LOCKS
      mutex.holder_.Set();
#endif
    }
    Released(const Released&) = delete;
    Released& operator=(const Released&) = delete;

    CheckedMutex& mutex;
    std::unique_lock<std::mutex> native;
  };

  static CheckedMutex* Checked(Lock& lock) {
#ifdef ORVIK_CHECKED_LOCKS
    if (!lock.owns_lock() || !lock.mutex()->HeldByCurrentThread()) {
      lock_check::Misuse("CheckedConditionVariable", "waits with a lock it does not hold");
    }
#endif
    return lock.mutex();
  }

  std::condition_variable cv_;
};

#ifdef ORVIK_CHECKED_LOCKS
namespace lock_check {
inline bool Held(const CheckedMutex& m) {
  return m.HeldByCurrentThread();
}
inline bool Held(const CheckedRecursiveMutex& m) {
  return m.HeldByCurrentThread();
}
inline bool Held(const CRITICAL_SECTION& cs) {
  return CriticalSectionHeldByCurrentThread(&cs);
}
template <class Mutex>
bool Holds(const std::unique_lock<Mutex>& lock, const Mutex& m) {
  return lock.owns_lock() && lock.mutex() == &m && Held(m);
}
}  // namespace lock_check
#endif

}  // namespace orvik::platform

#ifdef ORVIK_CHECKED_LOCKS
// Aborts, naming the file, line and function, unless the calling thread holds `m` (a
// CheckedMutex, CheckedRecursiveMutex or CRITICAL_SECTION).
#define ORVIK_ASSERT_HELD(m)                                                          \
  (::orvik::platform::lock_check::Held(m)                                             \
       ? static_cast<void>(0)                                                         \
       : ::orvik::platform::lock_check::Fail(__FILE__, __LINE__, __PRETTY_FUNCTION__, \
                                             "the calling thread does not hold " #m))
// Aborts unless `lock` (a std::unique_lock) owns `m` and the calling thread holds it.
#define ORVIK_ASSERT_LOCK_HOLDS(lock, m)                                              \
  (::orvik::platform::lock_check::Holds(lock, m)                                      \
       ? static_cast<void>(0)                                                         \
       : ::orvik::platform::lock_check::Fail(__FILE__, __LINE__, __PRETTY_FUNCTION__, \
                                             #lock " does not hold " #m " for the calling thread"))
#else
// Unchecked builds: the arguments are only named (so a wrong name still fails to build), never
// evaluated.
#define ORVIK_ASSERT_HELD(m) static_cast<void>(sizeof(&(m)))
#define ORVIK_ASSERT_LOCK_HOLDS(lock, m) static_cast<void>(sizeof(&(lock)) + sizeof(&(m)))
#endif
