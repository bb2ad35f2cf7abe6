// The cookie a callback receives stays valid and unchanged until the callback returns, and each
// event carries the cookie of the open whose graph it came from. A playlist host in thread mode
// does what breaks it: its completion callback (on the event thread) wakes the host's thread,
// which opens the next file at once and so replaces the player's cookie while the callback still
// runs and reads its own.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cwchar>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orvik/test/watchdog.h"
#include "stress_util.h"

namespace orvik::test {
namespace {

using namespace std::chrono_literals;

// On completion (inside the callback, on the event thread): notes the cookie, wakes the host,
// waits a little while the host opens the next file, and reads the cookie again.
class PlaylistHost {
 public:
  explicit PlaylistHost(RecordingCallback* callback) : callback_(callback) {
    callback->SetHook([this](LONG event, LONG) {
      if (event != DSPE_COMPLETE) return;
      // The record just made is this call's; its cookie is the string the player handed in.
      const BSTR cookie = callback_->Events().back().cookie;
      const std::wstring seen = Text(cookie);
      {
        std::lock_guard<std::mutex> g(lock_);
        completions_.push_back(seen);
      }
      cv_.notify_all();
      std::this_thread::sleep_for(20ms);
      const bool same = Text(cookie) == seen;
      std::lock_guard<std::mutex> g(lock_);
      if (!same) ++changed_;
    });
  }

  bool WaitForCompletions(size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> g(lock_);
    return cv_.wait_for(g, timeout, [&] { return completions_.size() >= n; });
  }
  std::vector<std::wstring> Completions() {
    std::lock_guard<std::mutex> g(lock_);
    return completions_;
  }
  int Changed() {
    std::lock_guard<std::mutex> g(lock_);
    return changed_;
  }

 private:
  static std::wstring Text(BSTR b) { return b ? std::wstring(b, SysStringLen(b)) : L""; }

  RecordingCallback* callback_;
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<std::wstring> completions_;
  int changed_ = 0;
};

TEST(StressCookie, NextFileOpenedWhileTheCompletionCallbackRuns) {
  Watchdog dog{60s, "StressCookie"};
  setenv("ORVIK_AUDIO_OUTPUT", "null", 1);
  const std::string path = WriteWaveTone("cookie_track.wav", 0.1);
  StressSession s(/*capture=*/true);  // no IBasicAudio: thread mode, events on the event thread
  PlaylistHost host(&s.callback);

  constexpr int kTracks = 12;
  for (int i = 0; i < kTracks; ++i) {
    const std::wstring cookie = L"track " + std::to_wstring(i);
    s.NewRenderer();
    ComPtr<MediaBag> dest = MediaBag::Create();
    ASSERT_EQ(s.p.player->OpenDsPlayer(IID_IQuenCsMedia, SourceBag(Wide(path), cookie.c_str()).get(), IID_IQuenCsMedia,
                                       dest.get(), 0),
              S_OK)
        << i;
    ASSERT_EQ(s.p.control->Play(), S_OK) << i;
    ASSERT_TRUE(host.WaitForCompletions(static_cast<size_t>(i) + 1, 10s)) << "no completion for track " << i;
  }
  // The last callback finishes its second read.
  s.p.control->Stop();
  std::this_thread::sleep_for(50ms);

  const auto completions = host.Completions();
  ASSERT_EQ(completions.size(), static_cast<size_t>(kTracks));
  for (int i = 0; i < kTracks; ++i) {
    EXPECT_EQ(completions[static_cast<size_t>(i)], L"track " + std::to_wstring(i)) << "completion " << i;
  }
  EXPECT_EQ(host.Changed(), 0) << "a cookie changed under a running callback";
}

}  // namespace
}  // namespace orvik::test
