/*
 * Keeps one slot per worker with the call it is in and when it entered, and polls the slots from a
 * monitor thread. Enter and Leave only store atomics, so workers never wait for the monitor. When
 * a call has exceeded the limit, Monitor prints the report, has gdb dump the stacks and aborts.
 * lock_ and cv_ serve only to stop the monitor, which the destructor does before it joins.
 */
#include "orvik/test/progress_watchdog.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace orvik::test {
namespace {

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Prints every thread's stack of this process through gdb in a child process. The child needs
// the right to trace its parent, which Yama's default scope only gives when the parent allows it.
void PrintAllStacks() {
  if (access("/usr/bin/gdb", X_OK) != 0) {
    std::fprintf(stderr, "watchdog: gdb is not installed; no stacks\n");
    return;
  }
  prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
  const std::string pid = std::to_string(getpid());
  const pid_t child = fork();
  if (child == 0) {
    // gdb writes its stacks to standard output; this sends them to the stream that carries the
    // report.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    execl("/usr/bin/gdb", "gdb", "-p", pid.c_str(), "-batch", "-nx", "-ex", "set pagination off", "-ex",
          "thread apply all bt 40", static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit skips the exit handlers and stdio buffers copied from the
    // parent.
    _exit(127);
  }
  if (child > 0) {
    int status = 0;
    waitpid(child, &status, 0);
  }
}

}  // namespace

ProgressWatchdog::ProgressWatchdog(std::chrono::milliseconds limit, std::string what, int slots)
    : limit_(limit), what_(std::move(what)) {
  for (int i = 0; i < slots; ++i) {
    // Slots are held by pointer because their atomics cannot be moved when the vector grows.
    slots_.push_back(std::make_unique<Slot>());
    slots_.back()->name = "slot " + std::to_string(i);
  }
  // Started last: Monitor walks slots_ without a lock on the vector, so it must be full by now.
  thread_ = std::thread([this] { Monitor(); });
}

ProgressWatchdog::~ProgressWatchdog() {
  {
    std::lock_guard<std::mutex> g(lock_);
    done_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void ProgressWatchdog::Name(int slot, std::string name) {
  slots_.at(slot)->name = std::move(name);
}

void ProgressWatchdog::Enter(int slot, const char* call) {
  Slot& s = *slots_.at(slot);
  // The time goes in before the call. In the other order the monitor could pair a new call with
  // the time of an earlier one and abort a worker that had merely been idle.
  s.since_ms.store(NowMs());
  s.call.store(call);
}

void ProgressWatchdog::Leave(int slot) {
  // since_ms keeps its old value, which does not count while the call is null.
  slots_.at(slot)->call.store(nullptr);
}

void ProgressWatchdog::Monitor() {
  std::unique_lock<std::mutex> g(lock_);
  // Wakes every 200 ms to poll, or at once when done_ is set. With a limit of 1000 ms, a stuck
  // call is thus normally caught between 1000 and about 1200 ms after it began.
  while (!cv_.wait_for(g, std::chrono::milliseconds(200), [this] { return done_; })) {
    const long long now = NowMs();
    for (size_t i = 0; i < slots_.size(); ++i) {
      const char* call = slots_[i]->call.load();
      const long long since = slots_[i]->since_ms.load();
      if (call && now - since > limit_.count()) {
        Report(static_cast<int>(i), now);
        std::abort();
      }
    }
  }
}

void ProgressWatchdog::Report(int stuck_slot, long long now_ms) {
  const Slot& stuck = *slots_[stuck_slot];
  std::fprintf(stderr, "watchdog: %s: %s has been inside %s for %lld ms\n", what_.c_str(), stuck.name.c_str(),
               stuck.call.load() ? stuck.call.load() : "?", now_ms - stuck.since_ms.load());
  for (const auto& s : slots_) {
    const char* call = s->call.load();
    if (call) {
      std::fprintf(stderr, "  %s: in %s for %lld ms\n", s->name.c_str(), call, now_ms - s->since_ms.load());
    } else {
      std::fprintf(stderr, "  %s: between calls\n", s->name.c_str());
    }
  }
  std::fflush(stderr);
  PrintAllStacks();
  std::fflush(stderr);
}

}  // namespace orvik::test
