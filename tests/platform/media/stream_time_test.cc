// Output time-stamping: the stream time of a frame count after a base, at a sample rate and a
// segment rate, exact where 64-bit arithmetic (frames × 10^7) would overflow.
#include "orvik/platform/media/stream_time.h"

#include <gtest/gtest.h>

#include <limits>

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

}  // namespace
}  // namespace orvik::test
