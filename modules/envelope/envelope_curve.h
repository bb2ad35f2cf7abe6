// The envelope's gain curve: a fade-in from the range start and a fade-out ending at the range
// end, each linear or smooth (raised cosine). The meaning of the settings is written down in
// orvik/modules/envelope_interfaces.h. Pure functions; thread-safe.
#pragma once

#include <cstddef>

#include "orvik/platform/win32/types.h"

namespace orvik::modules {

inline constexpr LONG kCurveNone = 0;
inline constexpr LONG kCurveLinear = 1;
inline constexpr LONG kCurveSmooth = 2;

struct EnvelopeSettings {
  LONGLONG length = 0;  // range length, 100-ns units; 0 unknown (no fade-out)
  LONGLONG time1 = 0;   // fade-in length
  LONG mode1 = kCurveNone;
  LONGLONG time2 = 0;  // fade-out length
  LONG mode2 = kCurveNone;
};

bool IsValidCurveMode(LONG mode);
// The curve's value at x in 0..1 (clamped).
double CurveValue(LONG mode, double x);
// The gain at position `t` (100-ns units from the range start).
double EnvelopeGain(const EnvelopeSettings& s, double t);

// Where a span of positions stands, for fast paths: all at gain 1, all silent, or mixed.
enum class SpanKind { kUnity, kSilent, kShaped };
SpanKind ClassifySpan(const EnvelopeSettings& s, double t0, double t1);

}  // namespace orvik::modules
