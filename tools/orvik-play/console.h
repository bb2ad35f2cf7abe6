// orvik-play's terminal: ordinary lines, the progress line redrawn in place, and key input in
// raw mode. The progress line appears only when stdout is a terminal and keys are read only when
// stdin is one and the program runs in its foreground; otherwise the program prints plain lines.
// Main thread only.
#pragma once

#include <termios.h>

#include <string>

namespace orvik::play {

class Console {
 public:
  // Puts a terminal stdin into raw mode (no echo, no line buffering, reads that never block), when
  // the program is in the terminal's foreground process group.
  Console();
  // Clears the progress line and restores the terminal.
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  bool progress_enabled() const { return progress_enabled_; }
  bool keys_enabled() const { return keys_enabled_; }

  // A line on stdout (or stderr), after clearing the progress line if one is shown.
  void Line(const std::string& text);
  void ErrorLine(const std::string& text);
  // Redraws the progress line; nothing when progress is off.
  void Progress(const std::string& text);
  void ClearProgress();
  // Whatever bytes are waiting on a terminal stdin, without blocking; "" when keys are off.
  std::string ReadAvailable();

 private:
  bool progress_enabled_ = false;
  bool keys_enabled_ = false;
  bool progress_shown_ = false;
  bool restore_ = false;
  struct termios saved_ {};
};

// Set by SIGINT and SIGTERM (the handlers are installed by InstallQuitSignals), so the main loop
// stops playback and restores the terminal before leaving.
bool QuitRequested();
void InstallQuitSignals();

}  // namespace orvik::play
