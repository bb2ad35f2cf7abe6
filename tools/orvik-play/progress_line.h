// The progress line orvik-play redraws on a terminal a few times a second:
//
//     0:12.3 / 3:25.0  [###-------------------------]  DSPS_PLAYING  vol 0  bal 0
//
// Pure formatting, no I/O.
#pragma once

#include <string>

#include "orvik/platform/win32/types.h"

namespace orvik::play {

struct ProgressInfo {
  LONGLONG position_ms = 0;
  LONGLONG duration_ms = 0;  // 0 or less: unknown, the bar stays empty
  LONG state = 0;            // a DsPlayerState
  LONG volume_cb = 0;
  LONG balance = 0;
};

inline constexpr int kProgressBarWidth = 28;

// "m:ss.t" (tenths), or "h:mm:ss.t" from one hour; negative times show as 0.
std::string FormatClock(LONGLONG ms);
std::string FormatProgressLine(const ProgressInfo& info);

}  // namespace orvik::play
