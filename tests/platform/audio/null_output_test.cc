#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "orvik/platform/audio/audio_output.h"

namespace orvik::audio {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr PcmFormat kFormat{48000, 2, 16, false};
constexpr int64_t kFramesPerMs = 48;
// Generous bound on any wait a test makes, so that a hang fails instead of blocking the suite.
constexpr auto kWatchdog = 5s;

std::unique_ptr<AudioOutput> OpenNull(const char* name = "null") {
  auto out = CreateAudioOutput(name, nullptr);
  EXPECT_NE(out, nullptr);
  if (out) {
    EXPECT_EQ(out->Open(kFormat), S_OK);
  }
  return out;
}

std::vector<uint8_t> Silence(int64_t frames) {
  return std::vector<uint8_t>(frames * kFormat.BytesPerFrame());
}

// Runs `fn` on another thread; the result is awaited with a watchdog by the caller.
template <typename Fn>
std::future<HRESULT> Async(Fn fn) {
  return std::async(std::launch::async, fn);
}

TEST(AudioNullOutputTest, ClockRunsInRealTimeAndStandsStillWhilePaused) {
  auto out = OpenNull();
  ASSERT_TRUE(out->IsClocked());
  const auto data = Silence(150 * kFramesPerMs);
  ASSERT_EQ(out->Write(data.data(), 150 * kFramesPerMs), S_OK);  // within the lead: no wait
  EXPECT_EQ(out->PlayedFrames(), 0) << "nothing plays before Start";

  const auto t0 = Clock::now();
  out->Start();
  std::this_thread::sleep_for(60ms);
  out->Pause();
  const auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
  const LONGLONG paused_at = out->PlayedFrames();
  EXPECT_GE(paused_at, 40 * kFramesPerMs);
  EXPECT_LE(paused_at, (elapsed_ms + 5) * kFramesPerMs);

  std::this_thread::sleep_for(40ms);
  EXPECT_EQ(out->PlayedFrames(), paused_at);

  out->Start();
  std::this_thread::sleep_for(30ms);
  EXPECT_GT(out->PlayedFrames(), paused_at + 10 * kFramesPerMs);
}

// Like a device after an underrun, the clock waits at the end of what was written and goes on
// from there when more comes: no jump over the gap.
TEST(AudioNullOutputTest, ClockStopsAtTheEndOfWhatWasWritten) {
  auto out = OpenNull();
  const auto data = Silence(20 * kFramesPerMs);
  out->Start();
  ASSERT_EQ(out->Write(data.data(), 20 * kFramesPerMs), S_OK);
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(out->PlayedFrames(), 20 * kFramesPerMs);
  ASSERT_EQ(out->Write(data.data(), 20 * kFramesPerMs), S_OK);
  EXPECT_LT(out->PlayedFrames(), 30 * kFramesPerMs);
}

// Writing far ahead of the clock blocks: the writer is paced by the device.
TEST(AudioNullOutputTest, WriteIsPacedByTheClock) {
  auto out = OpenNull();
  out->Start();
  const auto data = Silence(500 * kFramesPerMs);
  const auto t0 = Clock::now();
  ASSERT_EQ(out->Write(data.data(), 500 * kFramesPerMs), S_OK);
  const auto took = Clock::now() - t0;
  EXPECT_GE(took, 250ms);  // 500 ms of audio minus the 200 ms buffer, with slack
  EXPECT_LE(took, 2s);
  EXPECT_GE(out->PlayedFrames(), 250 * kFramesPerMs);
}

TEST(AudioNullOutputTest, DrainWaitsUntilEverythingIsPlayed) {
  auto out = OpenNull();
  const auto data = Silence(50 * kFramesPerMs);
  ASSERT_EQ(out->Write(data.data(), 50 * kFramesPerMs), S_OK);
  // Paused: Drain waits for Start, which comes from another thread.
  auto drained = Async([&] { return out->Drain(); });
  EXPECT_EQ(drained.wait_for(50ms), std::future_status::timeout);
  out->Start();
  ASSERT_EQ(drained.wait_for(kWatchdog), std::future_status::ready);
  EXPECT_EQ(drained.get(), S_OK);
  EXPECT_EQ(out->PlayedFrames(), 50 * kFramesPerMs);
}

struct InterruptCase {
  const char* name;
  bool running;
  bool drain;  // block in Drain rather than in Write
  bool close;  // interrupt with Close rather than Flush
};

class AudioNullInterruptTest : public ::testing::TestWithParam<InterruptCase> {};

// A Write blocked on a full buffer (or a Drain waiting for playback) returns S_FALSE as soon as
// another thread flushes or closes, paused or running.
TEST_P(AudioNullInterruptTest, FlushOrCloseUnblocksTheStreamingThread) {
  const InterruptCase& tc = GetParam();
  auto out = OpenNull();
  if (tc.running) out->Start();
  const auto data = Silence(2000 * kFramesPerMs);
  if (tc.drain) {
    ASSERT_EQ(out->Write(data.data(), 150 * kFramesPerMs), S_OK);
  }
  auto blocked = Async([&] { return tc.drain ? out->Drain() : out->Write(data.data(), 2000 * kFramesPerMs); });
  ASSERT_EQ(blocked.wait_for(60ms), std::future_status::timeout);
  if (tc.close) {
    out->Close();
  } else {
    out->Flush();
  }
  if (blocked.wait_for(kWatchdog) != std::future_status::ready) {
    out->Close();  // let the thread go, so the failure does not hang the suite
    FAIL() << "still blocked";
  }
  EXPECT_EQ(blocked.get(), S_FALSE);
  if (!tc.close) {
    EXPECT_LT(out->PlayedFrames(), 10 * kFramesPerMs) << "Flush resets the clock";
    // Still usable and still in the same state after a Flush.
    EXPECT_EQ(out->Write(data.data(), kFramesPerMs), S_OK);
  } else {
    EXPECT_EQ(out->Write(data.data(), kFramesPerMs), E_UNEXPECTED);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, AudioNullInterruptTest,
                         ::testing::Values(InterruptCase{"PausedWriteFlush", false, false, false},
                                           InterruptCase{"RunningWriteFlush", true, false, false},
                                           InterruptCase{"PausedWriteClose", false, false, true},
                                           InterruptCase{"PausedDrainFlush", false, true, false},
                                           InterruptCase{"RunningDrainClose", true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AudioNullOutputTest, CallsOutOfOrderFail) {
  auto out = CreateAudioOutput("null", nullptr);
  const uint8_t frame[4] = {};
  EXPECT_EQ(out->Write(frame, 1), E_UNEXPECTED);
  EXPECT_EQ(out->Drain(), E_UNEXPECTED);
  EXPECT_EQ(out->PlayedFrames(), 0);
  EXPECT_EQ(out->Open(PcmFormat{100, 2, 16, false}), E_INVALIDARG);
  ASSERT_EQ(out->Open(kFormat), S_OK);
  EXPECT_EQ(out->Open(kFormat), E_UNEXPECTED);
  EXPECT_EQ(out->Write(nullptr, 1), E_POINTER);
  out->Close();
  out->Close();
}

// The test backend for fault tests: frames up to the limit are taken, then Write fails.
TEST(AudioFailOutputTest, WriteFailsOnceTheLimitIsReached) {
  struct Case {
    const char* name;
    std::vector<int64_t> writes;
    std::vector<HRESULT> results;
  };
  const std::vector<Case> cases = {
      {"fail:0", {1}, {E_FAIL}},
      {"fail:150", {100, 100, 1}, {S_OK, E_FAIL, E_FAIL}},
      {"fail:200", {100, 100, 1}, {S_OK, S_OK, E_FAIL}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto out = OpenNull(tc.name);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->Describe(), tc.name);
    out->Start();
    const auto data = Silence(100);
    for (size_t i = 0; i < tc.writes.size(); ++i) EXPECT_EQ(out->Write(data.data(), tc.writes[i]), tc.results[i]) << i;
  }
}

}  // namespace
}  // namespace orvik::audio
