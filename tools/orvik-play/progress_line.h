// The progress line orvik-play redraws on a terminal a few times a second, fitted to the
// terminal's width:
//
//     0:12.3 / 3:25.0  [###-------------------------]  playing  vol 0  bal 0
//
// As the terminal narrows the bar shrinks first (down to 10 cells), then the balance, the volume
// and the bar go, then the state; the two times stay to the last. Pure formatting, no I/O.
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
  bool muted = false;
};

inline constexpr int kProgressBarWidth = 28;
inline constexpr int kMinProgressBarWidth = 10;

// "m:ss.t" (tenths), or "h:mm:ss.t" from one hour; negative times show as 0.
std::string FormatClock(LONGLONG ms);
// The state in words: "playing", "paused", "stopped", "fast forward", "rewind".
std::string StateInWords(LONG state);
// The line for a terminal `columns` wide: at most columns - 1 characters, so that the cursor
// never reaches the last column (where some terminals wrap).
std::string FormatProgressLine(const ProgressInfo& info, int columns);

}  // namespace orvik::play
