/*
 * Turns a position in the range into a gain, and sorts spans of positions so that callers can skip
 * the per-sample work. EnvelopeGain and ClassifySpan share the same activity tests and borders; a
 * change to one has to be matched in the other.
 */
#include "envelope_curve.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvik::modules {
namespace {
bool FadeInActive(const EnvelopeSettings& s) {
  return s.mode1 != kCurveNone && s.time1 > 0;
}
// A fade-out is measured back from the range end, so it needs a known length.
bool FadeOutActive(const EnvelopeSettings& s) {
  return s.mode2 != kCurveNone && s.time2 > 0 && s.length > 0;
}
}  // namespace

bool IsValidCurveMode(LONG mode) {
  return mode == kCurveNone || mode == kCurveLinear || mode == kCurveSmooth;
}

double CurveValue(LONG mode, double x) {
  x = std::clamp(x, 0.0, 1.0);
  switch (mode) {
    case kCurveLinear:
      return x;
    case kCurveSmooth:
      return 0.5 - 0.5 * std::cos(std::numbers::pi * x);
    default:
      return 1.0;
  }
}

// Overlapping fades multiply. With length 100, linear fades of 40 and 80 and t = 30, the gain is
// 0.75 * 0.875 = 0.65625.
double EnvelopeGain(const EnvelopeSettings& s, double t) {
  if (t < 0.0) return 0.0;
  if (s.length > 0 && t > static_cast<double>(s.length)) return 0.0;
  double g = 1.0;
  if (FadeInActive(s) && t < static_cast<double>(s.time1)) g *= CurveValue(s.mode1, t / static_cast<double>(s.time1));
  if (FadeOutActive(s)) {
    double left = static_cast<double>(s.length) - t;
    if (left < static_cast<double>(s.time2)) g *= CurveValue(s.mode2, left / static_cast<double>(s.time2));
  }
  return g;
}

// Expects t0 <= t1, as only the two ends are tested.
SpanKind ClassifySpan(const EnvelopeSettings& s, double t0, double t1) {
  const double len = static_cast<double>(s.length);
  if (t1 < 0.0 || (s.length > 0 && t0 > len)) return SpanKind::kSilent;
  if (t0 < 0.0 || (s.length > 0 && t1 > len)) return SpanKind::kShaped;
  if (FadeInActive(s) && t0 < static_cast<double>(s.time1)) return SpanKind::kShaped;
  if (FadeOutActive(s) && t1 > len - static_cast<double>(s.time2)) return SpanKind::kShaped;
  return SpanKind::kUnity;
}

}  // namespace orvik::modules
