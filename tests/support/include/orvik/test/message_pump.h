// A thread that owns a window and pumps its message queue, recording the posted messages it sees
// with a chosen identifier, so tests can check window-mode notifications (which are delivered only
// while the owner thread pumps).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "orvik/platform/window/window.h"

namespace orvik::test {

class MessagePump {
 public:
  explicit MessagePump(UINT watched_message);
  ~MessagePump();
  MessagePump(const MessagePump&) = delete;
  MessagePump& operator=(const MessagePump&) = delete;

  HWND hwnd() const { return hwnd_; }
  bool ok() const { return hwnd_ != nullptr; }
  int Count();
  std::vector<MSG> Messages();
  // Waits until at least `count` watched messages arrived; false on timeout.
  bool WaitForCount(int count, std::chrono::milliseconds timeout);

 private:
  void Run();

  UINT watched_;
  std::thread thread_;
  DWORD thread_id_ = 0;
  HWND hwnd_ = nullptr;
  std::mutex lock_;
  std::condition_variable cv_;
  bool started_ = false;
  std::vector<MSG> seen_;
};

}  // namespace orvik::test
