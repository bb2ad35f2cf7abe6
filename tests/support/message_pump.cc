/*
 * Runs a hidden message-only window on its own thread and keeps a copy of each queued message
 * whose identifier is watched. The constructor starts the thread and blocks until Run has
 * published the window handle and thread id under lock_. After that the loop appends to seen_
 * while Count, Messages and WaitForCount read it under the same lock. The destructor posts WM_QUIT
 * to end the loop, then joins.
 */
#include "orvik/test/message_pump.h"

#include <atomic>
#include <string>

#include "orvik/platform/win32/threads.h"

namespace orvik::test {
namespace {

LRESULT PumpWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return DefWindowProcW(hwnd, msg, wp, lp);
}

std::wstring ClassName() {
  // The process id and the counter keep class names distinct, so several pumps can be alive at
  // once.
  static std::atomic<int> n{0};
  return L"OrvikTestPump" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(n++);
}

}  // namespace

MessagePump::MessagePump(UINT watched_message) : watched_(watched_message) {
  thread_ = std::thread(&MessagePump::Run, this);
  std::unique_lock<std::mutex> g(lock_);
  cv_.wait(g, [this] { return started_; });
}

MessagePump::~MessagePump() {
  if (thread_id_) PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
  if (thread_.joinable()) thread_.join();
}

void MessagePump::Run() {
  std::wstring cls = ClassName();
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = PumpWindowProc;
  wc.lpszClassName = cls.c_str();
  HWND hwnd = nullptr;
  if (RegisterClassExW(&wc)) {
    hwnd = CreateWindowExW(0, cls.c_str(), L"pump", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  }
  {
    std::lock_guard<std::mutex> g(lock_);
    hwnd_ = hwnd;
    thread_id_ = GetCurrentThreadId();
    started_ = true;
  }
  cv_.notify_all();
  MSG msg;
  // WM_QUIT makes GetMessageW return 0 and an error makes it return -1; either ends the loop.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == watched_) {
      std::lock_guard<std::mutex> g(lock_);
      seen_.push_back(msg);
      cv_.notify_all();
      continue;
    }
    // Watched messages never get here, so the window procedure sees only the other queued ones.
    DispatchMessageW(&msg);
  }
  if (hwnd) DestroyWindow(hwnd);
  UnregisterClassW(cls.c_str(), nullptr);
}

int MessagePump::Count() {
  std::lock_guard<std::mutex> g(lock_);
  return static_cast<int>(seen_.size());
}

std::vector<MSG> MessagePump::Messages() {
  std::lock_guard<std::mutex> g(lock_);
  return seen_;
}

bool MessagePump::WaitForCount(int count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> g(lock_);
  return cv_.wait_for(g, timeout, [&] { return static_cast<int>(seen_.size()) >= count; });
}

}  // namespace orvik::test
