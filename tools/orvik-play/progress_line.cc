#include "tools/orvik-play/progress_line.h"

#include <algorithm>
#include <cstdio>

#include "orvik/player_types.h"

namespace orvik::play {

std::string FormatClock(LONGLONG ms) {
  if (ms < 0) ms = 0;
  const LONGLONG tenths = ms / 100;
  const LONGLONG seconds = tenths / 10;
  const LONGLONG minutes = seconds / 60;
  const LONGLONG hours = minutes / 60;
  char text[48];
  if (hours > 0) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%lld", static_cast<long long>(hours),
                  static_cast<long long>(minutes % 60), static_cast<long long>(seconds % 60),
                  static_cast<long long>(tenths % 10));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld.%lld", static_cast<long long>(minutes),
                  static_cast<long long>(seconds % 60), static_cast<long long>(tenths % 10));
  }
  return text;
}

std::string FormatProgressLine(const ProgressInfo& info) {
  int filled = 0;
  if (info.duration_ms > 0) {
    const LONGLONG position = std::clamp<LONGLONG>(info.position_ms, 0, info.duration_ms);
    filled = static_cast<int>(position * kProgressBarWidth / info.duration_ms);
  }
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kProgressBarWidth - filled), '-');
  std::string line = FormatClock(info.position_ms) + " / " +
                     (info.duration_ms > 0 ? FormatClock(info.duration_ms) : std::string("?:??.?"));
  line += "  [" + bar + "]  " + DsPlayerStateToString(info.state);
  line += "  vol " + std::to_string(info.volume_cb) + "  bal " + std::to_string(info.balance);
  return line;
}

}  // namespace orvik::play
