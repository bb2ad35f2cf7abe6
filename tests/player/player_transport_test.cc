// IDsPlayerControl against the fake graph: the state table, the seeks Play makes, Stop, Pause,
// rate, position and duration, and entering and leaving the scan modes (no ticks here).
#include "orvik/test/watchdog.h"
#include "player/player.h"
#include "player_test_peer.h"
#include "player_test_util.h"

namespace orvik::test {
namespace {

using namespace std::chrono_literals;

// Each test starts with a new player in window mode that holds one fake graph with an empty call
// log. Transport calls go through `p_`, and their effect is read from the log in `graph_`. Private
// fields are reached through `impl()` and the peer.
class PlayerTransportTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(FakeGraphScript{}); }
  // The script has to be set before `CreateGraph`, because the factory applies it to the graph it
  // makes. Clearing the log drops the calls made while the graph was built, so a test counts only
  // its own. A failing ASSERT leaves this helper but not the test that called it. A test may call
  // it again to give the same player another graph.
  void Open(const FakeGraphScript& script) {
    factory_.SetScript(script);
    ASSERT_EQ(p_.graph->CreateGraph(), S_OK);
    graph_ = factory_.Last();
    graph_->ClearCalls();
  }
  player::OrvikDsPlayer* impl() { return static_cast<player::OrvikDsPlayer*>(p_.control); }
  // Gives the call names in order, for checks that `Count` cannot make, such as `Pause` coming
  // before `StopWhenReady`.
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (const auto& c : graph_->Calls()) out.push_back(c.name);
    return out;
  }

  // Members are destroyed in reverse order: the test's graph reference goes first, then the
  // player, then the factory, and the watchdog last, so it still covers a player teardown that
  // hangs.
  Watchdog dog_{20s, "PlayerTransportTest"};
  FakeGraphFactory factory_;
  PlayerHandle p_;
  ComPtr<FakeGraph> graph_;
};

// The rows share one player, and each starts in the state the row before it left, so their order
// is part of the test. The second `Stop`, for example, puts the player back to DSPS_STOPPED so
// that `Pause(0)` is tried from there. After one failing row, later failures may only be its
// consequence.
TEST_F(PlayerTransportTest, StateTable) {
  IDsPlayerControl* c = p_.control;
  struct Step {
    const char* what;
    std::function<HRESULT()> call;
    LONG state;
  } steps[] = {
      {"Play", [&] { return c->Play(); }, DSPS_PLAYING},
      {"Pause(1)", [&] { return c->Pause(1); }, DSPS_PAUSED},
      {"Pause(0)", [&] { return c->Pause(0); }, DSPS_PLAYING},
      {"FastForward", [&] { return c->FastForward(); }, DSPS_FASTFORWARD},
      {"Rewind", [&] { return c->Rewind(); }, DSPS_REWIND},
      {"EndScan", [&] { return c->EndScan(); }, DSPS_PLAYING},
      {"EndScan again", [&] { return c->EndScan(); }, DSPS_PLAYING},
      {"Rewind", [&] { return c->Rewind(); }, DSPS_REWIND},
      {"Pause(1) in a scan", [&] { return c->Pause(1); }, DSPS_PAUSED},
      {"Pause(0) resumes plain playback", [&] { return c->Pause(0); }, DSPS_PLAYING},
      {"FastForward", [&] { return c->FastForward(); }, DSPS_FASTFORWARD},
      {"Play leaves the scan", [&] { return c->Play(); }, DSPS_PLAYING},
      {"FastForward", [&] { return c->FastForward(); }, DSPS_FASTFORWARD},
      {"Stop", [&] { return c->Stop(); }, DSPS_STOPPED},
      {"Pause(1) while stopped", [&] { return c->Pause(1); }, DSPS_PAUSED},
      {"Stop", [&] { return c->Stop(); }, DSPS_STOPPED},
      {"Pause(0) while stopped starts", [&] { return c->Pause(0); }, DSPS_PLAYING},
      {"Stop", [&] { return c->Stop(); }, DSPS_STOPPED},
      {"FastForward from stopped", [&] { return c->FastForward(); }, DSPS_FASTFORWARD},
  };
  for (auto& s : steps) {
    EXPECT_EQ(s.call(), S_OK) << s.what;
    EXPECT_EQ(p_.State(), s.state) << s.what << ": " << DsPlayerStateToString(p_.State());
  }
}

TEST_F(PlayerTransportTest, PlaySeeksToTheRangeEveryTimeAndRunsLast) {
  PlayerTestPeer::StartTime(impl()) = 1500;
  PlayerTestPeer::StopTime(impl()) = 9000;
  ASSERT_EQ(p_.control->Play(), S_OK);
  // Start and stop are held in milliseconds and sent as two separate seeks: 1500 becomes
  // 15,000,000 units in the first, 9000 becomes 90,000,000 in the second. The side a call does not
  // set is recorded as -1.
  auto seeks = graph_->CallsNamed("SetPositions");
  ASSERT_EQ(seeks.size(), 2u);
  EXPECT_EQ(seeks[0].a, 1500 * kUnits);
  EXPECT_EQ(seeks[0].b, -1);
  EXPECT_EQ(seeks[1].a, -1);
  EXPECT_EQ(seeks[1].b, 9000 * kUnits);
  // `Run` has to follow both seeks, so that the range is in place before the graph starts.
  EXPECT_EQ(Names().back(), "Run");

  ASSERT_EQ(p_.control->Pause(1), S_OK);
  graph_->ClearCalls();
  ASSERT_EQ(p_.control->Pause(0), S_OK);  // the resume seeks again
  EXPECT_EQ(graph_->Count("SetPositions"), 2);
  EXPECT_EQ(graph_->Count("Run"), 1);
}

TEST_F(PlayerTransportTest, PlayWithoutRangeDoesNotSeekAndFailedSeeksDoNotFailIt) {
  ASSERT_EQ(p_.control->Play(), S_OK);
  EXPECT_EQ(graph_->Count("SetPositions"), 0);
  ASSERT_EQ(p_.control->Stop(), S_OK);

  FakeGraphScript script;
  script.fail_set_positions = 2;
  graph_->SetScript(script);
  PlayerTestPeer::StartTime(impl()) = 100;
  PlayerTestPeer::StopTime(impl()) = 200;
  EXPECT_EQ(p_.control->Play(), S_OK);
  EXPECT_EQ(p_.State(), DSPS_PLAYING);
}

// `Pause(0)` on a stopped player also starts the graph, so it returns the same error from `Run`
// and likewise leaves DSPS_STOPPED.
TEST_F(PlayerTransportTest, FailedRunLeavesTheState) {
  FakeGraphScript script;
  script.run_result = E_ACCESSDENIED;
  graph_->SetScript(script);
  EXPECT_EQ(p_.control->Play(), E_ACCESSDENIED);
  EXPECT_EQ(p_.State(), DSPS_STOPPED);
  EXPECT_EQ(p_.control->Pause(0), E_ACCESSDENIED);
  EXPECT_EQ(p_.State(), DSPS_STOPPED);
}

TEST_F(PlayerTransportTest, StopTwiceTouchesTheGraphOnce) {
  ASSERT_EQ(p_.control->Play(), S_OK);
  graph_->ClearCalls();
  EXPECT_EQ(p_.control->Stop(), S_OK);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Pause", "StopWhenReady"}));
  graph_->ClearCalls();
  EXPECT_EQ(p_.control->Stop(), S_OK);
  EXPECT_TRUE(graph_->Calls().empty());
}

TEST_F(PlayerTransportTest, StopRecordsStoppedEvenWhenTheGraphRefuses) {
  FakeGraphScript script;
  script.stop_when_ready_result = E_UNEXPECTED;
  graph_->SetScript(script);
  ASSERT_EQ(p_.control->Play(), S_OK);
  EXPECT_EQ(p_.control->Stop(), E_UNEXPECTED);
  EXPECT_EQ(p_.State(), DSPS_STOPPED);

  script.stop_when_ready_result = S_OK;
  // `StopWhenReady` succeeds again in this script, so the E_FAIL below can come only from the
  // pause that `Stop` makes first.
  script.pause_result = E_FAIL;
  graph_->SetScript(script);
  ASSERT_EQ(p_.control->Play(), S_OK);
  EXPECT_EQ(p_.control->Stop(), E_FAIL);
  EXPECT_EQ(p_.State(), DSPS_STOPPED);
  // A refused pause keeps the state.
  ASSERT_EQ(p_.control->Play(), S_OK);
  EXPECT_EQ(p_.control->Pause(1), E_FAIL);
  EXPECT_EQ(p_.State(), DSPS_PLAYING);
}

TEST_F(PlayerTransportTest, StopAfterGraphReleasedStillRecordsStopped) {
  ASSERT_EQ(p_.control->Play(), S_OK);
  ASSERT_EQ(p_.graph->ReleaseGraph(), S_OK);
  // `Stop` on a stopped player returns S_OK without using the graph, so E_UNEXPECTED also shows
  // that `ReleaseGraph` had not changed the state to stopped.
  EXPECT_EQ(p_.control->Stop(), E_UNEXPECTED);
  EXPECT_EQ(p_.State(), DSPS_STOPPED);
}

TEST_F(PlayerTransportTest, RateIsPassedOnUnlessFixed) {
  EXPECT_EQ(p_.control->SetRate(2.0), S_OK);
  double rate = 0;
  EXPECT_EQ(p_.control->GetRate(&rate), S_OK);
  EXPECT_EQ(rate, 2.0);
  EXPECT_EQ(p_.control->SetRate(-1.0), E_INVALIDARG);  // the graph's refusal, unchanged

  PlayerTestPeer::RateFixed(impl()) = 1;
  graph_->ClearCalls();
  // With the rate fixed, S_OK does not mean the rate changed. A caller has to ask `GetRate`, which
  // still gives the 2.0 set earlier.
  EXPECT_EQ(p_.control->SetRate(0.5), S_OK);
  EXPECT_EQ(graph_->Count("SetRate"), 0);
  EXPECT_EQ(p_.control->GetRate(&rate), S_OK);
  EXPECT_EQ(rate, 2.0);
  ASSERT_EQ(p_.graph->ReleaseGraph(), S_OK);
  EXPECT_EQ(p_.control->SetRate(0.5), S_OK);  // fixed wins even without a graph
}

TEST_F(PlayerTransportTest, SetPositionRetriesOnce) {
  // `failures` is how many seeks fail before one succeeds. With 1, the second attempt succeeds and
  // the first error is not reported; with 2, both attempts fail and the caller gets E_FAIL without
  // a third.
  struct Case {
    int failures;
    HRESULT want;
    int calls;
  } cases[] = {{0, S_OK, 1}, {1, S_OK, 2}, {2, E_FAIL, 2}};
  for (const auto& k : cases) {
    FakeGraphScript script;
    script.fail_set_positions = k.failures;
    graph_->SetScript(script);
    graph_->ClearCalls();
    EXPECT_EQ(p_.control->SetPosition(12345), k.want) << k.failures;
    auto seeks = graph_->CallsNamed("SetPositions");
    ASSERT_EQ(static_cast<int>(seeks.size()), k.calls) << k.failures;
    for (const auto& s : seeks) EXPECT_EQ(s.a, 12345 * kUnits);
  }
  LONGLONG pos = 0;
  EXPECT_EQ(p_.control->GetPosition(&pos), S_OK);
  EXPECT_EQ(pos, 12345);
  // Large positions are converted in 64 bits on the way in.
  EXPECT_EQ(p_.control->SetPosition(5000000000LL), S_OK);
  // 5,000,000,000 ms is already beyond 32 bits and becomes 50,000,000,000,000 units. The value is
  // read from the graph, not through `GetPosition`, so errors in the two conversions cannot cancel
  // out.
  EXPECT_EQ(graph_->CurrentPosition(), 5000000000LL * kUnits);
}

TEST_F(PlayerTransportTest, DurationFromTheGraphOrTheVbrHeader) {
  LONGLONG d = 0;
  EXPECT_EQ(p_.control->GetDuration(&d), S_OK);
  EXPECT_EQ(d, 60000);
  PlayerTestPeer::VbrHeader(impl()).m_bHeaderFound = 1;
  PlayerTestPeer::VbrHeader(impl()).m_lDurationSec = 0;
  EXPECT_EQ(p_.control->GetDuration(&d), S_OK);
  EXPECT_EQ(d, 60000);  // a header without a duration does not count
  // The header's duration is in seconds and takes precedence over the graph's 60000 ms once it is
  // nonzero: 42 becomes 42000.
  PlayerTestPeer::VbrHeader(impl()).m_lDurationSec = 42;
  EXPECT_EQ(p_.control->GetDuration(&d), S_OK);
  EXPECT_EQ(d, 42000);
  // The header must be off again, or its duration would hide the graph's error below.
  PlayerTestPeer::VbrHeader(impl()).m_bHeaderFound = 0;

  FakeGraphScript script;
  script.duration_result = E_NOTIMPL;
  graph_->SetScript(script);
  EXPECT_EQ(p_.control->GetDuration(&d), E_NOTIMPL);
}

TEST_F(PlayerTransportTest, FastForwardTwiceKeepsItsPositionAndRewindRereadsIt) {
  graph_->SetCurrentPosition(10000 * kUnits);
  ASSERT_EQ(p_.control->FastForward(), S_OK);
  EXPECT_EQ(PlayerTestPeer::ScanPosition(impl()).load(), 10000);
  // Moving the graph shows which calls read its position again: the repeated `FastForward` keeps
  // 10000, while the switch to `Rewind` picks up 20000.
  graph_->SetCurrentPosition(20000 * kUnits);
  graph_->ClearCalls();
  ASSERT_EQ(p_.control->FastForward(), S_OK);
  EXPECT_EQ(PlayerTestPeer::ScanPosition(impl()).load(), 10000);
  EXPECT_TRUE(graph_->Calls().empty());

  ASSERT_EQ(p_.control->Rewind(), S_OK);
  EXPECT_EQ(PlayerTestPeer::ScanPosition(impl()).load(), 20000);
  // The scan forward was left on the way: rate back to 1.0.
  auto rates = graph_->CallsNamed("SetRate");
  ASSERT_EQ(rates.size(), 1u);
  // The fake logs the rate in thousandths, so 1000 is 1.0.
  EXPECT_EQ(rates[0].a, 1000);
  EXPECT_EQ(p_.State(), DSPS_REWIND);
}

TEST_F(PlayerTransportTest, ScanEntryFailsWithThePositionError) {
  ASSERT_EQ(p_.control->FastForward(), S_OK);
  ASSERT_EQ(p_.graph->ReleaseGraph(), S_OK);
  EXPECT_EQ(p_.control->Rewind(), E_UNEXPECTED);
  EXPECT_EQ(p_.State(), DSPS_FASTFORWARD);  // no graph: the leave-scan step could not run
  // `EndScan` returns S_OK even without a graph, so its result does not tell the caller that the
  // graph is gone.
  EXPECT_EQ(p_.control->EndScan(), S_OK);
}

TEST_F(PlayerTransportTest, PlayWithoutBasicAudioSwitchesToThreadModeForGood) {
  FakeGraphScript script;
  script.has_basic_audio = false;
  Open(script);
  // Creating the graph does not detect the missing audio interface; the first `Play` does, and the
  // mode changes there.
  ASSERT_EQ(PlayerTestPeer::ThreadMode(impl()).load(), 0);
  ASSERT_EQ(p_.control->Play(), S_OK);
  EXPECT_EQ(PlayerTestPeer::ThreadMode(impl()).load(), 1);
  ASSERT_EQ(p_.control->Stop(), S_OK);
  // A later graph gets no notification window, even with an audio renderer.
  Open(FakeGraphScript{});
  EXPECT_EQ(graph_->NotifyWindow(), nullptr);
  ASSERT_EQ(p_.control->Play(), S_OK);
  // The mode belongs to the player, not the graph, so playing a graph that has audio does not
  // switch it back.
  EXPECT_EQ(PlayerTestPeer::ThreadMode(impl()).load(), 1);
  ASSERT_EQ(p_.control->Stop(), S_OK);
}

TEST_F(PlayerTransportTest, AudioControlPassesValuesThroughUnchanged) {
  EXPECT_EQ(p_.audio->SetVolume(-2500), S_OK);
  LONG v = 1;
  EXPECT_EQ(p_.audio->GetVolume(&v), S_OK);
  EXPECT_EQ(v, -2500);
  EXPECT_EQ(p_.audio->SetBalance(4000), S_OK);
  EXPECT_EQ(p_.audio->GetBalance(&v), S_OK);
  EXPECT_EQ(v, 4000);
  struct Case {
    const char* what;
    HRESULT got;
  } refused[] = {{"volume 1", p_.audio->SetVolume(1)},
                 {"volume -10001", p_.audio->SetVolume(-10001)},
                 {"balance 10001", p_.audio->SetBalance(10001)},
                 {"balance -10001", p_.audio->SetBalance(-10001)},
                 {"GetVolume(NULL)", p_.audio->GetVolume(nullptr)},
                 {"GetBalance(NULL)", p_.audio->GetBalance(nullptr)}};
  for (const auto& k : refused) {
    EXPECT_TRUE(k.got == E_INVALIDARG || k.got == E_POINTER) << k.what << ": " << DsPlayerStatusToString(k.got);
  }
  EXPECT_EQ(graph_->CallsNamed("put_Volume").back().a, -10001);  // reached the graph unchanged
  EXPECT_EQ(p_.audio->AudioReserved4(1, 2), DSPLAYER_E_NOTSUPPORTED);

  FakeGraphScript script;
  script.has_basic_audio = false;
  Open(script);
  EXPECT_EQ(p_.audio->SetVolume(0), E_NOINTERFACE);
  EXPECT_EQ(p_.audio->GetBalance(&v), E_NOINTERFACE);
}

}  // namespace
}  // namespace orvik::test
