// Critical sections, interlocked operations, sleeping and the clocks.
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <new>

#include "orvik/platform/win32/errors.h"
#include "orvik/platform/win32/threads.h"

namespace {

// What lives in a CRITICAL_SECTION record. The holder is kept always, as the platform's record
// does: the record is shared by code built with and without the lock checks.
struct CriticalSectionState {
  pthread_mutex_t mutex;
  std::atomic<DWORD> owner;  // thread id of the holder, 0 when free; written by the holder only
  LONG depth;                // touched only by the holder
};

// The state is built inside the caller's own record and nothing is allocated, so a field added to
// the state that outgrows the record stops the build here.
static_assert(sizeof(CriticalSectionState) <= sizeof(CRITICAL_SECTION::opaque), "the state must fit the record");
static_assert(alignof(CriticalSectionState) <= alignof(CRITICAL_SECTION), "the record must be aligned for the state");

// The launder is needed because the state was created by placement new over the raw bytes of the
// record. The result is usable only between InitializeCriticalSection and DeleteCriticalSection.
CriticalSectionState* StateOf(LPCRITICAL_SECTION cs) {
  return std::launder(reinterpret_cast<CriticalSectionState*>(cs->opaque));
}

const CriticalSectionState* StateOf(const CRITICAL_SECTION* cs) {
  return std::launder(reinterpret_cast<const CriticalSectionState*>(cs->opaque));
}

// Relaxed order is enough: a thread's own id gets into owner only through that thread's own store,
// so a value written by another thread, however stale, compares unequal.
bool HeldByCaller(const CriticalSectionState* state) {
  return state->owner.load(std::memory_order_relaxed) == GetCurrentThreadId();
}

// Call with the mutex held, since depth is a plain field. Only the step from 0 to 1 stores the
// owner; a nested entry just counts. After two entries depth is 2, and the second leave is the one
// that clears the owner.
void Entered(CriticalSectionState* state) {
  if (state->depth++ == 0) state->owner.store(GetCurrentThreadId(), std::memory_order_relaxed);
}

ULONGLONG MonotonicNanoseconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The seconds are widened before the multiplication so that it is done in 64 bits: 2 s and 5 ns
  // give 2000000005.
  return static_cast<ULONGLONG>(ts.tv_sec) * 1000000000ull + static_cast<ULONGLONG>(ts.tv_nsec);
}

}  // namespace

ORVIK_API void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  if (lpCriticalSection == nullptr) return;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // Recursive, so the holder can enter again without blocking on itself; each entry then needs its
  // own leave.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  auto* state = new (lpCriticalSection->opaque) CriticalSectionState;
  pthread_mutex_init(&state->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  state->owner.store(0, std::memory_order_relaxed);
  // The new-expression above has no initialiser, so depth holds no defined value until this store.
  state->depth = 0;
}

ORVIK_API BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount) {
  if (lpCriticalSection == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  InitializeCriticalSection(lpCriticalSection);  // the spin count is only a tuning hint
  return TRUE;
}

ORVIK_API void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  if (lpCriticalSection == nullptr) return;
  CriticalSectionState* state = StateOf(lpCriticalSection);
  pthread_mutex_lock(&state->mutex);
  Entered(state);
}

ORVIK_API BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  if (lpCriticalSection == nullptr) return FALSE;
  CriticalSectionState* state = StateOf(lpCriticalSection);
  // For the thread that already holds the section the recursive trylock succeeds, so a nested try
  // returns TRUE and must be paired with a leave too.
  if (pthread_mutex_trylock(&state->mutex) != 0) return FALSE;
  Entered(state);
  return TRUE;
}

ORVIK_API void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  if (lpCriticalSection == nullptr) return;
  CriticalSectionState* state = StateOf(lpCriticalSection);
  // A thread that does not hold the section changes nothing (the recursive mutex refuses it too).
  if (!HeldByCaller(state)) return;
  // The owner is cleared before the unlock. Once the mutex is free another thread may store its id
  // at once, and a late 0 would wipe it out.
  if (--state->depth == 0) state->owner.store(0, std::memory_order_relaxed);
  pthread_mutex_unlock(&state->mutex);
}

// The section must be free and nobody may be waiting for it, as destroying a locked pthread mutex
// is undefined. The record can be used again after a new InitializeCriticalSection.
ORVIK_API void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  if (lpCriticalSection == nullptr) return;
  CriticalSectionState* state = StateOf(lpCriticalSection);
  pthread_mutex_destroy(&state->mutex);
  state->~CriticalSectionState();
}

namespace orvik::platform {
bool CriticalSectionHeldByCurrentThread(const CRITICAL_SECTION* cs) {
  return cs != nullptr && HeldByCaller(StateOf(cs));
}
}  // namespace orvik::platform

// The interlocked family: sequentially consistent, and wrapping on overflow as the platform's do.
ORVIK_API LONG InterlockedIncrement(LONG volatile* Addend) {
  // Gives the new value, unlike the exchange functions below, which give the old one.
  return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}

ORVIK_API LONG InterlockedDecrement(LONG volatile* Addend) {
  return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}

ORVIK_API LONG InterlockedExchange(LONG volatile* Target, LONG Value) {
  return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}

ORVIK_API LONG InterlockedExchangeAdd(LONG volatile* Addend, LONG Value) {
  // Gives the value before the addition: adding 3 to 5 leaves 8 and returns 5.
  return __atomic_fetch_add(Addend, Value, __ATOMIC_SEQ_CST);
}

ORVIK_API LONG InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange, LONG Comparand) {
  // On a mismatch the builtin writes the value it found into Comparand. With Comparand 7 and
  // Exchange 9, a target of 7 becomes 9 and 7 is returned; a target of 4 stays and 4 is returned.
  // The false asks for the strong form, which does not fail spuriously, so a result equal to the
  // comparand means the swap took place.
  __atomic_compare_exchange_n(Destination, &Comparand, Exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return Comparand;  // holds the value found, whether or not it was replaced
}

ORVIK_API LONGLONG InterlockedExchange64(LONGLONG volatile* Target, LONGLONG Value) {
  return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}

ORVIK_API LONGLONG InterlockedCompareExchange64(LONGLONG volatile* Destination, LONGLONG Exchange, LONGLONG Comparand) {
  __atomic_compare_exchange_n(Destination, &Comparand, Exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return Comparand;
}

ORVIK_API void* InterlockedExchangePointer(void* volatile* Target, void* Value) {
  return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}

ORVIK_API void* InterlockedCompareExchangePointer(void* volatile* Destination, void* Exchange, void* Comparand) {
  __atomic_compare_exchange_n(Destination, &Comparand, Exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return Comparand;
}

ORVIK_API void Sleep(DWORD dwMilliseconds) {
  if (dwMilliseconds == 0) {
    sched_yield();
    return;
  }
  // INFINITE must not be taken as a number of milliseconds, which would run out. The loop goes
  // back to sleep after each hour or signal and does not return.
  if (dwMilliseconds == INFINITE) {
    for (;;) {
      struct timespec ts = {3600, 0};
      nanosleep(&ts, nullptr);
    }
  }
  struct timespec ts;
  // Split because tv_nsec must stay below one second: 2500 ms becomes 2 s and 500000000 ns.
  ts.tv_sec = dwMilliseconds / 1000;
  ts.tv_nsec = static_cast<long>(dwMilliseconds % 1000) * 1000000L;
  // A signal cuts nanosleep short and leaves the remaining time in ts, so the next round sleeps
  // only the rest.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

ORVIK_API DWORD GetTickCount(void) {
  // The cast keeps the low 32 bits, so the count wraps to 0 about every 49.7 days. Unsigned
  // subtraction of two readings still gives the right interval across one wrap.
  return static_cast<DWORD>(MonotonicNanoseconds() / 1000000ull);
}

ORVIK_API ULONGLONG GetTickCount64(void) {
  return MonotonicNanoseconds() / 1000000ull;
}

ORVIK_API BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
  if (lpPerformanceCount == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The unit must agree with QueryPerformanceFrequency: a difference of 1500000 divided by
  // 1000000000 is 1.5 ms.
  lpPerformanceCount->QuadPart = static_cast<LONGLONG>(MonotonicNanoseconds());
  return TRUE;
}

ORVIK_API BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
  if (lpFrequency == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  lpFrequency->QuadPart = 1000000000;  // the counter counts nanoseconds
  return TRUE;
}
