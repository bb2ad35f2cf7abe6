// The player's events on their way to orvik-play's main loop. The player raises them on the thread
// that owns its hidden window (the main thread, while it pumps) or on one of its worker threads,
// through the host library's callback (orvik::host::CreateEventCallback); the main loop takes them
// in order. Any thread; mutex_ guards the queue, and nothing is called while it is held.
#pragma once

#include <deque>
#include <mutex>

#include "orvik/host.h"

namespace orvik::play {

class EventQueue {
 public:
  void Push(const orvik::host::PlayerEvent& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
  }
  // Takes the oldest event; false when there is none.
  bool Take(orvik::host::PlayerEvent* event) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (events_.empty()) return false;
    *event = std::move(events_.front());
    events_.pop_front();
    return true;
  }
  bool Empty() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_.empty();
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::deque<orvik::host::PlayerEvent> events_;  // guarded by mutex_
};

}  // namespace orvik::play
