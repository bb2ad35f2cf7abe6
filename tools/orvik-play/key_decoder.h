// Turns the bytes a terminal sends in raw mode into orvik-play's keys. Arrow keys arrive as escape
// sequences ("ESC [ C", or "ESC O C" in application mode) that a read may split anywhere, so the
// decoder keeps an unfinished sequence until its next bytes come. Single-threaded.
#pragma once

#include <string>
#include <vector>

namespace orvik::play {

enum class Key {
  kPauseResume,   // space
  kSeekBack,      // left arrow
  kSeekForward,   // right arrow
  kScanForward,   // f
  kScanBackward,  // r
  kEndScan,       // e
  kVolumeUp,      // + (or =, the same key unshifted)
  kVolumeDown,    // -
  kBalanceLeft,   // [
  kBalanceRight,  // ]
  kMute,          // m
  kNext,          // n or Enter
  kPrevious,      // p or Backspace
  kQuit,          // q
};

class KeyDecoder {
 public:
  // The keys completed by `bytes`; bytes of other keys and unknown sequences are dropped.
  std::vector<Key> Feed(const std::string& bytes);

 private:
  std::string pending_;        // an escape sequence not yet complete
  bool after_return_ = false;  // the last byte was a carriage return
};

}  // namespace orvik::play
