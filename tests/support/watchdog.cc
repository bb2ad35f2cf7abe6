/*
 * Starts a thread that waits up to the limit for done_, which the destructor sets under lock_
 * before waking and joining it; if the time runs out first, the thread prints the name and aborts.
 */
#include "orvik/test/watchdog.h"

#include <cstdio>
#include <cstdlib>

namespace orvik::test {

Watchdog::Watchdog(std::chrono::milliseconds limit, std::string what) : what_(std::move(what)) {
  thread_ = std::thread([this, limit] {
    std::unique_lock<std::mutex> g(lock_);
    if (!cv_.wait_for(g, limit, [this] { return done_; })) {
      std::fprintf(stderr, "watchdog: '%s' did not finish within %lld ms\n", what_.c_str(),
                   static_cast<long long>(limit.count()));
      std::fflush(stderr);
      std::abort();
    }
  });
}

Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> g(lock_);
    done_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

}  // namespace orvik::test
