#include "tools/orvik-play/key_decoder.h"

namespace orvik::play {
namespace {

constexpr char kEscape = '\x1b';

bool PlainKey(char c, Key* key) {
  switch (c) {
    case ' ':
      *key = Key::kPauseResume;
      return true;
    case 'f':
    case 'F':
      *key = Key::kScanForward;
      return true;
    case 'r':
    case 'R':
      *key = Key::kScanBackward;
      return true;
    case 'e':
    case 'E':
      *key = Key::kEndScan;
      return true;
    case '+':
    case '=':
      *key = Key::kVolumeUp;
      return true;
    case '-':
    case '_':
      *key = Key::kVolumeDown;
      return true;
    case '[':
      *key = Key::kBalanceLeft;
      return true;
    case ']':
      *key = Key::kBalanceRight;
      return true;
    case 'm':
    case 'M':
      *key = Key::kMute;
      return true;
    case 'n':
    case 'N':
    case '\r':
    case '\n':
      *key = Key::kNext;
      return true;
    case 'p':
    case 'P':
    case '\x7f':  // Backspace as most terminals send it
    case '\b':    // and as the others do (Ctrl-H)
      *key = Key::kPrevious;
      return true;
    case 'q':
    case 'Q':
      *key = Key::kQuit;
      return true;
    default:
      return false;
  }
}

}  // namespace

std::vector<Key> KeyDecoder::Feed(const std::string& bytes) {
  std::vector<Key> keys;
  for (const char c : bytes) {
    if (!pending_.empty()) {
      pending_.push_back(c);
      if (pending_.size() == 2) {
        if (c == '[' || c == 'O') continue;
        // ESC followed by something else: a lone escape, then the byte as a key of its own.
        pending_.clear();
        Key key;
        if (PlainKey(c, &key)) keys.push_back(key);
        continue;
      }
      // CSI parameters (digits and ';', as in "ESC [ 1 ; 5 C") until the final byte.
      if ((c >= '0' && c <= '9') || c == ';') {
        if (pending_.size() > 16) pending_.clear();  // never let a garbled sequence grow
        continue;
      }
      if (c == 'C') keys.push_back(Key::kSeekForward);
      if (c == 'D') keys.push_back(Key::kSeekBack);
      pending_.clear();
      continue;
    }
    if (c == kEscape) {
      pending_.assign(1, c);
      continue;
    }
    // A terminal that sends CR LF for Enter means one key.
    const bool line_feed_after_return = c == '\n' && after_return_;
    after_return_ = c == '\r';
    if (line_feed_after_return) continue;
    Key key;
    if (PlainKey(c, &key)) keys.push_back(key);
  }
  return keys;
}

}  // namespace orvik::play
