// orvik-play's terminal: status lines and the progress line on stderr (stdout is left to --info,
// --help and --version, so audio written to wav:/dev/stdout stays clean), and key input in raw
// mode. The progress line is drawn only while stderr is a terminal and the program runs in the
// terminal's foreground; keys are read only while stdin is one and the program is in the
// foreground. Otherwise the program prints plain lines.
//
// Threads: the main thread writes and reads keys; the signal thread (signals.h) calls Suspend,
// Resume, Resized and Restore. One mutex guards the terminal's mode and everything written, so a
// line is never cut by a suspend.
//
//             Suspend (Ctrl-Z)
//   active  ----------------->  suspended     (terminal as it was, nothing drawn, no keys)
//     ^    <-----------------      |
//     |     Resume in foreground   | Resume in background (bg)
//     |                            v
//     +----------------------- background     (nothing drawn, no keys)
//       FollowForeground, once the program has the terminal again (fg sends no signal to a
//       job that is already running, so the main loop looks)
#pragma once

#include <termios.h>

#include <mutex>
#include <string>

#include "tools/orvik-play/options.h"

namespace orvik::play {

class Console {
 public:
  // Puts a terminal stdin into raw mode (no echo, no line buffering, reads that never block),
  // when the program is in the terminal's foreground process group.
  explicit Console(Verbosity verbosity);
  // Clears the progress line and restores the terminal.
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Lines on stderr, after clearing the progress line if one is shown. Status lines are left out
  // with --quiet, detail lines shown only with --verbose; warnings and errors always appear.
  void Status(const std::string& text);
  void Detail(const std::string& text);
  void Error(const std::string& text);

  bool verbose() const { return verbosity_ == Verbosity::kVerbose; }
  // Whether a progress line would be drawn now.
  bool progress_enabled();
  // The terminal's width in columns (80 when it cannot be asked).
  int Columns();
  // Redraws the progress line; nothing when progress is off.
  void Progress(const std::string& text);
  void ClearProgress();
  // Whatever bytes are waiting on a terminal stdin, without blocking; "" when keys are off.
  std::string ReadAvailable();
  // True once after a resume or a resize: the progress line should be drawn again now.
  bool TakeRedraw();
  // Main loop, a few times a second: takes the terminal (raw mode, drawing) once the program is
  // in its foreground again, and stops drawing when it no longer is.
  void FollowForeground();

  // Signal thread. Before the process stops: the progress line ends and the terminal goes back
  // to how it was.
  void Suspend();
  // After it continues: raw mode and drawing again when in the foreground.
  void Resume();
  void Resized();
  // The terminal as it was, for good; called on the way out.
  void Restore();

 private:
  void WriteLine_Locked(const std::string& text);
  void ClearProgress_Locked();
  void EnterRawMode_Locked();
  void LeaveRawMode_Locked();
  bool InForeground() const;

  const Verbosity verbosity_;
  const bool stderr_is_terminal_;
  const bool stdin_is_terminal_;
  std::mutex mutex_;
  // Guarded by mutex_.
  bool active_ = false;     // in the foreground and not suspended: draw and read keys
  bool raw_ = false;        // stdin is in raw mode; saved_ holds the mode to go back to
  bool closed_ = false;     // Restore has run; the terminal is not touched again
  bool suspended_ = false;  // between Suspend and Resume
  bool progress_shown_ = false;
  bool redraw_ = false;
  struct termios saved_ {};
};

}  // namespace orvik::play
