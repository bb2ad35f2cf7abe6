// Window mode: graph events through the registered message and scan ticks through the hidden
// window's timers, with the test thread (which created the player) pumping its messages. Also
// the host re-entering the player from inside OnPlayerEvent on that thread.
#include "orvik/platform/kit/module.h"
#include "orvik/test/watchdog.h"
#include "player/player.h"
#include "player_test_peer.h"
#include "player_test_util.h"

namespace orvik::test {
namespace {

using namespace std::chrono_literals;

constexpr LONG kPaused = 0x0E;  // EC_PAUSED: a code the player does not forward

class PlayerWindowModeTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(FakeGraphScript{}); }
  void Open(const FakeGraphScript& script) {
    factory_.SetScript(script);
    ASSERT_EQ(p_.graph->CreateGraph(), S_OK);
    graph_ = factory_.Last();
    ASSERT_EQ(p_.player->SetPlayerCallback(IID_IUnknown, &cb_), S_OK);
  }
  player::OrvikDsPlayer* impl() { return static_cast<player::OrvikDsPlayer*>(p_.control); }
  std::vector<LONGLONG> Seeks() {
    std::vector<LONGLONG> out;
    for (const auto& c : graph_->CallsNamed("SetPositions")) out.push_back(c.a / kUnits);
    return out;
  }
  // Pumps until the callback has returned `n` times; fails the test on timeout.
  void PumpForEvents(size_t n) {
    ASSERT_TRUE(PumpUntil([&] { return cb_.Count() >= n; }, 5000)) << "got " << cb_.Count() << " of " << n;
  }

  Watchdog dog_{30s, "PlayerWindowModeTest"};
  FakeGraphFactory factory_;
  RecordingCallback cb_;
  PlayerHandle p_;
  ComPtr<FakeGraph> graph_;
};

TEST_F(PlayerWindowModeTest, CompletionWhilePlayingStopsAndReportsOnce) {
  ASSERT_EQ(p_.control->Play(), S_OK);
  graph_->ClearCalls();
  graph_->QueueEvent(EC_COMPLETE);
  PumpForEvents(1);
  PumpFor(30);
  auto events = cb_.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, DSPE_COMPLETE);
  EXPECT_EQ(events[0].state, DSPS_STOPPED);
  EXPECT_EQ(events[0].vt, VT_I4);
  EXPECT_EQ(events[0].value, 0);
  EXPECT_EQ(events[0].cookie, nullptr);  // no cookie from any source bag yet
  EXPECT_EQ(events[0].thread, GetCurrentThreadId());
  EXPECT_EQ(p_.State(), DSPS_STOPPED);
  EXPECT_EQ(graph_->Count("Pause"), 1);
  EXPECT_EQ(graph_->Count("StopWhenReady"), 1);
  ASSERT_EQ(graph_->CallsNamed("FreeEventParams").size(), 1u);
  EXPECT_EQ(graph_->CallsNamed("FreeEventParams")[0].a, EC_COMPLETE);
}

TEST_F(PlayerWindowModeTest, CompletionAfterTheHostStoppedIsSwallowed) {
  ASSERT_EQ(p_.control->Play(), S_OK);
  graph_->QueueEvent(EC_COMPLETE);
  ASSERT_EQ(p_.control->Stop(), S_OK);
  graph_->ClearCalls();
  ASSERT_TRUE(PumpUntil([&] { return graph_->Count("FreeEventParams") == 1; }, 5000));
  EXPECT_EQ(cb_.Count(), 0u);
  EXPECT_EQ(graph_->Count("Pause"), 0);  // Stop was not called again
}

TEST_F(PlayerWindowModeTest, ForwardedAndIgnoredCodes) {
  ASSERT_EQ(p_.control->Play(), S_OK);
  struct Case {
    LONG code;
    LONG event;  // 0: not forwarded
  } cases[] = {{0xF01, DSPE_GRAPH_EVENT_F01},
               {0xF02, DSPE_GRAPH_EVENT_F02},
               {EC_ERRORABORT, DSPE_ERROR},
               {EC_ERROR_STILLPLAYING, DSPE_ERROR},
               {kPaused, 0},
               {0xF03, 0}};
  for (const auto& k : cases) {
    size_t before = cb_.Count();
    int freed = graph_->Count("FreeEventParams");
    graph_->QueueEvent(k.code, 11, 22);
    ASSERT_TRUE(PumpUntil([&] { return graph_->Count("FreeEventParams") == freed + 1; }, 5000)) << k.code;
    if (k.event == 0) {
      EXPECT_EQ(cb_.Count(), before) << k.code;
    } else {
      ASSERT_EQ(cb_.Count(), before + 1) << k.code;
      EXPECT_EQ(cb_.Events().back().event, k.event);
      EXPECT_EQ(cb_.Events().back().state, DSPS_PLAYING);  // errors do not change the state
    }
  }
  EXPECT_EQ(p_.State(), DSPS_PLAYING);
}

TEST_F(PlayerWindowModeTest, OneMessageDrainsEveryQueuedEventInOrder) {
  ASSERT_EQ(p_.control->Play(), S_OK);
  graph_->QueueEvent(0xF01, 0, 0, false);
  graph_->QueueEvent(0xF02, 0, 0, false);
  graph_->QueueEvent(EC_ERRORABORT, 0, 0, false);
  ASSERT_TRUE(PostMessageW(impl()->m_hWnd, player::DsPlayEventMessage(), 0, 0));
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  DispatchMessageW(&msg);  // one handler run
  auto events = cb_.Events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].event, DSPE_GRAPH_EVENT_F01);
  EXPECT_EQ(events[1].event, DSPE_GRAPH_EVENT_F02);
  EXPECT_EQ(events[2].event, DSPE_ERROR);
  EXPECT_EQ(graph_->PendingEvents(), 0u);
}

TEST_F(PlayerWindowModeTest, WithoutCallbackCompletionStillStops) {
  ASSERT_EQ(p_.player->SetPlayerCallback(IID_IUnknown, nullptr), S_OK);
  ASSERT_EQ(p_.control->Play(), S_OK);
  graph_->QueueEvent(EC_COMPLETE);
  ASSERT_TRUE(PumpUntil([&] { return p_.State() == DSPS_STOPPED; }, 5000));
  EXPECT_EQ(cb_.Count(), 0u);
}

// A graph's events carry the cookie the player held when the graph was made: a cookie given to a
// later open that failed before it replaced the graph is not put on them.
TEST_F(PlayerWindowModeTest, CookieIsTheOneTheGraphWasMadeWith) {
  impl()->SetCookie(std::make_shared<const player::Cookie>(SysAllocString(L"track-7")));
  Open(FakeGraphScript{});
  impl()->SetCookie(std::make_shared<const player::Cookie>(SysAllocString(L"track-8")));
  ASSERT_EQ(p_.control->Play(), S_OK);
  graph_->QueueEvent(0xF01);
  PumpForEvents(1);
  EXPECT_STREQ(cb_.Events()[0].cookie, L"track-7");
  EXPECT_STREQ(player::CookieString(impl()->CurrentCookie()), L"track-8");
}

TEST_F(PlayerWindowModeTest, NotificationWithoutAGraphDoesNothing) {
  ASSERT_EQ(p_.graph->ReleaseGraph(), S_OK);
  ASSERT_TRUE(PostMessageW(impl()->m_hWnd, player::DsPlayEventMessage(), 0, 0));
  PumpFor(20);
  EXPECT_EQ(cb_.Count(), 0u);
}

TEST_F(PlayerWindowModeTest, NewGraphOpenedInsideTheCallbackEndsTheDrain) {
  ASSERT_EQ(p_.control->Play(), S_OK);
  ComPtr<FakeGraph> old = graph_;
  cb_.SetHook([&](LONG event, LONG) {
    if (event != DSPE_GRAPH_EVENT_F01) return;
    // What opening another source does to the graph.
    EXPECT_EQ(p_.control->Stop(), S_OK);
    EXPECT_EQ(p_.graph->ReleaseGraph(), S_OK);
    EXPECT_EQ(p_.graph->CreateGraph(), S_OK);
  });
  old->QueueEvent(0xF01, 0, 0, false);
  old->QueueEvent(0xF02, 0, 0, false);
  ASSERT_TRUE(PostMessageW(impl()->m_hWnd, player::DsPlayEventMessage(), 0, 0));
  PumpFor(50);
  ASSERT_EQ(cb_.Count(), 1u);
  EXPECT_EQ(factory_.CreatedCount(), 2);
  // The released graph is not touched again: its second event stays queued, nothing is freed.
  EXPECT_EQ(old->PendingEvents(), 1u);
  EXPECT_EQ(old->Count("FreeEventParams"), 0);
  EXPECT_EQ(old->RefCount(), 3);  // only the factory and this test hold it (twice)
  // The new graph's events are delivered.
  factory_.Last()->QueueEvent(0xF02);
  PumpForEvents(2);
  EXPECT_EQ(cb_.Events()[1].event, DSPE_GRAPH_EVENT_F02);
}

TEST_F(PlayerWindowModeTest, ScanForwardStepsToTheEndExactly) {
  ASSERT_EQ(p_.control->SetScanParameters(15, 5000), S_OK);
  graph_->SetCurrentPosition(10000 * kUnits);
  ASSERT_EQ(p_.control->FastForward(), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return Seeks().size() >= 11; }, 5000));
  ASSERT_EQ(p_.control->EndScan(), S_OK);
  auto seeks = Seeks();
  std::vector<LONGLONG> want = {15000, 20000, 25000, 30000, 35000, 40000, 45000, 50000, 55000, 60000, 60000};
  seeks.resize(want.size());
  EXPECT_EQ(seeks, want);
  EXPECT_EQ(cb_.Count(), 0u);  // the seeks to the end succeeded: no event from the ticks
  EXPECT_EQ(p_.State(), DSPS_PLAYING);
}

TEST_F(PlayerWindowModeTest, ScanForwardEndWithFailingSeekRepeatsCompletion) {
  FakeGraphScript script;
  script.fail_seeks_from = 60000 * kUnits;
  graph_->SetScript(script);
  ASSERT_EQ(p_.control->SetScanParameters(15, 30000), S_OK);
  graph_->SetCurrentPosition(20000 * kUnits);
  ASSERT_EQ(p_.control->FastForward(), S_OK);
  PumpForEvents(3);
  ASSERT_EQ(p_.control->EndScan(), S_OK);
  for (const auto& e : cb_.Events()) {
    EXPECT_EQ(e.event, DSPE_COMPLETE);
    EXPECT_EQ(e.state, DSPS_FASTFORWARD);
  }
  size_t n = cb_.Count();
  PumpFor(60);
  EXPECT_EQ(cb_.Count(), n);  // nothing after the scan was left
}

TEST_F(PlayerWindowModeTest, RewindReachesTheStartAndRepeatsUntilLeft) {
  ASSERT_EQ(p_.control->SetScanParameters(15, 5000), S_OK);
  graph_->SetCurrentPosition(7000 * kUnits);
  ASSERT_EQ(p_.control->Rewind(), S_OK);
  PumpForEvents(3);
  auto seeks = Seeks();
  ASSERT_GE(seeks.size(), 2u);
  EXPECT_EQ(seeks[0], 2000);
  EXPECT_EQ(seeks[1], -3000);  // the position asked for may be below 0
  for (const auto& e : cb_.Events()) {
    EXPECT_EQ(e.event, DSPE_REWIND_AT_START);
    EXPECT_EQ(e.state, DSPS_REWIND);
    EXPECT_EQ(e.vt, VT_I4);
  }
  EXPECT_EQ(PlayerTestPeer::ScanPosition(impl()).load(), 0);
  ASSERT_EQ(p_.control->Stop(), S_OK);
  size_t n = cb_.Count();
  graph_->ClearCalls();
  PumpFor(60);
  EXPECT_EQ(cb_.Count(), n);
  EXPECT_EQ(graph_->Count("SetPositions"), 0);  // the timer is gone
  EXPECT_DOUBLE_EQ(graph_->Rate(), 1.0);
}

TEST_F(PlayerWindowModeTest, TickWithoutDurationIsSkipped) {
  FakeGraphScript script;
  script.duration_result = E_FAIL;
  graph_->SetScript(script);
  ASSERT_EQ(p_.control->SetScanParameters(10, 5000), S_OK);
  ASSERT_EQ(p_.control->FastForward(), S_OK);
  PumpFor(80);
  EXPECT_EQ(graph_->Count("SetPositions"), 0);
  EXPECT_EQ(PlayerTestPeer::ScanPosition(impl()).load(), 0);
  EXPECT_EQ(cb_.Count(), 0u);
}

TEST_F(PlayerWindowModeTest, NewStepAppliesAtTheNextTickAndForeignTimersAreIgnored) {
  ASSERT_EQ(p_.control->SetScanParameters(15, 1000), S_OK);
  ASSERT_EQ(p_.control->FastForward(), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return Seeks().size() >= 1; }, 5000));
  ASSERT_EQ(p_.control->SetScanParameters(15, 3000), S_OK);
  size_t first = Seeks().size();
  ASSERT_TRUE(PumpUntil([&] { return Seeks().size() >= first + 1; }, 5000));
  auto seeks = Seeks();
  EXPECT_EQ(seeks[first] - seeks[first - 1], 3000);
  ASSERT_EQ(p_.control->EndScan(), S_OK);

  graph_->ClearCalls();
  LONGLONG before = PlayerTestPeer::ScanPosition(impl()).load();
  ASSERT_TRUE(PostMessageW(impl()->m_hWnd, WM_TIMER, 55, 0));
  PumpFor(20);
  EXPECT_TRUE(graph_->Calls().empty());
  EXPECT_EQ(PlayerTestPeer::ScanPosition(impl()).load(), before);
}

TEST_F(PlayerWindowModeTest, CompletionDuringAScanEndsIt) {
  ASSERT_EQ(p_.control->Play(), S_OK);
  ASSERT_EQ(p_.control->SetScanParameters(1000, 5000), S_OK);
  ASSERT_EQ(p_.control->FastForward(), S_OK);
  graph_->QueueEvent(EC_COMPLETE);
  PumpForEvents(1);
  EXPECT_EQ(cb_.Events()[0].event, DSPE_COMPLETE);
  EXPECT_EQ(cb_.Events()[0].state, DSPS_STOPPED);
  EXPECT_DOUBLE_EQ(graph_->Rate(), 1.0);
}

// The host calls back into the player from inside OnPlayerEvent on the window's thread, where the
// scan-timer handler holds the player's lock: every call returns.
TEST_F(PlayerWindowModeTest, TransportCallsFromInsideTheCallbackReturn) {
  struct Case {
    const char* what;
    std::function<void()> call;
    LONG state;
  } cases[] = {
      {"Play", [&] { EXPECT_EQ(p_.control->Play(), S_OK); }, DSPS_PLAYING},
      {"Stop", [&] { EXPECT_EQ(p_.control->Stop(), S_OK); }, DSPS_STOPPED},
      {"EndScan", [&] { EXPECT_EQ(p_.control->EndScan(), S_OK); }, DSPS_PLAYING},
      {"Pause", [&] { EXPECT_EQ(p_.control->Pause(1), S_OK); }, DSPS_PAUSED},
      {"FastForward", [&] { EXPECT_EQ(p_.control->FastForward(), S_OK); }, DSPS_FASTFORWARD},
      {"Detach", [&] { EXPECT_EQ(p_.player->SetPlayerCallback(IID_IUnknown, nullptr), S_OK); }, DSPS_REWIND},
  };
  ASSERT_EQ(p_.control->SetScanParameters(10, 5000), S_OK);
  for (auto& k : cases) {
    ASSERT_EQ(p_.control->Stop(), S_OK);
    ASSERT_EQ(p_.player->SetPlayerCallback(IID_IUnknown, &cb_), S_OK);
    size_t base = cb_.Count();
    bool once = false;
    cb_.SetHook([&](LONG event, LONG) {
      if (event == DSPE_REWIND_AT_START && !once) {
        once = true;
        k.call();
      }
    });
    graph_->SetCurrentPosition(1000 * kUnits);
    ASSERT_EQ(p_.control->Rewind(), S_OK);
    PumpForEvents(base + 1);
    PumpFor(40);
    EXPECT_EQ(p_.State(), k.state) << k.what;
    // Either the scan was left, or the callback is gone: one event either way.
    EXPECT_EQ(cb_.Count(), base + 1) << k.what;
    cb_.SetHook(nullptr);
  }
}

// The host drops its last reference from inside the callback: the player goes once the handler
// has returned, not under it.
TEST(PlayerWindowModeRelease, LastReleaseInsideTheCallback) {
  Watchdog dog(20s, "LastReleaseInsideTheCallback");
  FakeGraphFactory factory;
  LONG modules = kit::GetModule().GetLockCount();
  struct Case {
    const char* what;
    bool scan;
  } cases[] = {{"graph event", false}, {"scan tick (lock held)", true}};
  for (const auto& k : cases) {
    RecordingCallback cb;
    IOrvikDsPlayer* player = nullptr;
    IDsPlayerControl* control = nullptr;
    {
      PlayerHandle p;
      ASSERT_EQ(p.graph->CreateGraph(), S_OK);
      ASSERT_EQ(p.player->SetPlayerCallback(IID_IUnknown, &cb), S_OK);
      control = p.control;
      ASSERT_EQ(control->SetScanParameters(10, 5000), S_OK);
      ASSERT_EQ(control->Play(), S_OK);
      player = p.DetachPlayer();
    }
    HWND hwnd = static_cast<player::OrvikDsPlayer*>(player)->m_hWnd;
    cb.SetHook([&](LONG, LONG) {
      if (player) {
        IOrvikDsPlayer* last = std::exchange(player, nullptr);
        EXPECT_EQ(last->Release(), 0u);
      }
    });
    if (k.scan) {
      ASSERT_EQ(control->Rewind(), S_OK);
    } else {
      factory.Last()->QueueEvent(0xF01);
    }
    ASSERT_TRUE(PumpUntil([&] { return kit::GetModule().GetLockCount() == modules; }, 5000)) << k.what;
    EXPECT_FALSE(IsWindow(hwnd)) << k.what;
    EXPECT_EQ(cb.Count(), 1u) << k.what;
    PumpFor(30);
    EXPECT_EQ(cb.Count(), 1u) << k.what;
  }
}

}  // namespace
}  // namespace orvik::test
