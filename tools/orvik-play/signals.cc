#include "tools/orvik-play/signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "tools/orvik-play/console.h"

namespace orvik::play {
namespace {

// SIGUSR1 is how StopSignalThread wakes the thread; sent by anyone else it is ignored.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT, SIGWINCH, SIGUSR1};

std::atomic<int> g_quit_signal{0};
std::atomic<bool> g_stopping{false};
std::mutex g_console_mutex;
Console* g_console = nullptr;  // guarded by g_console_mutex; not owned
std::thread g_thread;          // main thread only

sigset_t HandledSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kSignals) sigaddset(&set, signal);
  return set;
}

void WithConsole(void (Console::*call)()) {
  std::lock_guard<std::mutex> lock(g_console_mutex);
  if (g_console) (g_console->*call)();
}

// A console is attached while the program plays (and has a loop that looks at the quit signal).
bool Playing() {
  std::lock_guard<std::mutex> lock(g_console_mutex);
  return g_console != nullptr;
}

void SignalLoop() {
  const sigset_t set = HandledSet();
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    switch (signal) {
      case SIGUSR1:
        if (g_stopping.load()) return;
        break;
      case SIGINT:
      case SIGTERM:
      case SIGHUP:
        // While playing, the first asks the main loop to stop playback and leave in order; a
        // second means the user will not wait for that. Otherwise there is nothing to wait for.
        if (g_quit_signal.exchange(signal) != 0 || !Playing()) {
          WithConsole(&Console::Restore);
          _exit(128 + signal);
        }
        break;
      case SIGTSTP:
        WithConsole(&Console::Suspend);
        // SIGSTOP cannot be caught or blocked; the SIGCONT that ends it comes back to this loop.
        ::kill(::getpid(), SIGSTOP);
        break;
      case SIGCONT:
        WithConsole(&Console::Resume);
        break;
      case SIGWINCH:
        WithConsole(&Console::Resized);
        break;
      default:
        break;
    }
  }
}

}  // namespace

void StartSignalThread() {
  const sigset_t set = HandledSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  g_stopping = false;
  g_thread = std::thread(SignalLoop);
}

void StopSignalThread() {
  if (!g_thread.joinable()) return;
  g_stopping = true;
  pthread_kill(g_thread.native_handle(), SIGUSR1);
  g_thread.join();
}

void AttachConsole(Console* console) {
  std::lock_guard<std::mutex> lock(g_console_mutex);
  g_console = console;
}

int QuitSignal() {
  return g_quit_signal.load();
}

}  // namespace orvik::play
