// Two players in one process, six host threads hammering transport, rate, position, state, scan,
// audio and re-open calls on them at random while the creating thread pumps its windows. No call
// may stop returning: a progress watchdog aborts with every thread's call and stack when one has
// been inside a call for too long, which is how a deadlock between a joining Stop and a streaming
// thread blocked in an audio output shows itself.
//
// Each case runs ORVIK_STRESS_SECONDS (default 9 s in CI); scripts/soak runs it for minutes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <thread>

#include "orvik/platform/media/system_filters.h"
#include "orvik/test/progress_watchdog.h"
#include "stress_util.h"

namespace orvik::test {
namespace {

using namespace std::chrono_literals;

struct RaceCase {
  const char* name;
  bool second_in_thread_mode;  // the second player's graphs end in a null renderer
};

void PrintTo(const RaceCase& c, std::ostream* os) {
  *os << c.name;
}

long RunSeconds() {
  if (const char* s = std::getenv("ORVIK_STRESS_SECONDS")) {
    const long v = std::atol(s);
    if (v > 0) return v;
  }
  return 9;
}

// Every graph gets a renderer of its own: in thread mode a null renderer, which has no
// IBasicAudio (so the player goes to thread mode) and is paced by the graph clock; otherwise the
// manager declines, and the graph ends in the default audio renderer on the real-time null output
// (window mode).
struct RacePlayer {
  explicit RacePlayer(bool thread_mode) {
    if (thread_mode) manager.SetRendererFactory(media::CreateNullRenderer);
    EXPECT_EQ(p.player->SetDsPlayerCsManager(IID_IUnknown, &manager), S_OK);
    EXPECT_EQ(p.player->SetPlayerCallback(IID_IUnknown, &callback), S_OK);
  }
  HRESULT Open(const std::string& path) {
    ComPtr<MediaBag> dest = MediaBag::Create();
    return p.player->OpenDsPlayer(IID_IQuenCsMedia, SourceBag(Wide(path), L"race").get(), IID_IQuenCsMedia, dest.get(),
                                  0);
  }
  TestManager manager;
  RecordingCallback callback;
  PlayerHandle p;
};

class StressTransportRace : public ::testing::TestWithParam<RaceCase> {};

TEST_P(StressTransportRace, TwoPlayersSixThreadsEveryCallReturns) {
  setenv("ORVIK_AUDIO_OUTPUT", "null", 1);
  constexpr int kThreads = 6;
  // Sanitized builds run several times slower; a stuck call is stuck for ever, so the limit only
  // has to be well above the slowest honest call (an open of an m4a file under TSan).
  ProgressWatchdog dog(kSanitized ? 20s : 6s, GetParam().name, kThreads + 1);
  const std::string base = std::string("race_") + GetParam().name;
  std::vector<std::string> files = {WriteWaveTone(base + ".wav", 6.0)};
  for (const FixtureKind& kind : AllFixtureKinds()) {
    if (std::string(kind.name) != "mp3" && std::string(kind.name) != "m4a") continue;
    const std::string path = FixturePath(base + "_" + kind.name + kind.extension);
    if (kind.make(path, 6.0).empty()) files.push_back(path);
  }

  RacePlayer players[2] = {RacePlayer(false), RacePlayer(GetParam().second_in_thread_mode)};
  for (RacePlayer& rp : players) {
    ASSERT_EQ(rp.Open(files[0]), S_OK);
    ASSERT_EQ(rp.p.control->Play(), S_OK);
  }

  std::atomic<bool> stop{false};
  std::atomic<long> calls{0}, opens{0}, bad_states{0};
  auto worker = [&](int slot) {
    std::mt19937 rng(4321u + static_cast<unsigned>(slot));
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    while (!stop.load()) {
      RacePlayer& rp = players[pick(0, 1)];
      IDsPlayerControl* c = rp.p.control;
      LONG l1 = 0, l2 = 0;
      LONGLONG ll = 0;
      double d = 0;
      using Scope = ProgressWatchdog::Scope;
      switch (pick(0, 20)) {
        case 0: {
          Scope s(dog, slot, "Play");
          c->Play();
          break;
        }
        case 1: {
          Scope s(dog, slot, "Stop");
          c->Stop();
          break;
        }
        case 2: {
          Scope s(dog, slot, "Pause");
          c->Pause(pick(0, 1));
          break;
        }
        case 3: {
          Scope s(dog, slot, "SetRate");
          c->SetRate(0.5 + pick(0, 30) / 20.0);
          break;
        }
        case 4: {
          Scope s(dog, slot, "SetPosition");
          c->SetPosition(pick(0, 6000));
          break;
        }
        case 5: {
          Scope s(dog, slot, "GetPosition");
          c->GetPosition(&ll);
          break;
        }
        case 6: {
          Scope s(dog, slot, "GetDuration");
          c->GetDuration(&ll);
          break;
        }
        case 7: {
          Scope s(dog, slot, "GetState");
          c->GetState(&l1);
          if (l1 < DSPS_PLAYING || l1 > DSPS_REWIND) ++bad_states;
          break;
        }
        case 8: {
          Scope s(dog, slot, "FastForward");
          c->FastForward();
          break;
        }
        case 9: {
          Scope s(dog, slot, "Rewind");
          c->Rewind();
          break;
        }
        case 10: {
          Scope s(dog, slot, "EndScan");
          c->EndScan();
          break;
        }
        case 11: {
          Scope s(dog, slot, "SetScanParameters");
          c->SetScanParameters(pick(5, 60), pick(100, 3000));
          break;
        }
        case 12: {
          Scope s(dog, slot, "GetScanParameters");
          c->GetScanParameters(&l1, &l2);
          break;
        }
        case 13: {
          Scope s(dog, slot, "GetRate");
          c->GetRate(&d);
          break;
        }
        case 14: {
          Scope s(dog, slot, "SetVolume");
          rp.p.audio->SetVolume(-pick(0, 3000));
          break;
        }
        case 15: {
          Scope s(dog, slot, "SetBalance");
          rp.p.audio->SetBalance(pick(-3000, 3000));
          break;
        }
        case 16: {
          if (pick(0, 3) != 0) break;  // rarer: an open takes far longer than the other calls
          Scope s(dog, slot, "OpenDsPlayer");
          rp.Open(files[static_cast<size_t>(pick(0, static_cast<int>(files.size()) - 1))]);
          ++opens;
          break;
        }
        default: {
          // Play and Stop again, so the streams keep starting and stopping.
          Scope s(dog, slot, pick(0, 1) ? "Play" : "Stop");
          pick(0, 1) ? c->Play() : c->Stop();
          break;
        }
      }
      ++calls;
    }
  };
  for (int t = 0; t < kThreads; ++t) dog.Name(t, "host thread " + std::to_string(t));
  dog.Name(kThreads, "creating thread (pumping)");
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, t);
  // The creating thread pumps: window-mode notifications and scan timers are handled here, and a
  // message handler that never returns is as stuck as a host call.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(RunSeconds());
  while (std::chrono::steady_clock::now() < deadline) {
    ProgressWatchdog::Scope s(dog, kThreads, "DispatchMessageW");
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    std::this_thread::sleep_for(1ms);
  }
  stop = true;
  for (auto& t : threads) t.join();

  for (RacePlayer& rp : players) {
    ProgressWatchdog::Scope s(dog, kThreads, "final Stop");
    EXPECT_EQ(rp.p.control->Stop(), S_OK);
    EXPECT_EQ(rp.p.State(), DSPS_STOPPED);
  }
  EXPECT_EQ(bad_states.load(), 0);
  std::printf("%s: %ld calls (%ld opens) from %d threads in %ld s\n", GetParam().name, calls.load(), opens.load(),
              kThreads, RunSeconds());
  // Both players still play a file to its end afterwards.
  const std::string tail = WriteWaveTone(base + "_tail.wav", 0.3);
  for (RacePlayer& rp : players) {
    ProgressWatchdog::Scope s(dog, kThreads, "play to the end");
    const size_t before = rp.callback.Events().size();
    ASSERT_EQ(rp.Open(tail), S_OK);
    ASSERT_EQ(rp.p.control->Play(), S_OK);
    EXPECT_TRUE(PumpUntil(
        [&] {
          const auto events = rp.callback.Events();
          for (size_t i = before; i < events.size(); ++i) {
            if (events[i].event == DSPE_COMPLETE) return true;
          }
          return false;
        },
        5000));
  }
}

const RaceCase kCases[] = {{"both_null_output", false}, {"null_output_and_thread_mode", true}};

INSTANTIATE_TEST_SUITE_P(Players, StressTransportRace, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvik::test
