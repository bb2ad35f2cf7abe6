// Eight host threads call random transport, audio and scan methods on one player while the thread
// that created it pumps its window: nothing may crash, hang or race, every state the player reports
// is one of its five, every event is one of the five it raises, and a final Stop leaves it stopped.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <thread>

#include "orvik/test/watchdog.h"
#include "stress_util.h"

namespace orvik::test {
namespace {

using namespace std::chrono_literals;

struct ModeCase {
  const char* name;
  bool capture;  // capture renderer: thread mode; default audio renderer: window mode
};

void PrintTo(const ModeCase& c, std::ostream* os) {
  *os << c.name;
}

class StressThreads : public ::testing::TestWithParam<ModeCase> {};

TEST_P(StressThreads, RandomCallsFromEightThreadsOnOnePlayer) {
  Watchdog dog{180s, "StressThreads"};
  setenv("ORVIK_AUDIO_OUTPUT", "null", 1);
  const std::string path = WriteWaveTone(std::string("threads_") + GetParam().name + ".wav", 30.0);
  StressSession s(GetParam().capture);
  ASSERT_EQ(s.Open(path), S_OK);
  if (s.capture) s.capture->SetSampleDelay(2ms);  // keep the stream under way
  ASSERT_EQ(s.p.control->Play(), S_OK);

  const auto run_for = std::chrono::milliseconds(StressSize(2000, 20000));
  std::atomic<bool> stop{false};
  std::atomic<long> calls{0}, bad_states{0};
  IDsPlayerControl* control = s.p.control;
  IDsPlayerAudio* audio = s.p.audio;

  auto worker = [&](unsigned seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    while (!stop.load()) {
      LONG l1 = 0, l2 = 0;
      LONGLONG ll = 0;
      double d = 0;
      switch (pick(0, 18)) {
        case 0:
          control->Play();
          break;
        case 1:
          if (pick(0, 3) == 0) control->Stop();
          break;  // rarer, so the stream mostly runs
        case 2:
          control->Pause(pick(0, 1));
          break;
        case 3:
          control->SetRate(0.5 + pick(0, 30) / 20.0);
          break;
        case 4:
          control->GetRate(&d);
          break;
        case 5:
          control->FastForward();
          break;
        case 6:
          control->Rewind();
          break;
        case 7:
          control->EndScan();
          break;
        case 8:
          control->SetScanParameters(pick(5, 40), pick(100, 3000));
          break;
        case 9:
          control->GetScanParameters(&l1, &l2);
          break;
        case 10:
          control->GetDuration(&ll);
          break;
        case 11:
          control->GetPosition(&ll);
          break;
        case 12:
          control->SetPosition(pick(0, 30000));
          break;
        case 13:
          control->GetState(&l1);
          if (l1 < DSPS_PLAYING || l1 > DSPS_REWIND) ++bad_states;
          break;
        case 14:
          audio->SetVolume(-pick(0, 10000));
          break;
        case 15:
          audio->GetVolume(&l1);
          break;
        case 16:
          audio->SetBalance(pick(-10000, 10000));
          break;
        case 17:
          audio->GetBalance(&l1);
          break;
        default:
          std::this_thread::yield();
          break;
      }
      ++calls;
    }
  };
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 8; ++t) threads.emplace_back(worker, 1234u + t);
  // The creating thread pumps: graph notifications and scan timers are handled here.
  PumpFor(static_cast<int>(run_for.count()));
  stop = true;
  for (auto& t : threads) t.join();

  EXPECT_EQ(control->Stop(), S_OK);
  PumpFor(20);
  EXPECT_EQ(s.p.State(), DSPS_STOPPED);
  EXPECT_EQ(bad_states.load(), 0);
  int by_event[11] = {};
  for (const auto& e : s.callback.Events()) {
    const bool known = e.event == DSPE_ERROR || e.event == DSPE_GRAPH_EVENT_F01 || e.event == DSPE_GRAPH_EVENT_F02 ||
                       e.event == DSPE_COMPLETE || e.event == DSPE_REWIND_AT_START;
    EXPECT_TRUE(known) << "event " << e.event;
    if (known) ++by_event[e.event];
  }
  EXPECT_EQ(by_event[DSPE_ERROR], 0) << "the graph reported an error under random calls";
  std::printf("%s: %ld calls from 8 threads in %lld ms; events: complete %d, rewind-at-start %d\n", GetParam().name,
              calls.load(), static_cast<long long>(run_for.count()), by_event[DSPE_COMPLETE],
              by_event[DSPE_REWIND_AT_START]);
  // The player still works afterwards.
  ASSERT_EQ(s.Open(path), S_OK);
  if (s.capture) s.capture->SetSampleDelay(0ms);
  EXPECT_EQ(s.p.control->Play(), S_OK);
  EXPECT_EQ(s.p.control->Stop(), S_OK);
}

const ModeCase kModes[] = {{"window_mode", false}, {"thread_mode", true}};

INSTANTIATE_TEST_SUITE_P(Modes, StressThreads, ::testing::ValuesIn(kModes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvik::test
