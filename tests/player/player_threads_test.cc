// Thread mode: the graph has no IBasicAudio, so Play switches to the event thread and the scans
// to the scan thread. Covers their events, their ends, the joins, and the host re-entering or
// releasing the player from inside OnPlayerEvent on those threads.
#include <atomic>
#include <future>

#include "orvik/platform/kit/module.h"
#include "orvik/test/watchdog.h"
#include "player/player.h"
#include "player_test_peer.h"
#include "player_test_util.h"

namespace orvik::test {
namespace {

using namespace std::chrono_literals;

FakeGraphScript NoBasicAudio() {
  FakeGraphScript script;
  script.has_basic_audio = false;
  return script;
}

class PlayerThreadModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    factory_.SetScript(NoBasicAudio());
    ASSERT_EQ(p_.graph->CreateGraph(), S_OK);
    graph_ = factory_.Last();
    ASSERT_EQ(p_.player->SetPlayerCallback(IID_IUnknown, &cb_), S_OK);
    ASSERT_EQ(p_.control->Play(), S_OK);
    ASSERT_EQ(PlayerTestPeer::ThreadMode(impl()).load(), 1);
    ASSERT_EQ(p_.control->SetScanParameters(15, 5000), S_OK);
  }
  player::OrvikDsPlayer* impl() { return static_cast<player::OrvikDsPlayer*>(p_.control); }
  std::vector<LONGLONG> Seeks() {
    std::vector<LONGLONG> out;
    for (const auto& c : graph_->CallsNamed("SetPositions")) out.push_back(c.a / kUnits);
    return out;
  }

  Watchdog dog_{30s, "PlayerThreadModeTest"};
  FakeGraphFactory factory_;
  RecordingCallback cb_;
  PlayerHandle p_;
  ComPtr<FakeGraph> graph_;
};

TEST_F(PlayerThreadModeTest, CompletionOnTheEventThreadStopsAndEndsIt) {
  graph_->ClearCalls();
  graph_->QueueEvent(EC_COMPLETE);  // also posted to the window, which nobody pumps here
  ASSERT_TRUE(cb_.WaitFor(1, 5000));
  auto e = cb_.Events();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].event, DSPE_COMPLETE);
  EXPECT_EQ(e[0].state, DSPS_STOPPED);
  EXPECT_NE(e[0].thread, GetCurrentThreadId());
  EXPECT_EQ(p_.State(), DSPS_STOPPED);
  EXPECT_EQ(graph_->Count("Pause"), 1);
  EXPECT_EQ(graph_->Count("StopWhenReady"), 1);
  // The thread has ended by itself; the next Play starts a new one that delivers again.
  ASSERT_EQ(p_.control->Play(), S_OK);
  graph_->QueueEvent(0xF02);
  ASSERT_TRUE(cb_.WaitFor(2, 5000));
  EXPECT_EQ(cb_.Events()[1].event, DSPE_GRAPH_EVENT_F02);
  EXPECT_EQ(cb_.Events()[1].state, DSPS_PLAYING);
  EXPECT_EQ(p_.control->Stop(), S_OK);
}

TEST_F(PlayerThreadModeTest, CompletionWhoseGraphStopFailsEndsTheThreadSilently) {
  FakeGraphScript script = NoBasicAudio();
  script.pause_result = E_FAIL;
  graph_->SetScript(script);
  graph_->QueueEvent(EC_COMPLETE, 0, 0, false);
  ASSERT_TRUE(graph_->WaitForCount("Pause", 1, 5000));
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(cb_.Count(), 0u);
  EXPECT_EQ(p_.State(), DSPS_PLAYING);
  EXPECT_EQ(graph_->Count("FreeEventParams"), 0);
  // Nobody polls any more.
  graph_->QueueEvent(0xF01, 0, 0, false);
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(graph_->PendingEvents(), 1u);
}

TEST_F(PlayerThreadModeTest, PlayPausePlayKeepsOneEventThread) {
  ASSERT_EQ(p_.control->Pause(1), S_OK);
  HANDLE first = PlayerTestPeer::EventThread(impl());
  ASSERT_EQ(p_.control->Play(), S_OK);
  EXPECT_EQ(PlayerTestPeer::EventThread(impl()), first);
  for (int i = 0; i < 5; ++i) graph_->QueueEvent(0xF01, 0, 0, false);
  ASSERT_TRUE(cb_.WaitFor(5, 5000));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(cb_.Count(), 5u);
}

TEST_F(PlayerThreadModeTest, StopJoinsAWaitingEventThreadPromptly) {
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(p_.control->Stop(), S_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(PlayerTestPeer::EventThread(impl()), player::kNoThread);
  graph_->QueueEvent(0xF01, 0, 0, false);
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(cb_.Count(), 0u);
}

TEST_F(PlayerThreadModeTest, RewindReachesTheStartOnceAndTheThreadEnds) {
  graph_->SetCurrentPosition(7000 * kUnits);
  ASSERT_EQ(p_.control->Rewind(), S_OK);
  ASSERT_TRUE(cb_.WaitFor(1, 5000));
  std::this_thread::sleep_for(80ms);
  ASSERT_EQ(cb_.Count(), 1u);  // not repeated in thread mode
  EXPECT_EQ(cb_.Events()[0].event, DSPE_REWIND_AT_START);
  EXPECT_EQ(cb_.Events()[0].state, DSPS_REWIND);
  EXPECT_EQ(Seeks(), (std::vector<LONGLONG>{2000, -3000}));
  EXPECT_EQ(p_.State(), DSPS_REWIND);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(p_.control->EndScan(), S_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(p_.State(), DSPS_PLAYING);
  EXPECT_EQ(PlayerTestPeer::ScanThread(impl()), player::kNoThread);
}

TEST_F(PlayerThreadModeTest, ScanForwardEndWithFailingSeekReportsOnce) {
  FakeGraphScript script = NoBasicAudio();
  script.fail_seeks_from = 60000 * kUnits;
  graph_->SetScript(script);
  graph_->SetCurrentPosition(50000 * kUnits);
  ASSERT_EQ(p_.control->FastForward(), S_OK);
  ASSERT_TRUE(cb_.WaitFor(1, 5000));
  std::this_thread::sleep_for(80ms);
  ASSERT_EQ(cb_.Count(), 1u);
  EXPECT_EQ(cb_.Events()[0].event, DSPE_COMPLETE);
  EXPECT_EQ(cb_.Events()[0].state, DSPS_FASTFORWARD);
  EXPECT_EQ(p_.control->Stop(), S_OK);
}

TEST_F(PlayerThreadModeTest, EndScanWaitsForOneMoreStepOfTheSleepingThread) {
  ASSERT_EQ(p_.control->SetScanParameters(200, 1000), S_OK);
  graph_->SetCurrentPosition(10000 * kUnits);
  ASSERT_EQ(p_.control->FastForward(), S_OK);
  ASSERT_TRUE(graph_->WaitForCount("SetPositions", 1, 5000));
  std::this_thread::sleep_for(50ms);  // well inside the thread's 200 ms sleep
  size_t before = Seeks().size();
  ASSERT_EQ(p_.control->EndScan(), S_OK);
  EXPECT_EQ(p_.State(), DSPS_PLAYING);
  EXPECT_EQ(PlayerTestPeer::ScanThread(impl()), player::kNoThread);
  // The join waited for the step that follows the sleep, a step further forward.
  auto seeks = Seeks();
  ASSERT_GE(seeks.size(), before + 1);
  for (size_t i = 0; i < seeks.size(); ++i) EXPECT_EQ(seeks[i], 11000 + 1000 * static_cast<LONGLONG>(i));
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(Seeks().size(), seeks.size());  // and nothing after it
}

TEST_F(PlayerThreadModeTest, NewStepAndIntervalApplyFromTheNextSleep) {
  ASSERT_EQ(p_.control->SetScanParameters(15, 1000), S_OK);
  ASSERT_EQ(p_.control->FastForward(), S_OK);
  ASSERT_TRUE(graph_->WaitForCount("SetPositions", 1, 5000));
  ASSERT_EQ(p_.control->SetScanParameters(20, 4000), S_OK);
  size_t n = Seeks().size();
  ASSERT_TRUE(graph_->WaitForCount("SetPositions", static_cast<int>(n) + 2, 5000));
  auto seeks = Seeks();
  EXPECT_EQ(seeks[n + 1] - seeks[n], 4000);
  EXPECT_EQ(p_.control->EndScan(), S_OK);
}

// Calls the host makes from inside OnPlayerEvent on the event thread. None may wait for the
// thread it runs on; all return.
TEST_F(PlayerThreadModeTest, ReentrantCallsOnTheEventThreadReturn) {
  struct Case {
    const char* what;
    std::function<void()> call;
    LONG state;
  } cases[] = {
      {"Stop", [&] { EXPECT_EQ(p_.control->Stop(), S_OK); }, DSPS_STOPPED},
      {"Stop then Play",
       [&] {
         EXPECT_EQ(p_.control->Stop(), S_OK);
         EXPECT_EQ(p_.control->Play(), S_OK);
       },
       DSPS_PLAYING},
      {"Pause", [&] { EXPECT_EQ(p_.control->Pause(1), S_OK); }, DSPS_PAUSED},
      {"FastForward then EndScan",
       [&] {
         EXPECT_EQ(p_.control->FastForward(), S_OK);
         EXPECT_EQ(p_.control->EndScan(), S_OK);
       },
       DSPS_PLAYING},
      {"Detach", [&] { EXPECT_EQ(p_.player->SetPlayerCallback(IID_IUnknown, nullptr), S_OK); }, DSPS_PLAYING},
  };
  for (auto& k : cases) {
    ASSERT_EQ(p_.player->SetPlayerCallback(IID_IUnknown, &cb_), S_OK);
    if (p_.State() != DSPS_PLAYING) {
      ASSERT_EQ(p_.control->Play(), S_OK);
    }
    size_t base = cb_.Count();
    std::atomic<bool> once{false};
    cb_.SetHook([&](LONG, LONG) {
      if (!once.exchange(true)) k.call();
    });
    graph_->QueueEvent(0xF01, 0, 0, false);
    ASSERT_TRUE(cb_.WaitFor(base + 1, 5000)) << k.what;
    EXPECT_EQ(p_.State(), k.state) << k.what;
    cb_.SetHook(nullptr);
    // Exactly one thread serves the queue afterwards when playing, none when stopped.
    graph_->QueueEvent(0xF02, 0, 0, false);
    size_t want = (k.state == DSPS_STOPPED || std::string(k.what) == "Detach") ? base + 1 : base + 2;
    cb_.WaitFor(want, 5000);
    std::this_thread::sleep_for(150ms);  // a second poller would deliver a duplicate by now
    EXPECT_EQ(cb_.Count(), want) << k.what;
    ASSERT_EQ(p_.control->Stop(), S_OK);
    while (graph_->PendingEvents() > 0) {
      LONG c;
      LONG_PTR a, b;
      graph_->GetEvent(&c, &a, &b, 0);
    }
  }
}

TEST_F(PlayerThreadModeTest, ReentrantCallsOnTheScanThreadReturn) {
  struct Case {
    const char* what;
    std::function<void()> call;
    LONG state;
  } cases[] = {
      {"EndScan", [&] { EXPECT_EQ(p_.control->EndScan(), S_OK); }, DSPS_PLAYING},
      {"Stop", [&] { EXPECT_EQ(p_.control->Stop(), S_OK); }, DSPS_STOPPED},
      {"FastForward", [&] { EXPECT_EQ(p_.control->FastForward(), S_OK); }, DSPS_FASTFORWARD},
      {"Play", [&] { EXPECT_EQ(p_.control->Play(), S_OK); }, DSPS_PLAYING},
  };
  for (auto& k : cases) {
    if (p_.State() != DSPS_PLAYING) {
      ASSERT_EQ(p_.control->Play(), S_OK);
    }
    size_t base = cb_.Count();
    std::atomic<bool> once{false};
    cb_.SetHook([&](LONG event, LONG) {
      if (event == DSPE_REWIND_AT_START && !once.exchange(true)) k.call();
    });
    graph_->SetCurrentPosition(1000 * kUnits);
    ASSERT_EQ(p_.control->Rewind(), S_OK);
    ASSERT_TRUE(cb_.WaitFor(base + 1, 5000)) << k.what;
    EXPECT_EQ(p_.State(), k.state) << k.what;
    cb_.SetHook(nullptr);
    ASSERT_EQ(p_.control->Stop(), S_OK);
  }
}

// A host thread stops the player while the event thread's callback is about to call a locked
// method: the join leaves the lock, so both finish.
// The graph was made in window mode, so it also posts its events to the hidden window. While the
// event thread runs, the window leaves the queue to it: a completion taken on the host's thread
// would Stop there and wait for the event thread (here: for its callback to return).
TEST_F(PlayerThreadModeTest, AWindowModeGraphsNotificationsLeaveTheQueueToTheEventThread) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> once{false};
  cb_.SetHook([&](LONG, LONG) {
    if (once.exchange(true)) return;
    entered.set_value();
    released.wait_for(5s);
  });
  graph_->QueueEvent(0xF01, 0, 0, false);
  entered.get_future().wait();      // the event thread is inside the host's callback
  graph_->QueueEvent(EC_COMPLETE);  // posted to the window too
  PumpFor(50);
  EXPECT_EQ(graph_->PendingEvents(), 1u) << "the window took the event thread's completion";
  EXPECT_EQ(p_.State(), DSPS_PLAYING);
  release.set_value();
  ASSERT_TRUE(cb_.WaitFor(2, 5000));
  const auto e = cb_.Events();
  EXPECT_EQ(e[1].event, DSPE_COMPLETE);
  EXPECT_NE(e[1].thread, GetCurrentThreadId());
  EXPECT_EQ(p_.State(), DSPS_STOPPED);
}

TEST_F(PlayerThreadModeTest, StopFromTheHostWhileTheCallbackTakesTheLock) {
  std::promise<void> entered;
  std::atomic<bool> once{false};
  cb_.SetHook([&](LONG, LONG) {
    if (once.exchange(true)) return;
    entered.set_value();
    std::this_thread::sleep_for(100ms);  // Stop is waiting for this thread by now
    (void)p_.control->Pause(1);
    LONGLONG pos;
    (void)p_.control->GetPosition(&pos);
  });
  graph_->QueueEvent(0xF01, 0, 0, false);
  entered.get_future().wait();
  EXPECT_EQ(p_.control->Stop(), S_OK);
  EXPECT_EQ(PlayerTestPeer::EventThread(impl()), player::kNoThread);
  ASSERT_TRUE(cb_.WaitFor(1, 5000));
  // The callback's pause came after the Stop had recorded DSPS_STOPPED.
  EXPECT_EQ(p_.State(), DSPS_PAUSED);
  EXPECT_EQ(p_.control->Stop(), S_OK);
}

// A host thread stops the player while the event thread's callback restarts playback: the Stop
// still returns (the joined thread ends on its stop request), and one new event thread serves.
TEST_F(PlayerThreadModeTest, StopFromTheHostWhileTheCallbackPlaysAgain) {
  std::promise<void> entered;
  std::atomic<bool> once{false};
  cb_.SetHook([&](LONG, LONG) {
    if (once.exchange(true)) return;
    entered.set_value();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(p_.control->Play(), S_OK);
  });
  graph_->QueueEvent(0xF01, 0, 0, false);
  entered.get_future().wait();
  EXPECT_EQ(p_.control->Stop(), S_OK);
  ASSERT_TRUE(cb_.WaitFor(1, 5000));
  EXPECT_EQ(p_.State(), DSPS_PLAYING);
  graph_->QueueEvent(0xF02, 0, 0, false);
  ASSERT_TRUE(cb_.WaitFor(2, 5000));
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(cb_.Count(), 2u);
  EXPECT_EQ(p_.control->Stop(), S_OK);
}

// The host releases the graph from its own thread while the event thread polls: the poller holds
// its own reference for each wait and ends when the graph is gone.
TEST_F(PlayerThreadModeTest, GraphReleasedByTheHostEndsThePolling) {
  graph_->QueueEvent(0xF01, 0, 0, false);
  ASSERT_TRUE(cb_.WaitFor(1, 5000));
  ASSERT_EQ(p_.graph->ReleaseGraph(), S_OK);
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(graph_->RefCount(), 2);  // the factory's and ours: the poller let go too
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(p_.control->Stop(), E_UNEXPECTED);  // stopped, but there is no graph to stop
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(p_.State(), DSPS_STOPPED);
}

TEST_F(PlayerThreadModeTest, NewGraphOpenedInsideTheCallbackIsPolledNext) {
  ComPtr<FakeGraph> old = graph_;
  std::atomic<bool> once{false};
  cb_.SetHook([&](LONG, LONG) {
    if (once.exchange(true)) return;
    EXPECT_EQ(p_.graph->ReleaseGraph(), S_OK);
    EXPECT_EQ(p_.graph->CreateGraph(), S_OK);
  });
  old->QueueEvent(0xF01, 0, 0, false);
  old->QueueEvent(0xF02, 0, 0, false);
  ASSERT_TRUE(cb_.WaitFor(1, 5000));
  auto fresh = factory_.Last();
  ASSERT_NE(fresh.get(), old.get());
  EXPECT_EQ(fresh->NotifyWindow(), nullptr);  // thread mode sets no notification window
  fresh->QueueEvent(EC_ERRORABORT, 0, 0, false);
  ASSERT_TRUE(cb_.WaitFor(2, 5000));
  EXPECT_EQ(cb_.Events()[1].event, DSPE_ERROR);
  EXPECT_EQ(old->PendingEvents(), 1u);  // the released graph was not polled again
  EXPECT_EQ(p_.control->Stop(), S_OK);
}

// The final release from the host while both worker threads run: it stops them, waits for them
// and destroys the player before Release returns.
TEST(PlayerThreadModeRelease, FinalReleaseFromTheHostJoinsTheThreads) {
  Watchdog dog(20s, "FinalReleaseFromTheHostJoinsTheThreads");
  FakeGraphFactory factory;
  factory.SetScript(NoBasicAudio());
  LONG modules = kit::GetModule().GetLockCount();
  RecordingCallback cb;
  {
    PlayerHandle p;
    ASSERT_EQ(p.graph->CreateGraph(), S_OK);
    ASSERT_EQ(p.player->SetPlayerCallback(IID_IUnknown, &cb), S_OK);
    ASSERT_EQ(p.control->Play(), S_OK);
    ASSERT_EQ(p.control->SetScanParameters(20, 1000), S_OK);
    ASSERT_EQ(p.control->FastForward(), S_OK);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(kit::GetModule().GetLockCount(), modules);
  auto graph = factory.Last();
  EXPECT_EQ(graph->RefCount(), 2);  // the factory's and ours: the player let go
  size_t seeks = graph->CallsNamed("SetPositions").size();
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(graph->CallsNamed("SetPositions").size(), seeks);
}

// The host's final release arrives while the event thread is inside the callback, which then
// calls a locked method: the release waits for the thread without holding the lock.
TEST(PlayerThreadModeRelease, FinalReleaseWhileACallbackRuns) {
  Watchdog dog(20s, "FinalReleaseWhileACallbackRuns");
  FakeGraphFactory factory;
  factory.SetScript(NoBasicAudio());
  LONG modules = kit::GetModule().GetLockCount();
  RecordingCallback cb;
  std::promise<void> entered;
  std::atomic<bool> returned{false};
  IOrvikDsPlayer* player = nullptr;
  IDsPlayerControl* control = nullptr;
  {
    PlayerHandle p;
    ASSERT_EQ(p.graph->CreateGraph(), S_OK);
    ASSERT_EQ(p.player->SetPlayerCallback(IID_IUnknown, &cb), S_OK);
    ASSERT_EQ(p.control->Play(), S_OK);
    control = p.control;
    player = p.DetachPlayer();
  }
  cb.SetHook([&](LONG, LONG) {
    entered.set_value();
    std::this_thread::sleep_for(100ms);  // the release is under way by now
    (void)control->Pause(1);
    returned = true;
  });
  factory.Last()->QueueEvent(0xF01, 0, 0, false);
  entered.get_future().wait();
  EXPECT_EQ(player->Release(), 0u);
  EXPECT_TRUE(returned.load());  // the player outlived the callback
  EXPECT_EQ(kit::GetModule().GetLockCount(), modules);
}

// The host drops its last reference from inside the callback on a worker thread.
TEST(PlayerThreadModeRelease, LastReleaseInsideAWorkerCallback) {
  Watchdog dog(20s, "LastReleaseInsideAWorkerCallback");
  FakeGraphFactory factory;
  factory.SetScript(NoBasicAudio());
  LONG modules = kit::GetModule().GetLockCount();
  struct Case {
    const char* what;
    bool scan;
  } cases[] = {{"event thread", false}, {"scan thread", true}};
  for (const auto& k : cases) {
    RecordingCallback cb;
    std::atomic<IOrvikDsPlayer*> player{nullptr};
    IDsPlayerControl* control = nullptr;
    {
      PlayerHandle p;
      ASSERT_EQ(p.graph->CreateGraph(), S_OK);
      ASSERT_EQ(p.player->SetPlayerCallback(IID_IUnknown, &cb), S_OK);
      ASSERT_EQ(p.control->Play(), S_OK);
      ASSERT_EQ(p.control->SetScanParameters(15, 5000), S_OK);
      control = p.control;
      player = p.DetachPlayer();
    }
    cb.SetHook([&](LONG, LONG) {
      if (IOrvikDsPlayer* last = player.exchange(nullptr)) {
        EXPECT_EQ(last->Release(), 0u);
      }
    });
    if (k.scan) {
      ASSERT_EQ(control->Rewind(), S_OK);
    } else {
      factory.Last()->QueueEvent(0xF01, 0, 0, false);
    }
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (kit::GetModule().GetLockCount() != modules && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(kit::GetModule().GetLockCount(), modules) << k.what;
    EXPECT_EQ(cb.Count(), 1u) << k.what;
    EXPECT_EQ(factory.Last()->RefCount(), 2) << k.what;  // the factory's and the temporary's: the player let go
  }
}

}  // namespace
}  // namespace orvik::test
