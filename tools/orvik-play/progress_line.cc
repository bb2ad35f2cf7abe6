/*
 * Builds the status line as plain strings, with no state kept between calls. FormatProgressLine
 * first turns the times, state, volume and balance into text, then uses their real lengths to
 * decide what fits. It tries the richest layout first and settles for shorter ones, so a long
 * state name or an hour-long file costs optional fields rather than overrunning the line.
 */
#include "tools/orvik-play/progress_line.h"

#include <algorithm>
#include <cstdio>

#include "orvik/player_types.h"

namespace orvik::play {

// Each unit is divided down from the one before, so the time is cut, not rounded: 3725990 ms gives
// 37259 tenths, 3725 seconds, 62 minutes and 1 hour, shown as "1:02:05.9".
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

std::string StateInWords(LONG state) {
  switch (state) {
    case DSPS_PLAYING:
      return "playing";
    case DSPS_STOPPED:
      return "stopped";
    case DSPS_PAUSED:
      return "paused";
    case DSPS_FASTFORWARD:
      return "fast forward";
    case DSPS_REWIND:
      return "rewind";
    default:
      return "state " + std::to_string(state);
  }
}

std::string FormatProgressLine(const ProgressInfo& info, int columns) {
  // A width of 1 or less, zero and negatives included, must become 0 here; casting a negative
  // number to size_t would give a huge room.
  const size_t room = columns > 1 ? static_cast<size_t>(columns - 1) : 0;
  const std::string times = FormatClock(info.position_ms) + " / " +
                            (info.duration_ms > 0 ? FormatClock(info.duration_ms) : std::string("?:??.?"));
  const std::string state = StateInWords(info.state);
  const std::string volume = info.muted ? std::string("muted") : "vol " + std::to_string(info.volume_cb);
  const std::string balance = "bal " + std::to_string(info.balance);

  auto bar = [&](int width) {
    int filled = 0;
    if (info.duration_ms > 0) {
      // The clamp keeps `filled` between 0 and `width`, so the count of dashes below cannot go
      // negative and turn into an enormous size_t.
      const LONGLONG position = std::clamp<LONGLONG>(info.position_ms, 0, info.duration_ms);
      // Multiplying before dividing keeps the fraction: 50000 of 200000 ms in 28 cells fills 7,
      // while dividing first would give 0.
      filled = static_cast<int>(position * width / info.duration_ms);
    }
    return "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(width - filled), '-') +
           "]";
  };
  // The fields after the bar, from the most to the least wanted: each try drops the last one.
  const std::string tails[] = {"  " + state + "  " + volume + "  " + balance, "  " + state + "  " + volume,
                               "  " + state};
  for (const std::string& tail : tails) {
    // With "0:12.3 / 3:25.0" (15) and "  playing  vol 0  bal 0" (23), `fixed` is 42. At 60 columns
    // the room is 59, leaving a bar of 17; at 80 it would be 37 and is capped at 28.
    const size_t fixed = times.size() + 2 + 2 + tail.size();  // "  [" and "]" around the bar
    // Compared as a sum because `room - fixed` is unsigned and would wrap when the fields alone
    // are too long. Past this test the difference is at least the minimum bar width.
    if (fixed + kMinProgressBarWidth > room) continue;
    const int width = static_cast<int>(std::min<size_t>(kProgressBarWidth, room - fixed));
    return times + "  " + bar(width) + tail;
  }
  if (times.size() + 2 + state.size() <= room) return times + "  " + state;
  // The last resort cuts the times themselves, down to an empty string when there is no room.
  return times.substr(0, std::min(times.size(), room));
}

}  // namespace orvik::play
