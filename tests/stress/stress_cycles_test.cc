// Open/play/stop cycles over every fixture format in one process: every cycle must open, play and
// stop cleanly, and the resident memory must stay flat once the first round has warmed the caches.
#include <gtest/gtest.h>

#include <cstdio>

#include "orvik/test/watchdog.h"
#include "stress_util.h"

namespace orvik::test {
namespace {

using namespace std::chrono_literals;

struct Fixture {
  std::string name;
  std::string path;
};

TEST(StressCycles, OpenPlayStopOverAllFormatsKeepsMemoryFlat) {
  Watchdog dog{600s, "StressCycles"};
  setenv("ORVIK_AUDIO_OUTPUT", "null", 1);
  std::vector<Fixture> fixtures;
  for (const FixtureKind& kind : AllFixtureKinds()) {
    const std::string path = FixturePath(std::string("cycle_") + kind.name + kind.extension);
    const std::string missing = kind.make(path, 0.3);
    if (!missing.empty()) {
      std::printf("skipping %s: %s\n", kind.name, missing.c_str());
      continue;
    }
    fixtures.push_back({kind.name, path});
  }
  ASSERT_FALSE(fixtures.empty());

  const long cycles = StressSize(50, 1000);
  const long per_player = 10;  // a new player now and then: creation and final release are cycled too
  const size_t warmup = 2 * fixtures.size();
  long rss_start = ResidentKiB(), rss_warm = 0;
  long completions = 0;

  std::unique_ptr<StressSession> session;
  for (long i = 0; i < cycles; ++i) {
    if (i % per_player == 0) {
      session.reset();
      // Alternate the thread-mode capture path and the window-mode default renderer.
      session = std::make_unique<StressSession>((i / per_player) % 2 == 0);
    }
    if (static_cast<size_t>(i) == warmup) rss_warm = ResidentKiB();
    const Fixture& f = fixtures[static_cast<size_t>(i) % fixtures.size()];
    SCOPED_TRACE("cycle " + std::to_string(i) + " " + f.name);
    const HRESULT open = session->Open(f.path);
    ASSERT_EQ(open, S_OK) << DsPlayerStatusToString(open);
    ASSERT_EQ(session->p.control->Play(), S_OK);
    if (session->capture) {
      ASSERT_TRUE(
          PumpUntil([&] { return session->capture->ByteCount() > 0 || session->p.State() == DSPS_STOPPED; }, 10000));
    } else {
      PumpFor(i % 3 == 0 ? 30 : 5);
    }
    ASSERT_EQ(session->p.control->Stop(), S_OK);
    PumpFor(1);
    ASSERT_EQ(session->p.State(), DSPS_STOPPED);
    for (const auto& e : session->callback.Events()) {
      ASSERT_NE(e.event, DSPE_ERROR) << "error event while playing " << f.name;
    }
    completions += CountEvents(session->callback, DSPE_COMPLETE);
  }
  session.reset();
  const long rss_end = ResidentKiB();
  if (rss_warm == 0) rss_warm = rss_start;
  std::printf("cycles %ld over %zu formats: RSS start %ld KiB, after warm-up %ld KiB, end %ld KiB (%+ld KiB)\n", cycles,
              fixtures.size(), rss_start, rss_warm, rss_end, rss_end - rss_warm);
  ::testing::Test::RecordProperty("rss_warm_kib", std::to_string(rss_warm));
  ::testing::Test::RecordProperty("rss_end_kib", std::to_string(rss_end));
  // Sanitizer allocators keep freed memory in quarantine: the figure means nothing there.
  if (!kSanitized && cycles > static_cast<long>(warmup)) {
    EXPECT_LT(rss_end - rss_warm, 16 * 1024) << "resident memory grew over the cycles";
  }
}

}  // namespace
}  // namespace orvik::test
