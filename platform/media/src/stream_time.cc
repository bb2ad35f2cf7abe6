// Frame counts to stream time.
#include "orvik/platform/media/stream_time.h"

#include <cmath>
#include <limits>

namespace orvik::media {

REFERENCE_TIME StreamTimeAfter(REFERENCE_TIME base, LONGLONG frames, LONGLONG sample_rate, double rate) {
  if (sample_rate <= 0) return base;
  if (!(rate > 0) || !std::isfinite(rate)) rate = 1.0;
  using Wide = unsigned __int128;
  const bool backwards = frames < 0;
  const Wide count = backwards ? Wide(0) - static_cast<Wide>(static_cast<__int128>(frames)) : static_cast<Wide>(frames);
  const Wide units = count * static_cast<Wide>(kUnitsPerSecond);  // below 2^88
  const Wide whole = units / static_cast<Wide>(sample_rate);
  Wide offset = whole;
  if (rate != 1.0) {
    // The media time is whole + rest / sample_rate exactly; the division by the rate is left to
    // long double, whose 64-bit mantissa keeps any offset that fits a REFERENCE_TIME to the unit.
    const Wide rest = units % static_cast<Wide>(sample_rate);
    const long double media =
        static_cast<long double>(whole) + static_cast<long double>(rest) / static_cast<long double>(sample_rate);
    const long double scaled = media / static_cast<long double>(rate);
    constexpr long double kBeyond = 0x1p100L;  // past any REFERENCE_TIME; clamped below
    offset = scaled >= kBeyond ? static_cast<Wide>(1) << 100 : static_cast<Wide>(scaled);
  }
  constexpr __int128 kMin = std::numeric_limits<REFERENCE_TIME>::min();
  constexpr __int128 kMax = std::numeric_limits<REFERENCE_TIME>::max();
  const __int128 signed_offset = backwards ? -static_cast<__int128>(offset) : static_cast<__int128>(offset);
  const __int128 t = static_cast<__int128>(base) + signed_offset;
  return static_cast<REFERENCE_TIME>(t < kMin ? kMin : (t > kMax ? kMax : t));
}

void OutputTimeline::TakeBase(IMediaSample* input) {
  if (has_base_) return;
  REFERENCE_TIME start = 0, stop = 0;
  StartAt(SUCCEEDED(input->GetTime(&start, &stop)) ? start : 0);
}

}  // namespace orvik::media
