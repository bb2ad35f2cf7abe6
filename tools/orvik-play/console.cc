#include "tools/orvik-play/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

namespace orvik::play {
namespace {

constexpr int kDefaultColumns = 80;
constexpr char kClearLine[] = "\r\x1b[K";

void WriteAll(const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

Console::Console(Verbosity verbosity)
    : verbosity_(verbosity),
      stderr_is_terminal_(::isatty(STDERR_FILENO) == 1),
      stdin_is_terminal_(::isatty(STDIN_FILENO) == 1) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only in the terminal's foreground: a program started with "&" that changed the terminal's
  // mode or read from it would be stopped by the terminal's job control.
  active_ = InForeground();
  if (active_) EnterRawMode_Locked();
}

Console::~Console() {
  Restore();
}

bool Console::InForeground() const {
  const int fd = stdin_is_terminal_ ? STDIN_FILENO : STDERR_FILENO;
  return ::isatty(fd) == 1 && ::tcgetpgrp(fd) == ::getpgrp();
}

void Console::EnterRawMode_Locked() {
  if (!stdin_is_terminal_ || closed_) return;
  // The mode to go back to is read afresh each time: the user may have changed it while the
  // program was stopped.
  if (!raw_ && ::tcgetattr(STDIN_FILENO, &saved_) != 0) return;
  struct termios raw = saved_;
  // Signals stay on, so Ctrl-C and Ctrl-Z still reach the signal thread. Flow control goes off:
  // a Ctrl-S would hold every write to the terminal, and with it the lock a suspend needs.
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_iflag &= static_cast<tcflag_t>(~IXON);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) raw_ = true;
}

void Console::LeaveRawMode_Locked() {
  if (!raw_) return;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  raw_ = false;
}

void Console::WriteLine_Locked(const std::string& text) {
  std::string bytes = progress_shown_ ? kClearLine : "";
  progress_shown_ = false;
  bytes += text;
  bytes += '\n';
  WriteAll(bytes);
}

void Console::Status(const std::string& text) {
  if (verbosity_ == Verbosity::kQuiet) return;
  std::lock_guard<std::mutex> lock(mutex_);
  WriteLine_Locked(text);
}

void Console::Detail(const std::string& text) {
  if (verbosity_ != Verbosity::kVerbose) return;
  std::lock_guard<std::mutex> lock(mutex_);
  WriteLine_Locked(text);
}

void Console::Error(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  WriteLine_Locked(text);
}

bool Console::progress_enabled() {
  if (verbosity_ == Verbosity::kQuiet || !stderr_is_terminal_) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  return active_ && !closed_;
}

int Console::Columns() {
  struct winsize size {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return kDefaultColumns;
  return size.ws_col;
}

void Console::Progress(const std::string& text) {
  if (verbosity_ == Verbosity::kQuiet || !stderr_is_terminal_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!active_ || closed_) return;
  // Carriage return, the line, then erase whatever a longer earlier line left to the right.
  WriteAll("\r" + text + "\x1b[K");
  progress_shown_ = true;
}

void Console::ClearProgress_Locked() {
  if (!progress_shown_) return;
  WriteAll(kClearLine);
  progress_shown_ = false;
}

void Console::ClearProgress() {
  std::lock_guard<std::mutex> lock(mutex_);
  ClearProgress_Locked();
}

std::string Console::ReadAvailable() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!active_ || !raw_) return {};
  std::string bytes;
  char buffer[64];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    if (bytes.size() > 4096) break;
  }
  return bytes;
}

bool Console::TakeRedraw() {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool redraw = redraw_;
  redraw_ = false;
  return redraw;
}

void Console::Suspend() {
  std::lock_guard<std::mutex> lock(mutex_);
  ClearProgress_Locked();
  LeaveRawMode_Locked();
  active_ = false;
  suspended_ = true;
}

void Console::Resume() {
  std::lock_guard<std::mutex> lock(mutex_);
  suspended_ = false;
  if (closed_) return;
  active_ = InForeground();
  if (active_) {
    EnterRawMode_Locked();
    redraw_ = true;
  }
}

void Console::FollowForeground() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_ || suspended_) return;
  const bool foreground = InForeground();
  if (foreground && !active_) {
    active_ = true;
    EnterRawMode_Locked();
    redraw_ = true;
  } else if (!foreground && active_) {
    // Changing the mode from the background would stop the program (SIGTTOU); whoever took the
    // terminal sets it as they need it.
    active_ = false;
    raw_ = false;
  }
}

void Console::Resized() {
  std::lock_guard<std::mutex> lock(mutex_);
  redraw_ = true;
}

void Console::Restore() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return;
  ClearProgress_Locked();
  LeaveRawMode_Locked();
  closed_ = true;
  active_ = false;
}

}  // namespace orvik::play
