// Output time-stamping: the stream time of a frame count after a base, at a sample rate and a
// segment rate, exact where 64-bit arithmetic (frames × 10^7) would overflow; and the time line a
// filter's output runs on, which leaves no gap between the runs it stamps.
#include "orvik/platform/media/stream_time.h"

#include <gtest/gtest.h>

#include <limits>

#include "orvik/platform/media/allocator.h"

namespace orvik::test {
namespace {

using media::StreamTimeAfter;

struct StampCase {
  const char* name;
  REFERENCE_TIME base;
  LONGLONG frames;
  LONGLONG sample_rate;
  double rate;
  REFERENCE_TIME expected;
};

TEST(StreamTimeAfter, FramesOverTheRateFromTheBase) {
  constexpr REFERENCE_TIME kMax = std::numeric_limits<REFERENCE_TIME>::max();
  const StampCase cases[] = {
      {"nothing yet", 0, 0, 44100, 1.0, 0},
      {"one second after the base", 1000, 44100, 44100, 1.0, 1000 + 10000000},
      {"a frame is cut to whole units", 0, 1, 44100, 1.0, 226},
      {"double rate halves stream time", 0, 44100, 44100, 2.0, 5000000},
      {"half rate doubles it", 0, 44100, 44100, 0.5, 20000000},
      {"three quarters", 0, 48000, 48000, 0.75, 13333333},
      {"a base before zero", -5000000, 22050, 44100, 1.0, 0},
      {"no rate: the segment plays at 1", 7, 48000, 48000, 0.0, 7 + 10000000},
      {"no sample rate: the base", 42, 1000, 0, 1.0, 42},
      {"ten hours at 192 kHz", 0, 36000LL * 192000, 192000, 1.0, 36000LL * 10000000},
      // frames × 10^7 is past 2^63 in these: 64-bit arithmetic overflows, the result does not.
      {"10^12 frames at 48 kHz", 0, 1000000000000LL, 48000, 1.0, 208333333333333LL},
      {"4·10^12 frames at 384 kHz", 5, 4000000000000LL, 384000, 1.0, 5 + 104166666666666LL},
      // Here double arithmetic (frames × 10^7 / rate) comes out one unit late.
      {"3.6·10^12 frames at 44.1 kHz", 0, 3615478509612LL, 44100, 1.0, 819836396737414LL},
      {"10^12 frames at 48 kHz, rate 1.5", 0, 1000000000000LL, 48000, 1.5, 138888888888888LL},
      {"beyond any stream time: held at the end", 0, kMax, 1, 1.0, kMax},
  };
  for (const StampCase& c : cases) {
    EXPECT_EQ(c.expected, StreamTimeAfter(c.base, c.frames, c.sample_rate, c.rate)) << c.name;
  }
}

TEST(OutputTimeline, RunsStartAtTheFirstInputAfterAResetAndFollowOnWithoutGaps) {
  ComPtr<media::MemAllocator> alloc = media::MemAllocator::Create();
  ALLOCATOR_PROPERTIES req{2, 64, 1, 0}, actual{};
  ASSERT_EQ(S_OK, alloc->SetProperties(&req, &actual));
  ASSERT_EQ(S_OK, alloc->Commit());
  ComPtr<IMediaSample> timed, untimed;
  ASSERT_EQ(S_OK, alloc->GetBuffer(timed.put(), nullptr, nullptr, 0));
  ASSERT_EQ(S_OK, alloc->GetBuffer(untimed.put(), nullptr, nullptr, 0));
  REFERENCE_TIME t0 = 5000000, t1 = 6000000;
  timed->SetTime(&t0, &t1);

  media::OutputTimeline line;
  line.TakeBase(timed.get());
  line.TakeBase(untimed.get());  // a run is under way: the later input changes nothing
  REFERENCE_TIME a0, a1, b0, b1;
  line.Stamp(441, 44100, 1.0, &a0, &a1);
  line.Stamp(1000, 44100, 1.0, &b0, &b1);
  EXPECT_EQ(5000000, a0);
  EXPECT_EQ(5100000, a1);
  EXPECT_EQ(a1, b0);
  EXPECT_EQ(5000000 + 10000000LL * 1441 / 44100, b1);

  // After a reset the next input sets the base: an untimed one puts the run at 0.
  line.Reset();
  line.TakeBase(untimed.get());
  line.Stamp(441, 44100, 2.0, &a0, &a1);
  EXPECT_EQ(0, a0);
  EXPECT_EQ(50000, a1);
  alloc->Decommit();
}

}  // namespace
}  // namespace orvik::test
