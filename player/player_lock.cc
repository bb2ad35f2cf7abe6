/*
 * Wraps a recursive critical section whose holder alone updates the owner id and depth.
 */
#include "player/player_lock.h"

namespace orvik::player {

PlayerLock::PlayerLock() {
  InitializeCriticalSection(&m_cs);
}

PlayerLock::~PlayerLock() {
  DeleteCriticalSection(&m_cs);
}

void PlayerLock::Lock() {
  EnterCriticalSection(&m_cs);
  m_owner.store(GetCurrentThreadId(), std::memory_order_relaxed);
  ++m_depth;
}

void PlayerLock::Unlock() {
  // Cleared before leaving; afterwards this could erase the next holder's id.
  if (--m_depth == 0) m_owner.store(0, std::memory_order_relaxed);
  LeaveCriticalSection(&m_cs);
}

bool PlayerLock::HeldByCurrentThread() const {
  // Relaxed order suffices: only this thread ever stores its own id.
  return m_owner.load(std::memory_order_relaxed) == GetCurrentThreadId();
}

LONG PlayerLock::ReleaseForWait() {
  if (!HeldByCurrentThread()) return 0;
  // Copied because each Unlock lowers m_depth.
  LONG depth = m_depth;
  for (LONG i = 0; i < depth; ++i) Unlock();
  return depth;
}

void PlayerLock::ReacquireAfterWait(LONG depth) {
  for (LONG i = 0; i < depth; ++i) Lock();
}

}  // namespace orvik::player
