// Threads, events and the waits on them. All waitable state is guarded by one mutex, g_wait_mu;
// each waiting thread registers its own condition variable with the objects it waits on, and a
// signal wakes exactly those waiters. Nothing is called out while g_wait_mu is held.
#include "orvik/platform/win32/threads.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "handle_table.h"
#include "orvik/platform/win32/checked_mutex.h"
#include "orvik/platform/win32/errors.h"

namespace orvik::platform::internal {
namespace {

// constinit makes the mutex ready before any dynamic initialiser runs. The window queues call
// SetEvent with their own mutex held, so code under g_wait_mu must not take that one.
constinit CheckedMutex g_wait_mu;

// Lives on the stack of WaitOn, while the objects keep plain pointers to it. It must be taken off
// each of their lists before WaitOn returns.
struct Waiter {
  CheckedConditionVariable cv;
};

class WaitableObject : public KernelObject {
 public:
  using KernelObject::KernelObject;

  virtual bool IsSignaled_Locked() const = 0;
  // Called when a wait is satisfied by this object: an auto-reset event resets itself.
  virtual void Consume_Locked() { ORVIK_ASSERT_HELD(g_wait_mu); }

  void AddWaiter_Locked(Waiter* w) {
    ORVIK_ASSERT_HELD(g_wait_mu);
    waiters_.push_back(w);
  }
  void RemoveWaiter_Locked(Waiter* w) {
    ORVIK_ASSERT_HELD(g_wait_mu);
    // Removes every copy of the pointer. An object listed twice in a wait for any has the waiter
    // twice; the first call clears both and the second finds nothing.
    waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), w), waiters_.end());
  }

 protected:
  void WakeWaiters_Locked() {
    ORVIK_ASSERT_HELD(g_wait_mu);
    // One thread sleeps on each cv, so notify_one is enough. All waiters wake even for an
    // auto-reset event: the first to get the lock consumes the signal, and the others find it gone
    // and sleep again.
    for (Waiter* w : waiters_) w->cv.notify_one();
  }

 private:
  std::vector<Waiter*> waiters_;
};

class EventObject : public WaitableObject {
 public:
  EventObject(bool manual_reset, bool signaled)
      : WaitableObject(HandleKind::kEvent), manual_reset_(manual_reset), signaled_(signaled) {}

  bool IsSignaled_Locked() const override {
    ORVIK_ASSERT_HELD(g_wait_mu);
    return signaled_;
  }
  void Consume_Locked() override {
    ORVIK_ASSERT_HELD(g_wait_mu);
    // A manual-reset event stays signaled for later waits until ResetEvent. A thread object keeps
    // the empty base version, so a finished thread satisfies every later wait.
    if (!manual_reset_) signaled_ = false;
  }
  void Set_Locked() {
    ORVIK_ASSERT_HELD(g_wait_mu);
    // Signals are not counted: two calls before a wait release just one wait on an auto-reset
    // event.
    signaled_ = true;
    WakeWaiters_Locked();
  }
  void Reset_Locked() {
    ORVIK_ASSERT_HELD(g_wait_mu);
    // A waiter that was woken but has not yet got the lock will find the event unsignaled and go
    // on waiting.
    signaled_ = false;
  }

 private:
  const bool manual_reset_;
  bool signaled_;
};

// The thread keeps a reference to its own object, so closing the handle early only detaches it.
class ThreadObject : public WaitableObject {
 public:
  ThreadObject(ThreadStartProc start, void* arg, bool suspended)
      : WaitableObject(HandleKind::kThread), start_(start), arg_(arg), suspend_count_(suspended ? 1 : 0) {}

  bool IsSignaled_Locked() const override {
    ORVIK_ASSERT_HELD(g_wait_mu);
    return finished_;
  }

  static void* Main(void* raw) {
    auto* holder = static_cast<std::shared_ptr<ThreadObject>*>(raw);
    // Takes over the reference that _beginthreadex put on the heap. It keeps the object alive
    // until this function returns, even with no handle open.
    std::shared_ptr<ThreadObject> self = std::move(*holder);
    delete holder;
    {
      std::unique_lock<CheckedMutex> lock(g_wait_mu);
      // The id is published before the suspension gate, so the creator gets its answer even when
      // the thread starts suspended.
      self->tid_ = GetCurrentThreadId();
      self->started_ = true;
      self->gate_.notify_all();
      // gate_ serves two conditions, the creator waiting for started_ and this thread waiting for
      // the count to reach 0. Both sides therefore use a predicate and notify_all.
      self->gate_.wait(lock, [&] { return self->suspend_count_ == 0; });
    }
    // Runs without g_wait_mu, so the start procedure can itself wait, set events and create
    // threads.
    unsigned code = self->start_(self->arg_);
    std::lock_guard<CheckedMutex> lock(g_wait_mu);
    // Stored under the same lock as finished_, so whoever sees the thread finished also reads its
    // final code.
    self->exit_code_ = code;
    self->finished_ = true;
    self->WakeWaiters_Locked();
    return nullptr;
  }

  // Waits until the new thread has published its id.
  DWORD WaitStarted() {
    std::unique_lock<CheckedMutex> lock(g_wait_mu);
    gate_.wait(lock, [&] { return started_; });
    return tid_;
  }

  DWORD Resume() {
    std::lock_guard<CheckedMutex> lock(g_wait_mu);
    // The count before the call is returned: 1 for a thread created suspended, which this call
    // lets go, and 0 for one already running, where nothing changes.
    DWORD previous = suspend_count_;
    if (suspend_count_ > 0 && --suspend_count_ == 0) gate_.notify_all();
    return previous;
  }

  DWORD ExitCode() {
    std::lock_guard<CheckedMutex> lock(g_wait_mu);
    // A thread that itself returns STILL_ACTIVE looks the same as a running one here; a wait on
    // its handle tells them apart.
    return finished_ ? exit_code_ : STILL_ACTIVE;
  }

 private:
  const ThreadStartProc start_;
  void* const arg_;
  // Guarded by g_wait_mu.
  CheckedConditionVariable gate_;
  DWORD suspend_count_;
  bool started_ = false;
  bool finished_ = false;
  DWORD tid_ = 0;
  DWORD exit_code_ = STILL_ACTIVE;
};

// Events created with a name: the same name gives the same event while any handle to it is open.
std::mutex g_names_mu;
// Call with g_names_mu held. The map is not destroyed at exit, so it stays usable during static
// destruction. Its weak pointers do not keep an event alive.
std::map<std::wstring, std::weak_ptr<EventObject>>& EventNames() {
  static auto* names = new std::map<std::wstring, std::weak_ptr<EventObject>>();
  return *names;
}

std::shared_ptr<WaitableObject> WaitableFromHandle(HANDLE h) {
  std::shared_ptr<KernelObject> object = LookupHandle(h);
  // The kinds admitted here must be exactly those whose classes derive from WaitableObject,
  // because the cast below is unchecked.
  if (!object || (object->kind() != HandleKind::kThread && object->kind() != HandleKind::kEvent)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return std::static_pointer_cast<WaitableObject>(object);
}

// Loops under g_wait_mu: test the objects, and if they do not satisfy the wait, register once and
// sleep. Each wakeup is only a reason to test again, so spurious or lost races do no harm. The
// shared pointers keep the objects alive even if their handles are closed meanwhile.
DWORD WaitOn(const std::vector<std::shared_ptr<WaitableObject>>& objects, bool wait_all, DWORD ms) {
  using Clock = std::chrono::steady_clock;
  // Fixed once, so repeated wakeups do not lengthen the wait. It is not used when ms is INFINITE.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
  Waiter waiter;
  bool registered = false;
  bool timed_out = false;
  DWORD result = WAIT_TIMEOUT;

  std::unique_lock<CheckedMutex> lock(g_wait_mu);
  for (;;) {
    if (wait_all) {
      bool all = std::all_of(objects.begin(), objects.end(), [](auto& o) { return o->IsSignaled_Locked(); });
      if (all) {
        // Nothing is consumed until all objects are signaled at the same moment, so a wait for all
        // that times out leaves its auto-reset events untouched.
        for (auto& o : objects) o->Consume_Locked();
        result = WAIT_OBJECT_0;
        break;
      }
    } else {
      auto it = std::find_if(objects.begin(), objects.end(), [](auto& o) { return o->IsSignaled_Locked(); });
      if (it != objects.end()) {
        (*it)->Consume_Locked();
        // The lowest signaled index wins and only that object is consumed: with objects 1 and 2
        // signaled the result is WAIT_OBJECT_0 + 1 and object 2 stays signaled.
        result = WAIT_OBJECT_0 + static_cast<DWORD>(it - objects.begin());
        break;
      }
    }
    // Comes after the test, so a zero timeout still takes a signal that is already there.
    if (timed_out || ms == 0) break;
    if (!registered) {
      // The lock has been held since the test above, so no signal can slip in between the test and
      // the registration.
      for (auto& o : objects) o->AddWaiter_Locked(&waiter);
      registered = true;
    }
    if (ms == INFINITE) {
      waiter.cv.wait(lock);
    } else if (waiter.cv.wait_until(lock, deadline) == std::cv_status::timeout) {
      timed_out = true;  // one last look before answering WAIT_TIMEOUT
    }
  }
  if (registered) {
    for (auto& o : objects) o->RemoveWaiter_Locked(&waiter);
  }
  return result;
}

}  // namespace
}  // namespace orvik::platform::internal

using namespace orvik::platform;            // NOLINT: the C entry points below use the helpers
using namespace orvik::platform::internal;  // NOLINT

ORVIK_API uintptr_t _beginthreadex(void* security, unsigned stack_size, ThreadStartProc start_address, void* arglist,
                                   unsigned initflag, unsigned* thrdaddr) {
  if (start_address == nullptr || (initflag & ~CREATE_SUSPENDED) != 0) {
    errno = EINVAL;
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto thread = std::make_shared<ThreadObject>(start_address, arglist, (initflag & CREATE_SUSPENDED) != 0);

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Nobody joins the native thread; its end is reported through the thread object instead.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stack_size != 0) {
    size_t size = std::max<size_t>(stack_size, PTHREAD_STACK_MIN);
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with 4096-byte pages, 20000 becomes 20480.
    size = (size + page - 1) / page * page;
    pthread_attr_setstacksize(&attr, size);
  }
  auto* holder = new std::shared_ptr<ThreadObject>(thread);
  pthread_t native;
  int rc = pthread_create(&native, &attr, &ThreadObject::Main, holder);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // Main did not run, so the heap reference is still owned here.
    delete holder;
    errno = rc;
    SetLastError(rc == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : Win32ErrorFromErrno(rc));
    return 0;
  }
  // Returns once Main has published the id. Unless it was created suspended, the start procedure
  // may be running, or even done, before thrdaddr is written.
  DWORD tid = thread->WaitStarted();
  if (thrdaddr) *thrdaddr = tid;
  return reinterpret_cast<uintptr_t>(RegisterHandle(std::move(thread)));
}

ORVIK_API DWORD ResumeThread(HANDLE hThread) {
  auto thread = LookupHandleAs<ThreadObject>(hThread, HandleKind::kThread);
  // The failure value cannot be 0, which is the valid answer for a thread that was not suspended.
  if (!thread) return static_cast<DWORD>(-1);
  return thread->Resume();
}

ORVIK_API BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  auto thread = LookupHandleAs<ThreadObject>(hThread, HandleKind::kThread);
  if (!thread) return FALSE;
  if (lpExitCode == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpExitCode = thread->ExitCode();
  return TRUE;
}

ORVIK_API DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  auto object = WaitableFromHandle(hHandle);
  if (!object) return WAIT_FAILED;
  return WaitOn({object}, false, dwMilliseconds);
}

ORVIK_API DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
  if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || lpHandles == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<WaitableObject>> objects;
  objects.reserve(nCount);
  for (DWORD i = 0; i < nCount; ++i) {
    auto object = WaitableFromHandle(lpHandles[i]);
    if (!object) return WAIT_FAILED;
    // Compares the objects, not the handle values, so two handles to one event count as the same.
    // A wait for any accepts duplicates.
    if (bWaitAll && std::find(objects.begin(), objects.end(), object) != objects.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);  // the same object twice in a wait for all
      return WAIT_FAILED;
    }
    objects.push_back(std::move(object));
  }
  return WaitOn(objects, bWaitAll != FALSE, dwMilliseconds);
}

ORVIK_API DWORD GetCurrentThreadId(void) {
  // Asked from the kernel once per thread and then cached. Kernel thread ids are positive, which
  // lets the critical sections use 0 for a free owner.
  thread_local DWORD tid = static_cast<DWORD>(::syscall(SYS_gettid));
  return tid;
}

ORVIK_API DWORD GetCurrentProcessId(void) {
  return static_cast<DWORD>(::getpid());
}

ORVIK_API HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                              LPCWSTR lpName) {
  if (lpName == nullptr || *lpName == L'\0') {
    // Clears any older error, so a caller that checks for ERROR_ALREADY_EXISTS after success is
    // not misled.
    SetLastError(NO_ERROR);
    return RegisterHandle(std::make_shared<EventObject>(bManualReset != FALSE, bInitialState != FALSE));
  }
  // Held from the lookup to the insertion, so two threads creating the same name at once end up
  // with one event.
  std::lock_guard<std::mutex> lock(g_names_mu);
  auto& names = EventNames();
  std::wstring name(lpName);
  // operator[] adds an empty entry for an unknown name. It counts as expired, so the sweep below
  // drops it before the new event is stored.
  if (auto existing = names[name].lock()) {
    SetLastError(ERROR_ALREADY_EXISTS);  // as on Windows, the existing event keeps its settings
    return RegisterHandle(std::move(existing));
  }
  // Forget names whose events are gone, so the map does not grow without bound.
  for (auto it = names.begin(); it != names.end();) it = it->second.expired() ? names.erase(it) : std::next(it);
  auto event = std::make_shared<EventObject>(bManualReset != FALSE, bInitialState != FALSE);
  names[name] = event;
  SetLastError(NO_ERROR);
  return RegisterHandle(std::move(event));
}

ORVIK_API BOOL SetEvent(HANDLE hEvent) {
  auto event = LookupHandleAs<EventObject>(hEvent, HandleKind::kEvent);
  if (!event) return FALSE;
  std::lock_guard<CheckedMutex> lock(g_wait_mu);
  event->Set_Locked();
  return TRUE;
}

ORVIK_API BOOL ResetEvent(HANDLE hEvent) {
  auto event = LookupHandleAs<EventObject>(hEvent, HandleKind::kEvent);
  if (!event) return FALSE;
  std::lock_guard<CheckedMutex> lock(g_wait_mu);
  event->Reset_Locked();
  return TRUE;
}
