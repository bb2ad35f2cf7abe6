// Watches many threads' calls at once: each worker marks the call it enters and leaves, and a
// monitor thread aborts the process when one call has been under way for longer than the limit.
// Before aborting it prints every worker's current call and, through gdb when it is installed,
// the stack of every thread of the process, so a deadlock shows where each thread waits.
//
// Threads: Enter/Leave on the worker that owns the slot; the monitor reads the slots with atomics.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvik::test {

class ProgressWatchdog {
 public:
  ProgressWatchdog(std::chrono::milliseconds limit, std::string what, int slots);
  ~ProgressWatchdog();
  ProgressWatchdog(const ProgressWatchdog&) = delete;
  ProgressWatchdog& operator=(const ProgressWatchdog&) = delete;

  // Names a slot for the report ("host thread 3"); before the workers start.
  void Name(int slot, std::string name);
  // `call` must be a string literal (it is read by the monitor thread after the call returns).
  void Enter(int slot, const char* call);
  void Leave(int slot);

  // Marks the call in `slot` for the lifetime of the scope.
  class Scope {
   public:
    Scope(ProgressWatchdog& dog, int slot, const char* call) : dog_(dog), slot_(slot) { dog_.Enter(slot_, call); }
    ~Scope() { dog_.Leave(slot_); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    ProgressWatchdog& dog_;
    int slot_;
  };

 private:
  struct Slot {
    std::string name;
    std::atomic<const char*> call{nullptr};
    std::atomic<long long> since_ms{0};  // steady-clock milliseconds when `call` was entered
  };

  void Monitor();
  void Report(int stuck_slot, long long now_ms);

  const std::chrono::milliseconds limit_;
  const std::string what_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::mutex lock_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace orvik::test
