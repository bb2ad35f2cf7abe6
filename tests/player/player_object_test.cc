// The player object: creation in both forms, the interface table, the host's manager and
// callback, a new object's answers, and the recursive lock.
#include <atomic>
#include <thread>

#include "orvik/platform/kit/module.h"
#include "orvik/test/counting_unknown.h"
#include "orvik/test/test_manager.h"
#include "orvik/test/watchdog.h"
#include "player/player_lock.h"
#include "player_test_util.h"

namespace orvik::test {
namespace {

using namespace std::chrono_literals;

// Checks the player as a COM object, without a graph: which interfaces it answers, whose
// references it holds, and what its methods return before CreateGraph. Ownership is read from
// outside, through the module's lock count and the counts kept by the test's own manager, callback
// and outer objects. Where a count must be read after the player is gone, the PlayerHandle sits in
// an inner scope or the inner unknown is released by hand. The last test leaves the player aside
// and runs PlayerLock with two threads.
TEST(PlayerCreation, EveryInterfaceAnswersTheSameIdentityAndNothingElse) {
  Watchdog dog(10s, "PlayerCreation identity");
  PlayerHandle p;
  ASSERT_NE(p.player, nullptr);
  ASSERT_NE(p.graph, nullptr);
  ASSERT_NE(p.control, nullptr);
  ASSERT_NE(p.audio, nullptr);
  IUnknown* identity = nullptr;
  ASSERT_EQ(p.player->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  // The identity is the first entry of the table: IDsPlayerGraph.
  EXPECT_EQ(identity, static_cast<IUnknown*>(p.graph));
  // COM requires one IUnknown pointer per object whichever interface is asked. The explicit casts
  // choose the IUnknown base of each interface, and these bases may have different addresses
  // although the queries must agree.
  for (IUnknown* itf : {static_cast<IUnknown*>(p.graph), static_cast<IUnknown*>(p.control),
                        static_cast<IUnknown*>(p.audio), static_cast<IUnknown*>(p.player)}) {
    IUnknown* again = nullptr;
    ASSERT_EQ(itf->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&again)), S_OK);
    EXPECT_EQ(again, identity);
    again->Release();
  }
  identity->Release();
  void* other = reinterpret_cast<void*>(1);
  // This interface belongs to the host's side: the player calls it and does not implement it.
  EXPECT_EQ(p.player->QueryInterface(IID_IOrvikDsPlayerCallback, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(p.player->QueryInterface(IID_IBaseFilter, &other), E_NOINTERFACE);
}

TEST(PlayerCreation, ObjectHoldsTheModuleUntilItsLastRelease) {
  Watchdog dog(10s, "PlayerCreation module lock");
  // Taken as a baseline because other objects in the process may also hold the module; only the
  // difference of 1 belongs to this player.
  LONG before = kit::GetModule().GetLockCount();
  {
    PlayerHandle p;
    EXPECT_EQ(kit::GetModule().GetLockCount(), before + 1);
  }
  EXPECT_EQ(kit::GetModule().GetLockCount(), before);
}

TEST(PlayerCreation, ArgumentErrors) {
  EXPECT_EQ(player::CreateOrvikDsPlayer(nullptr, IID_IDsPlayerControl, nullptr), E_POINTER);
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(player::CreateOrvikDsPlayer(nullptr, IID_IBaseFilter, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  CountingUnknown outer;
  // An aggregated player can be created only with IID_IUnknown, since the outer needs the inner's
  // own unknown. The refusal leaves the outer's count at its starting 1.
  EXPECT_EQ(player::CreateOrvikDsPlayer(&outer, IID_IDsPlayerControl, &p), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(outer.References(), 1);
}

TEST(PlayerCreation, AggregatedPlayerForwardsItsIUnknownToTheOuter) {
  Watchdog dog(10s, "PlayerCreation aggregated");
  LONG modules = kit::GetModule().GetLockCount();
  CountingUnknown outer;
  IUnknown* inner = nullptr;
  ASSERT_EQ(player::CreateOrvikDsPlayer(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  outer.DelegateTo(inner);
  EXPECT_EQ(kit::GetModule().GetLockCount(), modules + 1);

  IDsPlayerControl* control = nullptr;
  // Asked of the inner unknown, but the interface it returns counts on the outer, whose count goes
  // from 1 to 2 here and back to 1 with control->Release().
  ASSERT_EQ(inner->QueryInterface(IID_IDsPlayerControl, reinterpret_cast<void**>(&control)), S_OK);
  EXPECT_EQ(outer.References(), 2);  // the reference went to the outer
  IUnknown* identity = nullptr;
  ASSERT_EQ(control->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
  identity->Release();
  LONG state = 0;
  EXPECT_EQ(control->GetState(&state), S_OK);
  EXPECT_EQ(state, DSPS_STOPPED);
  control->Release();
  EXPECT_EQ(outer.References(), 1);

  // Detached before the inner unknown is released, so that the outer keeps no pointer to a
  // destroyed player.
  outer.DelegateTo(nullptr);
  inner->Release();
  EXPECT_EQ(kit::GetModule().GetLockCount(), modules);
}

TEST(PlayerCallback, AttachDetachAndRefusal) {
  Watchdog dog(10s, "PlayerCallback");
  PlayerHandle p;
  RecordingCallback cb;
  EXPECT_EQ(p.player->SetPlayerCallback(IID_IUnknown, &cb), S_OK);
  EXPECT_EQ(cb.NetReferences(), 0);  // held without a reference
  // Since the player takes no reference, the host must keep the callback alive while it is
  // attached. Here it is detached before cb goes out of scope, which happens before p does.
  EXPECT_EQ(p.player->SetPlayerCallback(IID_IUnknown, nullptr), S_OK);
  EXPECT_EQ(cb.NetReferences(), 0);  // and not released on detach

  CountingUnknown notACallback;
  EXPECT_EQ(p.player->SetPlayerCallback(IID_IUnknown, &notACallback), E_NOINTERFACE);
  EXPECT_EQ(notACallback.References(), 1);
}

TEST(PlayerManager, KeepsOneReferenceAndDropsItOnRefusalAndAtTheEnd) {
  Watchdog dog(10s, "PlayerManager");
  TestManager manager;
  manager.SetDecline(E_NOTIMPL);
  CountingUnknown notAManager;
  {
    PlayerHandle p;
    EXPECT_EQ(p.player->SetDsPlayerCsManager(IID_IUnknown, &manager), S_OK);
    EXPECT_EQ(manager.References(), 2);
    EXPECT_EQ(p.player->SetDsPlayerCsManager(IID_IUnknown, &manager), S_OK);
    EXPECT_EQ(manager.References(), 2);  // the previous reference went first
    // The old manager is let go before the new one is queried, so a refusal leaves the player with
    // no manager instead of the previous one.
    EXPECT_EQ(p.player->SetDsPlayerCsManager(IID_IUnknown, &notAManager), E_NOINTERFACE);
    EXPECT_EQ(manager.References(), 1);  // released even though the new one was refused
    EXPECT_EQ(notAManager.References(), 1);
    EXPECT_EQ(p.player->SetDsPlayerCsManager(IID_IUnknown, &manager), S_OK);
    // Null returns an error code but still has an effect: the count falls from 2 to 1, so the
    // manager is gone afterwards.
    EXPECT_EQ(p.player->SetDsPlayerCsManager(IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(manager.References(), 1);
    // Attached once more so that the player's destruction has a reference to drop.
    EXPECT_EQ(p.player->SetDsPlayerCsManager(IID_IUnknown, &manager), S_OK);
  }
  EXPECT_EQ(manager.References(), 1);  // the final release let it go
}

TEST(PlayerDefaults, NewObjectAnswersWithoutAGraph) {
  Watchdog dog(10s, "PlayerDefaults");
  PlayerHandle p;
  IDsPlayerControl* c = p.control;
  EXPECT_EQ(p.State(), DSPS_STOPPED);
  LONG interval = 0, step = 0;
  EXPECT_EQ(c->GetScanParameters(&interval, &step), S_OK);
  EXPECT_EQ(interval, 500);
  EXPECT_EQ(step, 5000);

  LONGLONG ll = 0;
  double rate = 0;
  // The results show the order of the checks: GetRate(nullptr) gives E_POINTER although the graph
  // is missing too, while a valid pointer gives E_UNEXPECTED. Stop and EndScan succeed because
  // there is nothing to stop, and the volume and balance calls report the missing graph as E_FAIL.
  struct Case {
    const char* what;
    HRESULT got;
    HRESULT want;
  } cases[] = {
      {"Stop", c->Stop(), S_OK},
      {"Play", c->Play(), E_UNEXPECTED},
      {"Pause(1)", c->Pause(1), E_UNEXPECTED},
      {"Pause(0)", c->Pause(0), E_UNEXPECTED},
      {"FastForward", c->FastForward(), E_UNEXPECTED},
      {"Rewind", c->Rewind(), E_UNEXPECTED},
      {"EndScan", c->EndScan(), S_OK},
      {"SetRate", c->SetRate(2.0), E_UNEXPECTED},
      {"GetRate", c->GetRate(&rate), E_UNEXPECTED},
      {"GetRate(NULL)", c->GetRate(nullptr), E_POINTER},
      {"GetDuration", c->GetDuration(&ll), E_UNEXPECTED},
      {"GetDuration(NULL)", c->GetDuration(nullptr), E_POINTER},
      {"GetPosition", c->GetPosition(&ll), E_UNEXPECTED},
      {"GetPosition(NULL)", c->GetPosition(nullptr), E_POINTER},
      {"SetPosition", c->SetPosition(1000), E_UNEXPECTED},
      {"GetState(NULL)", c->GetState(nullptr), E_POINTER},
      {"GetScanParameters(NULL, step)", c->GetScanParameters(nullptr, &step), E_POINTER},
      {"GetScanParameters(interval, NULL)", c->GetScanParameters(&interval, nullptr), E_POINTER},
      {"ControlReserved1", c->ControlReserved1(7), S_OK},
      {"ControlReserved2", c->ControlReserved2(7), S_OK},
      {"ControlReserved3", c->ControlReserved3(7), S_OK},
      {"ControlReserved4", c->ControlReserved4(7), S_OK},
      {"SetVolume", p.audio->SetVolume(-100), E_FAIL},
      {"GetVolume", p.audio->GetVolume(reinterpret_cast<LONG*>(&ll)), E_FAIL},
      {"SetBalance", p.audio->SetBalance(100), E_FAIL},
      {"GetBalance", p.audio->GetBalance(reinterpret_cast<LONG*>(&ll)), E_FAIL},
      {"AudioReserved1", p.audio->AudioReserved1(1), DSPLAYER_E_NOTSUPPORTED},
      {"AudioReserved2", p.audio->AudioReserved2(1), DSPLAYER_E_NOTSUPPORTED},
      {"AudioReserved3", p.audio->AudioReserved3(1), DSPLAYER_E_NOTSUPPORTED},
      {"AudioReserved4", p.audio->AudioReserved4(1, 2), DSPLAYER_E_NOTSUPPORTED},
      {"OpenDsPlayer(NULL, NULL)", p.player->OpenDsPlayer(IID_IQuenCsMedia, nullptr, IID_IQuenCsMedia, nullptr, 0),
       E_INVALIDARG},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(k.got, k.want) << k.what << ": " << DsPlayerStatusToString(k.got);
  }
  // The refused Play, Pause and scan calls must not have moved the state.
  EXPECT_EQ(p.State(), DSPS_STOPPED);
}

TEST(PlayerScanParameters, RefusesValuesTheScanCannotRunWith) {
  PlayerHandle p;
  struct Case {
    LONG interval, step;
    HRESULT want;
  } cases[] = {
      {250, 2000, S_OK}, {1, 0, S_OK}, {0, 1000, E_INVALIDARG}, {-5, 1000, E_INVALIDARG}, {100, -1, E_INVALIDARG},
  };
  for (const auto& k : cases) {
    // Each case starts from a known pair, because an accepted case leaves its own values behind.
    ASSERT_EQ(p.control->SetScanParameters(400, 3000), S_OK);
    EXPECT_EQ(p.control->SetScanParameters(k.interval, k.step), k.want) << k.interval << "/" << k.step;
    LONG interval = 0, step = 0;
    p.control->GetScanParameters(&interval, &step);
    // A refused pair changes neither value. For 100/-1 the interval alone would be valid, yet it
    // stays 400, so both are checked before either is stored.
    EXPECT_EQ(interval, k.want == S_OK ? k.interval : 400);
    EXPECT_EQ(step, k.want == S_OK ? k.step : 3000);
  }
}

TEST(PlayerLockTest, RecursiveAndReleasableForAWait) {
  Watchdog dog(10s, "PlayerLock");
  player::PlayerLock lock;
  std::atomic<bool> taken{false};
  {
    player::PlayerLockGuard outer(&lock);
    player::PlayerLockGuard inner(&lock);  // recursion on one thread
    EXPECT_TRUE(lock.HeldByCurrentThread());
    // Started while this thread holds the lock twice, so it cannot set taken until both levels are
    // given up.
    std::thread other([&] {
      player::PlayerLockGuard g(&lock);
      taken = true;
    });
    {
      // Left completely for the wait: the other thread gets through.
      player::PlayerLockReleaseForWait unlocked(&lock);
      EXPECT_FALSE(lock.HeldByCurrentThread());
      // Joined inside the scope, while the lock is free. If only one of the two levels had been
      // released, the other thread would stay blocked and this join would never return.
      other.join();
    }
    EXPECT_TRUE(taken.load());
    // Leaving the scope took the lock back, and the two guards then release it level by level.
    EXPECT_TRUE(lock.HeldByCurrentThread());
  }
  EXPECT_FALSE(lock.HeldByCurrentThread());
  // Releasing a lock the thread does not hold is a no-op.
  EXPECT_EQ(lock.ReleaseForWait(), 0);
}

}  // namespace
}  // namespace orvik::test
