#include "tools/orvik-play/console.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace orvik::play {
namespace {

volatile sig_atomic_t g_quit = 0;

void OnQuitSignal(int) {
  g_quit = 1;
}

}  // namespace

bool QuitRequested() {
  return g_quit != 0;
}

void InstallQuitSignals() {
  struct sigaction action {};
  action.sa_handler = OnQuitSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

Console::Console() {
  progress_enabled_ = ::isatty(STDOUT_FILENO) == 1;
  // Only in the terminal's foreground: a program started with "&" that changed the terminal's
  // mode or read from it would be stopped by the terminal's job control.
  if (::isatty(STDIN_FILENO) == 1 && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp() &&
      ::tcgetattr(STDIN_FILENO, &saved_) == 0) {
    struct termios raw = saved_;
    // Signals stay on, so Ctrl-C still reaches the quit handler.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
      restore_ = true;
      keys_enabled_ = true;
    }
  }
}

Console::~Console() {
  ClearProgress();
  if (restore_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
}

void Console::Line(const std::string& text) {
  ClearProgress();
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void Console::ErrorLine(const std::string& text) {
  ClearProgress();
  std::fflush(stdout);
  std::fputs(text.c_str(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void Console::Progress(const std::string& text) {
  if (!progress_enabled_) return;
  // Carriage return, the line, then erase whatever a longer earlier line left to the right.
  std::fputs("\r", stdout);
  std::fputs(text.c_str(), stdout);
  std::fputs("\x1b[K", stdout);
  std::fflush(stdout);
  progress_shown_ = true;
}

void Console::ClearProgress() {
  if (!progress_shown_) return;
  std::fputs("\r\x1b[K", stdout);
  std::fflush(stdout);
  progress_shown_ = false;
}

std::string Console::ReadAvailable() {
  if (!keys_enabled_) return {};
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

}  // namespace orvik::play
