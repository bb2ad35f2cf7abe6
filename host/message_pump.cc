// The pump a window-mode host runs on the thread that created its player: the player's hidden
// window gets graph notifications and scan timers only while that thread dispatches.
#include <algorithm>

#include "orvik/host.h"
#include "orvik/platform/window/window.h"

namespace orvik::host {
namespace {

// The longest wait between two questions to done(): what a flag set by a worker thread waits at
// most before the pump sees it.
constexpr std::chrono::milliseconds kLongestWait{10};

// Dispatches one waiting message; false when none is waiting, or when it was WM_QUIT (*quit set,
// and the quit posted again for the host's own loop).
bool DispatchOne(bool* quit) {
  MSG msg;
  if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) return false;
  if (msg.message == WM_QUIT) {
    PostQuitMessage(static_cast<int>(msg.wParam));
    *quit = true;
    return false;
  }
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
  return true;
}

}  // namespace

bool PumpMessagesUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::max(timeout, std::chrono::milliseconds(0));
  const auto is_done = [&done] { return done && done(); };
  bool quit = false;
  for (;;) {
    while (DispatchOne(&quit)) {
      if (is_done()) return true;
    }
    if (is_done()) return true;
    if (quit) return false;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    const DWORD wait = static_cast<DWORD>(std::min(left, kLongestWait).count());
    MsgWaitForMultipleObjects(0, nullptr, FALSE, std::max<DWORD>(wait, 1), QS_ALLINPUT);
  }
}

int PumpPendingMessages() {
  int count = 0;
  bool quit = false;
  while (DispatchOne(&quit)) ++count;
  return count;
}

}  // namespace orvik::host
