// Callbacks that call back into the player from inside OnPlayerEvent, on each thread that delivers
// events: the hidden window's thread (graph completion, and the scan timer, which holds the
// player's lock), the event thread (completion in thread mode) and the scan thread (the start of
// the file reached in thread mode). None may hang, crash or leave the player unusable.
#include <gtest/gtest.h>

#include <atomic>
#include <tuple>

#include "orvik/test/watchdog.h"
#include "stress_util.h"

namespace orvik::test {
namespace {

using namespace std::chrono_literals;

enum class Where { kWindowComplete, kWindowScanTimer, kEventThread, kScanThread };
enum class Action { kStop, kOpen, kDropCallback, kEndScan, kReleaseLast };

struct WhereCase {
  const char* name;
  Where where;
};
struct ActionCase {
  const char* name;
  Action action;
};

const WhereCase kWheres[] = {{"window_complete", Where::kWindowComplete},
                             {"window_scan_timer", Where::kWindowScanTimer},
                             {"event_thread", Where::kEventThread},
                             {"scan_thread", Where::kScanThread}};
const ActionCase kActions[] = {{"stop", Action::kStop},
                               {"open", Action::kOpen},
                               {"drop_callback", Action::kDropCallback},
                               {"end_scan", Action::kEndScan},
                               {"release_last", Action::kReleaseLast}};

void PrintTo(const WhereCase& c, std::ostream* os) {
  *os << c.name;
}
void PrintTo(const ActionCase& c, std::ostream* os) {
  *os << c.name;
}

class StressReentry : public ::testing::TestWithParam<std::tuple<WhereCase, ActionCase>> {};

TEST_P(StressReentry, CallbackReentersThePlayer) {
  Watchdog dog{30s, "StressReentry"};
  setenv("ORVIK_AUDIO_OUTPUT", "null", 1);
  const Where where = std::get<0>(GetParam()).where;
  const Action action = std::get<1>(GetParam()).action;
  const bool thread_mode = where == Where::kEventThread || where == Where::kScanThread;
  const bool scan = where == Where::kWindowScanTimer || where == Where::kScanThread;
  const LONG awaited = scan ? DSPE_REWIND_AT_START : DSPE_COMPLETE;
  const std::string path = WriteWaveTone(scan ? "reentry_long.wav" : "reentry_short.wav", scan ? 30.0 : 0.2);
  const std::string other = WriteWaveTone("reentry_other.wav", 0.2);
  const DWORD main_thread = GetCurrentThreadId();

  StressSession s(thread_mode);
  if (thread_mode) {
    // The first Play without IBasicAudio switches the player to thread mode for good; a graph made
    // before that still posts to the hidden window, so the graph under test is made after it.
    ASSERT_EQ(s.Open(other), S_OK);
    ASSERT_EQ(s.p.control->Play(), S_OK);
    ASSERT_EQ(s.p.control->Stop(), S_OK);
    PumpFor(50);  // the old graph's queued notification would drain the new graph's queue here
  }
  ASSERT_EQ(s.Open(path), S_OK);
  ASSERT_EQ(s.p.control->SetScanParameters(20, 5000), S_OK);

  std::atomic<bool> acted{false}, done{false};
  std::atomic<DWORD> hook_thread{0};
  std::atomic<HRESULT> hook_result{S_OK};
  std::atomic<size_t> events_at_hook{0};
  s.callback.SetHook([&](LONG event, LONG) {
    if (event != awaited || acted.exchange(true)) return;
    hook_thread = GetCurrentThreadId();
    HRESULT hr = S_OK;
    switch (action) {
      case Action::kStop:
        hr = s.p.control->Stop();
        break;
      case Action::kOpen:
        hr = s.Open(other);
        break;
      case Action::kDropCallback:
        hr = s.p.player->SetPlayerCallback(IID_IUnknown, nullptr);
        break;
      case Action::kEndScan:
        hr = s.p.control->EndScan();
        break;
      case Action::kReleaseLast:
        s.p.Release();
        break;
    }
    hook_result = hr;
    events_at_hook = s.callback.Count();
    done = true;
  });

  if (thread_mode && scan) s.capture->SetSampleDelay(2ms);  // keep the stream under way while scanning
  ASSERT_EQ(s.p.control->Play(), S_OK);
  if (scan) {
    if (s.capture) {
      ASSERT_TRUE(s.capture->WaitForBytes(1, 10s));
    }
    ASSERT_EQ(s.p.control->Rewind(), S_OK);
  }
  ASSERT_TRUE(PumpUntil([&] { return done.load(); }, 20000)) << "the awaited event never arrived";
  PumpFor(100);  // let repeated ticks and late events come

  if (where == Where::kWindowComplete || where == Where::kWindowScanTimer) {
    EXPECT_EQ(hook_thread.load(), main_thread) << "window-mode events come on the window's thread";
  } else {
    EXPECT_NE(hook_thread.load(), main_thread) << "thread-mode events come on a worker thread";
  }
  if (action == Action::kReleaseLast) return;  // the player is gone; surviving is the test

  LONG state = 0;
  ASSERT_EQ(s.p.control->GetState(&state), S_OK);
  switch (action) {
    case Action::kStop:
      EXPECT_EQ(hook_result.load(), S_OK);
      EXPECT_EQ(state, DSPS_STOPPED);
      break;
    case Action::kOpen:
      EXPECT_EQ(hook_result.load(), S_OK) << DsPlayerStatusToString(hook_result.load());
      EXPECT_EQ(state, DSPS_STOPPED);
      break;
    case Action::kDropCallback:
      EXPECT_EQ(hook_result.load(), S_OK);
      EXPECT_EQ(s.callback.Count(), events_at_hook.load()) << "events after the callback was dropped";
      break;
    case Action::kEndScan:
      if (scan) {
        EXPECT_EQ(state, DSPS_PLAYING);
      }
      break;
    case Action::kReleaseLast:
      break;
  }
  // Still usable: it plays the other file and stops.
  ASSERT_EQ(s.Open(other), S_OK);
  EXPECT_EQ(s.p.control->Play(), S_OK);
  EXPECT_EQ(s.p.control->Stop(), S_OK);
  EXPECT_EQ(s.p.State(), DSPS_STOPPED);
}

INSTANTIATE_TEST_SUITE_P(All, StressReentry,
                         ::testing::Combine(::testing::ValuesIn(kWheres), ::testing::ValuesIn(kActions)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace orvik::test
