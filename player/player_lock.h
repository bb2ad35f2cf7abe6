// PlayerLock: the player's recursive lock, and PlayerLockGuard, its scoped hold.
//
// Any thread may take it. Besides the critical section it tracks which thread holds it and how
// deep, so that a thread about to wait for a worker thread can leave the lock completely for the
// wait and take it back to the same depth afterwards (ReleaseForWait / ReacquireAfterWait): a join
// must never wait on a thread that in turn waits for this lock.
#pragma once

#include <atomic>

#include "orvik/platform/win32/checked_mutex.h"
#include "orvik/platform/win32/threads.h"

namespace orvik::player {

class PlayerLock {
 public:
  PlayerLock();
  virtual ~PlayerLock();
  PlayerLock(const PlayerLock&) = delete;
  PlayerLock& operator=(const PlayerLock&) = delete;

  void Lock();
  void Unlock();

  // True when the calling thread holds the lock.
  bool HeldByCurrentThread() const;

  // Leaves the lock completely if the calling thread holds it; returns how many times it was held
  // (0 when it was not). Pass the result to ReacquireAfterWait.
  LONG ReleaseForWait();
  void ReacquireAfterWait(LONG depth);

 private:
  CRITICAL_SECTION m_cs;
  std::atomic<DWORD> m_owner{0};  // thread id of the holder, 0 when free
  LONG m_depth = 0;               // touched only by the holder
};

class PlayerLockGuard {
 public:
  explicit PlayerLockGuard(PlayerLock* lock) : m_pLock(lock) { m_pLock->Lock(); }
  virtual ~PlayerLockGuard() { m_pLock->Unlock(); }
  PlayerLockGuard(const PlayerLockGuard&) = delete;
  PlayerLockGuard& operator=(const PlayerLockGuard&) = delete;

 private:
  PlayerLock* m_pLock;
};

// Leaves a held lock completely for the scope (for a wait on another thread), then takes it back.
class PlayerLockReleaseForWait {
 public:
  explicit PlayerLockReleaseForWait(PlayerLock* lock) : m_pLock(lock), m_depth(lock->ReleaseForWait()) {}
  ~PlayerLockReleaseForWait() { m_pLock->ReacquireAfterWait(m_depth); }
  PlayerLockReleaseForWait(const PlayerLockReleaseForWait&) = delete;
  PlayerLockReleaseForWait& operator=(const PlayerLockReleaseForWait&) = delete;

 private:
  PlayerLock* m_pLock;
  LONG m_depth;
};

// Takes `outer` for the scope while the calling thread may already hold `inner`, which comes after
// it in the lock order: `inner` is left while waiting for `outer` and taken back to the same depth,
// so a thread holding `inner` never waits for `outer` while its holder waits for `inner`.
class PlayerLockOrderedGuard {
 public:
  PlayerLockOrderedGuard(PlayerLock* outer, PlayerLock* inner) : m_pOuter(outer) {
    const LONG depth = inner->ReleaseForWait();
    m_pOuter->Lock();
    inner->ReacquireAfterWait(depth);
  }
  ~PlayerLockOrderedGuard() { m_pOuter->Unlock(); }
  PlayerLockOrderedGuard(const PlayerLockOrderedGuard&) = delete;
  PlayerLockOrderedGuard& operator=(const PlayerLockOrderedGuard&) = delete;

 private:
  PlayerLock* m_pOuter;
};

}  // namespace orvik::player

#ifdef ORVIK_CHECKED_LOCKS
// Lets ORVIK_ASSERT_HELD check the player's lock, which always knows its holder.
namespace orvik::platform::lock_check {
inline bool Held(const orvik::player::PlayerLock& lock) {
  return lock.HeldByCurrentThread();
}
}  // namespace orvik::platform::lock_check
#endif
