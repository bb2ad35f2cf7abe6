// The envelope's gain curve at chosen positions, and the span classification its fast paths use.
#include "envelope_curve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace orvik::modules {
namespace {

// Checks the envelope's gain against values worked out by hand and the classification of time
// spans against the same settings. Positions and lengths are in 100 ns units, so the tables are
// written in seconds and multiplied by this constant. EnvelopeGain combines a fade-in and a
// fade-out, CurveValue gives the shape of one fade over 0 to 1, and ClassifySpan tells whether a
// whole span is silent, unchanged or shaped.
constexpr double kSec = 1e7;

struct GainCase {
  const char* name;
  EnvelopeSettings s;
  double t_seconds;
  double gain;
};

void PrintTo(const GainCase& c, std::ostream* os) {
  *os << c.name;
}

// The fields are the total length, then length and curve of the fade-in, then those of the
// fade-out. Here the gain rises from 0 to 2 s, stays at 1 until 10 - 4 = 6 s and falls to 0 at 10
// s.
const EnvelopeSettings kSmooth{static_cast<LONGLONG>(10 * kSec), static_cast<LONGLONG>(2 * kSec), kCurveSmooth,
                               static_cast<LONGLONG>(4 * kSec), kCurveSmooth};
const EnvelopeSettings kLinear{static_cast<LONGLONG>(10 * kSec), static_cast<LONGLONG>(2 * kSec), kCurveLinear,
                               static_cast<LONGLONG>(4 * kSec), kCurveLinear};
// Fades longer than half the range overlap and multiply.
const EnvelopeSettings kOverlap{static_cast<LONGLONG>(2 * kSec), static_cast<LONGLONG>(2 * kSec), kCurveLinear,
                                static_cast<LONGLONG>(2 * kSec), kCurveLinear};
// A total length of 0 means unknown, so the fade-out set here has no end to count back from and
// does not apply.
const EnvelopeSettings kFadeInOnly{0, static_cast<LONGLONG>(1 * kSec), kCurveSmooth, static_cast<LONGLONG>(1 * kSec),
                                   kCurveSmooth};

// A fade-out is measured by the time left: at 9.5 s, 0.5 of 4 s remain, so the smooth curve is
// taken at 0.125 and gives about 0.038. In the overlap case both fades are at one half, and 0.5 *
// 0.5 = 0.25.
const GainCase kGains[] = {
    {"SmoothStart", kSmooth, 0.0, 0.0},
    {"SmoothQuarterIn", kSmooth, 0.5, 0.5 - 0.5 * std::cos(std::numbers::pi * 0.25)},
    {"SmoothHalfIn", kSmooth, 1.0, 0.5},
    {"SmoothFlat", kSmooth, 4.0, 1.0},
    {"SmoothFadeOutStarts", kSmooth, 6.0, 1.0},
    {"SmoothHalfOut", kSmooth, 8.0, 0.5},
    {"SmoothLateOut", kSmooth, 9.5, 0.5 - 0.5 * std::cos(std::numbers::pi * 0.125)},
    {"SmoothEnd", kSmooth, 10.0, 0.0},
    {"AfterTheRange", kSmooth, 10.5, 0.0},
    {"BeforeTheRange", kSmooth, -0.1, 0.0},
    {"LinearQuarterIn", kLinear, 0.5, 0.25},
    {"LinearThreeQuartersOut", kLinear, 7.0, 0.75},
    {"OverlapMiddle", kOverlap, 1.0, 0.25},
    {"UnknownLengthHasNoFadeOut", kFadeInOnly, 100.0, 1.0},
    {"ModeNoneTurnsTheFadeOff",
     {static_cast<LONGLONG>(10 * kSec), static_cast<LONGLONG>(2 * kSec), kCurveNone, 0, kCurveNone},
     0.5,
     1.0},
};

class EnvelopeGainTest : public ::testing::TestWithParam<GainCase> {};

TEST_P(EnvelopeGainTest, GainAtPosition) {
  const GainCase& c = GetParam();
  EXPECT_NEAR(c.gain, EnvelopeGain(c.s, c.t_seconds * kSec), 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Table, EnvelopeGainTest, ::testing::ValuesIn(kGains),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EnvelopeCurveTest, SmoothCurveIsMonotonicAndFlatAtItsEnds) {
  // Starting below the curve's range lets the first point pass.
  double prev = -1.0;
  for (int i = 0; i <= 1000; ++i) {
    double v = CurveValue(kCurveSmooth, i / 1000.0);
    EXPECT_GE(v, prev);
    prev = v;
  }
  // A straight line would give 0.01 here and fail; the raised cosine gives about 0.00025.
  EXPECT_LT(CurveValue(kCurveSmooth, 0.01), 0.001);
  EXPECT_GT(CurveValue(kCurveSmooth, 0.99), 0.999);
}

TEST(EnvelopeCurveTest, SpansAreClassifiedForTheFastPaths) {
  // A span is unity or silent only when that holds from end to end. The unity span may touch both
  // fades, at 2 s and 6 s, but reaching 0.1 s into either makes it shaped, and so does crossing
  // the start of the range.
  EXPECT_EQ(SpanKind::kUnity, ClassifySpan(kSmooth, 2 * kSec, 6 * kSec));
  EXPECT_EQ(SpanKind::kShaped, ClassifySpan(kSmooth, 1.9 * kSec, 3 * kSec));
  EXPECT_EQ(SpanKind::kShaped, ClassifySpan(kSmooth, 5 * kSec, 6.1 * kSec));
  EXPECT_EQ(SpanKind::kSilent, ClassifySpan(kSmooth, 10.1 * kSec, 11 * kSec));
  EXPECT_EQ(SpanKind::kSilent, ClassifySpan(kSmooth, -2 * kSec, -1 * kSec));
  EXPECT_EQ(SpanKind::kShaped, ClassifySpan(kSmooth, -1 * kSec, 1 * kSec));
}

}  // namespace
}  // namespace orvik::modules
