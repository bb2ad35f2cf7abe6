// orvik-play in a pseudo-terminal: the progress line is drawn to the terminal's width and follows
// a resize, and each key changes what it shows (pause holds the position, the arrows seek, f/r
// scan, e ends the scan, -/] change volume and balance, m mutes, n/Enter and p/Backspace move
// through the files, q quits and restores the terminal). Ctrl-Z gives the terminal back and
// continuing takes it again; Ctrl-C restores it and exits 130. Playback goes to the real-time null
// output.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orvik/test/watchdog.h"
#include "orvik/test/wave_fixture.h"
#include "play_test_util.h"

namespace orvik::test {
namespace {

using namespace std::chrono_literals;

struct Progress {
  long long position_ms = 0;
  std::string state;
  long volume = 0;
  bool muted = false;
  long balance = 0;
  size_t width = 0;   // characters drawn, the erase-to-end sequence left out
  size_t offset = 0;  // where in the output it was drawn
};

// "0:12.3 / 3:25.0  [###---]  playing  vol -300  bal 0", in any of its narrower forms: the times,
// then fields two spaces apart (the bar, the state, "vol N" or "muted", "bal N").
bool ParseProgress(const std::string& line, Progress* p) {
  std::vector<std::string> fields;
  for (size_t begin = 0; begin <= line.size();) {
    size_t end = line.find("  ", begin);
    if (end == std::string::npos) end = line.size();
    fields.push_back(line.substr(begin, end - begin));
    begin = end + 2;
  }
  long long minutes = 0, seconds = 0, tenths = 0;
  int used = 0;
  if (std::sscanf(fields[0].c_str(), "%lld:%2lld.%1lld / %*s%n", &minutes, &seconds, &tenths, &used) != 3 ||
      static_cast<size_t>(used) != fields[0].size()) {
    return false;
  }
  p->position_ms = (minutes * 60 + seconds) * 1000 + tenths * 100;
  for (size_t i = 1; i < fields.size(); ++i) {
    const std::string& f = fields[i];
    if (f.size() >= 2 && f.front() == '[' && f.back() == ']') continue;
    if (f == "playing" || f == "paused" || f == "stopped" || f == "fast forward" || f == "rewind") {
      p->state = f;
    } else if (f == "muted") {
      p->muted = true;
    } else if (f.rfind("vol ", 0) == 0) {
      p->volume = std::strtol(f.c_str() + 4, nullptr, 10);
    } else if (f.rfind("bal ", 0) == 0) {
      p->balance = std::strtol(f.c_str() + 4, nullptr, 10);
    } else {
      return false;
    }
  }
  return !p->state.empty();
}

// orvik-play running on the slave side of a pty; a thread collects everything it writes.
class PtyPlayer {
 public:
  PtyPlayer(const std::vector<std::string>& files, unsigned short columns = 120) {
    struct winsize size {};
    size.ws_col = columns;
    size.ws_row = 30;
    const std::string registry = FixturePath("pty-empty-registry");
    WriteBytes(registry, {});
    std::vector<std::string> args = {PlayProgramPath(), "--out", "null"};
    args.insert(args.end(), files.begin(), files.end());
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      setenv("ORVIK_REGISTRY", registry.c_str(), 1);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    reader_ = std::thread([this] { ReadLoop(); });
  }

  ~PtyPlayer() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      kill(pid_, SIGCONT);
      Wait(5s);
    }
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (master_ >= 0) close(master_);
  }

  bool started() const { return pid_ > 0 && master_ >= 0; }
  pid_t pid() const { return pid_; }

  void Send(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  void Resize(unsigned short columns) {
    struct winsize size {};
    size.ws_col = columns;
    size.ws_row = 30;
    ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &size), 0);
  }

  // Every progress line drawn from `from` on (an offset into the output).
  std::vector<Progress> Drawn(size_t from = 0) {
    const std::string text = Output();
    std::vector<Progress> drawn;
    // The progress line is redrawn after a carriage return and ends with an erase to the end of
    // the line; each piece between carriage returns and line feeds is one drawing.
    size_t begin = std::min(from, text.size());
    while (begin < text.size()) {
      size_t end = text.find_first_of("\r\n", begin);
      // The last drawing is complete once its erase sequence has arrived.
      if (end == std::string::npos && text.compare(text.size() - std::min<size_t>(3, text.size()), 3, "\x1b[K") != 0) {
        break;
      }
      if (end == std::string::npos) end = text.size();
      std::string piece = text.substr(begin, end - begin);
      const size_t at = begin;
      begin = end + 1;
      const size_t erase = piece.find("\x1b[K");
      if (erase != std::string::npos) piece.erase(erase);
      Progress p;
      if (!ParseProgress(piece, &p)) continue;
      p.width = piece.size();
      p.offset = at;
      drawn.push_back(p);
    }
    return drawn;
  }

  // The most recent progress line drawn.
  std::optional<Progress> Latest(size_t from = 0) {
    std::vector<Progress> drawn = Drawn(from);
    if (drawn.empty()) return std::nullopt;
    return drawn.back();
  }

  // Waits until the latest progress line (drawn after `from`) satisfies `test`; the last line
  // seen goes to *seen either way.
  bool WaitFor(const std::function<bool(const Progress&)>& test, std::chrono::milliseconds limit, Progress* seen,
               size_t from = 0) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto p = Latest(from)) {
        *seen = *p;
        if (test(*p)) return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // Waits until the output from `from` on holds `text` `times` times.
  bool WaitForText(const std::string& text, std::chrono::milliseconds limit, size_t times = 1, size_t from = 0) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Count(text, from) >= times) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // Where the `nth` (1-based) occurrence of `text` starts; npos when there is none yet.
  size_t Find(const std::string& text, size_t nth) {
    const std::string out = Output();
    size_t at = std::string::npos;
    for (size_t i = 0, from = 0; i < nth; ++i, from = at + text.size()) {
      at = out.find(text, from);
      if (at == std::string::npos) break;
    }
    return at;
  }

  size_t Count(const std::string& text, size_t from = 0) {
    const std::string out = Output();
    size_t count = 0;
    for (size_t at = out.find(text, from); at != std::string::npos; at = out.find(text, at + text.size())) ++count;
    return count;
  }

  // The exit code, or -1 when it did not exit in time (or was killed).
  int Wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

  // True once the program has stopped itself (job control), within `limit`.
  bool WaitStopped(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      const pid_t r = waitpid(pid_, &status, WNOHANG | WUNTRACED);
      if (r == pid_ && WIFSTOPPED(status)) return true;
      if (r == pid_) {
        exited_ = true;
        return false;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  std::string Output() {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
  }
  // Everything the program wrote, once it has exited (Wait returned its code): what was still in
  // the terminal's buffer when it exited is read first.
  std::string FinalOutput() {
    if (exited_ && reader_.joinable()) reader_.join();
    return Output();
  }
  size_t OutputSize() {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_.size();
  }

  // The terminal settings the program left behind (the master shares the slave's).
  tcflag_t LocalFlags() {
    struct termios t {};
    tcgetattr(master_, &t);
    return t.c_lflag;
  }
  bool Raw() { return (LocalFlags() & (ICANON | ECHO)) == 0; }
  bool Cooked() { return (LocalFlags() & (ICANON | ECHO)) == (ICANON | ECHO); }

  bool WaitForMode(bool raw, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (raw ? Raw() : Cooked()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

 private:
  void ReadLoop() {
    while (!stop_) {
      pollfd fd = {master_, POLLIN, 0};
      if (poll(&fd, 1, 50) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) {
        if (exited_ || stop_) break;
        std::this_thread::sleep_for(20ms);
        continue;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      output_.append(buffer, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int master_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<bool> exited_{false};
  std::thread reader_;
  std::mutex mutex_;
  std::string output_;  // guarded by mutex_
};

std::string LongFixture(const std::string& name, uint32_t seconds) {
  WaveRecipe recipe;
  recipe.sample_rate = 8000;
  recipe.channels = 1;
  recipe.frequency = 440;
  recipe.frames = seconds * recipe.sample_rate;
  const std::string path = FixturePath(name);
  WriteBytes(path, MakeWaveFile(recipe));
  return path;
}

std::string Show(const Progress& p) {
  return std::to_string(p.position_ms) + " ms " + p.state + " vol " + std::to_string(p.volume) +
         (p.muted ? " muted" : "") + " bal " + std::to_string(p.balance) + " width " + std::to_string(p.width);
}

TEST(PlayKeysTest, KeysChangeWhatTheProgressLineShows) {
  REQUIRE_COMPONENT();
  Watchdog watchdog(60s, "PlayKeysTest.KeysChangeWhatTheProgressLineShows");
  PtyPlayer player({LongFixture("keys-60s.wav", 60)});
  ASSERT_TRUE(player.started());
  Progress p;

  ASSERT_TRUE(player.WaitFor([](const Progress& x) { return x.state == "playing" && x.position_ms >= 300; }, 10s, &p))
      << Show(p) << "\n"
      << player.Output();

  // Pause holds the position.
  player.Send(" ");
  ASSERT_TRUE(player.WaitFor([](const Progress& x) { return x.state == "paused"; }, 3s, &p)) << Show(p);
  std::this_thread::sleep_for(300ms);
  const long long held = player.Latest()->position_ms;
  std::this_thread::sleep_for(700ms);
  EXPECT_LE(std::llabs(player.Latest()->position_ms - held), 100) << "the position moved while paused";
  EXPECT_EQ(player.Latest()->state, "paused");

  // Resume, then seek forward and back by 5 s.
  player.Send(" ");
  ASSERT_TRUE(player.WaitFor([&](const Progress& x) { return x.state == "playing" && x.position_ms > held; }, 3s, &p))
      << Show(p);
  const long long before_seek = p.position_ms;
  player.Send("\x1b[C");
  ASSERT_TRUE(player.WaitFor([&](const Progress& x) { return x.position_ms >= before_seek + 4500; }, 3s, &p))
      << Show(p);
  const long long after_seek = p.position_ms;
  player.Send("\x1b[D");
  ASSERT_TRUE(player.WaitFor([&](const Progress& x) { return x.position_ms <= after_seek - 3500; }, 3s, &p)) << Show(p);

  // Scan forward moves several seconds per second of real time, and e ends it.
  player.Send("f");
  ASSERT_TRUE(player.WaitFor([](const Progress& x) { return x.state == "fast forward"; }, 3s, &p)) << Show(p);
  const long long scan_from = p.position_ms;
  ASSERT_TRUE(player.WaitFor([&](const Progress& x) { return x.position_ms >= scan_from + 8000; }, 4s, &p)) << Show(p);
  player.Send("e");
  ASSERT_TRUE(player.WaitFor([](const Progress& x) { return x.state == "playing"; }, 3s, &p)) << Show(p);

  // Scan backward moves the position back.
  const long long rewind_from = p.position_ms;
  player.Send("r");
  ASSERT_TRUE(player.WaitFor(
      [&](const Progress& x) { return x.state == "rewind" && x.position_ms <= rewind_from - 4000; }, 4s, &p))
      << Show(p);
  player.Send("e");
  ASSERT_TRUE(player.WaitFor([](const Progress& x) { return x.state == "playing"; }, 3s, &p)) << Show(p);

  // Volume down one step, balance one step to the right; m mutes and unmutes at that volume.
  player.Send("-]");
  ASSERT_TRUE(player.WaitFor([](const Progress& x) { return x.volume == -300 && x.balance == 1000; }, 3s, &p))
      << Show(p);
  player.Send("m");
  ASSERT_TRUE(player.WaitFor([](const Progress& x) { return x.muted && x.balance == 1000; }, 3s, &p)) << Show(p);
  player.Send("m");
  ASSERT_TRUE(player.WaitFor([](const Progress& x) { return !x.muted && x.volume == -300; }, 3s, &p)) << Show(p);

  player.Send("q");
  EXPECT_EQ(player.Wait(5s), 0) << player.Output();
  EXPECT_NE(player.FinalOutput().find("quit: played 0 of 1 files"), std::string::npos) << player.Output();
  // The terminal is back in its ordinary mode.
  EXPECT_TRUE(player.Cooked());
}

TEST(PlayKeysTest, ProgressRunsToTheEndAndTheFileCompletes) {
  REQUIRE_COMPONENT();
  Watchdog watchdog(30s, "PlayKeysTest.ProgressRunsToTheEndAndTheFileCompletes");
  PtyPlayer player({LongFixture("keys-2s.wav", 2)});
  ASSERT_TRUE(player.started());
  EXPECT_EQ(player.Wait(15s), 0) << player.Output();
  const std::string out = player.FinalOutput();
  EXPECT_NE(out.find("done: played 1 of 1 files (keys-2s.wav)"), std::string::npos) << out;
  const std::optional<Progress> last = player.Latest();
  ASSERT_TRUE(last.has_value()) << "no progress line drawn:\n" << out;
  EXPECT_GE(last->position_ms, 1000) << out;
}

TEST(PlayKeysTest, NextAndPreviousMoveThroughTheFiles) {
  REQUIRE_COMPONENT();
  Watchdog watchdog(60s, "PlayKeysTest.NextAndPreviousMoveThroughTheFiles");
  PtyPlayer player({LongFixture("keys-a.wav", 60), LongFixture("keys-b.wav", 60), LongFixture("keys-c.wav", 60)});
  ASSERT_TRUE(player.started());
  const auto heading = [](int n) { return "playing [" + std::to_string(n) + "/3] "; };
  Progress p;
  // Each step waits for the heading of the file it leads to, then for that file to play.
  struct Step {
    const char* keys;
    int file;
    size_t times;  // how often that heading has appeared by then
  };
  const Step steps[] = {
      {"", 1, 1},      // the first file
      {"n", 2, 1},     // n: next
      {"\r", 3, 1},    // Enter (the terminal turns CR into LF): next
      {"\x7f", 2, 2},  // Backspace: previous
      {"p", 1, 2},     // p: previous
      {"p", 1, 3},     // previous at the first file plays it again
  };
  for (const Step& step : steps) {
    player.Send(step.keys);
    ASSERT_TRUE(player.WaitForText(heading(step.file), 10s, step.times)) << "after \"" << step.keys << "\"\n"
                                                                         << player.Output();
    const size_t shown = player.Find(heading(step.file), step.times);
    ASSERT_TRUE(player.WaitFor([](const Progress& x) { return x.state == "playing"; }, 10s, &p, shown))
        << player.Output();
  }
  player.Send("q");
  EXPECT_EQ(player.Wait(5s), 0) << player.Output();
  EXPECT_NE(player.FinalOutput().find("quit: played 0 of 3 files"), std::string::npos) << player.Output();
}

TEST(PlayKeysTest, ProgressLineFitsTheTerminalAndFollowsAResize) {
  REQUIRE_COMPONENT();
  Watchdog watchdog(30s, "PlayKeysTest.ProgressLineFitsTheTerminalAndFollowsAResize");
  PtyPlayer player({LongFixture("keys-width-60s.wav", 60)}, 55);
  ASSERT_TRUE(player.started());
  Progress p;
  ASSERT_TRUE(player.WaitFor([](const Progress& x) { return x.position_ms >= 500; }, 10s, &p)) << player.Output();
  for (const Progress& drawn : player.Drawn()) EXPECT_LE(drawn.width, 54u) << Show(drawn);

  const size_t mark = player.OutputSize();
  player.Resize(30);
  ASSERT_TRUE(player.WaitFor([](const Progress& x) { return x.width <= 29; }, 3s, &p, mark)) << Show(p);
  // A line drawn while the resize landed may still have the old width; after that, none does.
  std::this_thread::sleep_for(300ms);
  const size_t settled = player.OutputSize();
  ASSERT_TRUE(player.WaitFor([&](const Progress& x) { return x.offset >= settled; }, 3s, &p, settled));
  for (const Progress& drawn : player.Drawn(settled)) EXPECT_LE(drawn.width, 29u) << Show(drawn);
  player.Send("q");
  EXPECT_EQ(player.Wait(5s), 0) << player.Output();
}

TEST(PlayKeysTest, InterruptStopsPlaybackRestoresTheTerminalAndExits130) {
  REQUIRE_COMPONENT();
  Watchdog watchdog(30s, "PlayKeysTest.InterruptStopsPlaybackRestoresTheTerminalAndExits130");
  PtyPlayer player({LongFixture("keys-int-60s.wav", 60)});
  ASSERT_TRUE(player.started());
  Progress p;
  ASSERT_TRUE(player.WaitFor([](const Progress& x) { return x.state == "playing"; }, 10s, &p)) << player.Output();
  // While it plays, the terminal is in raw mode (and this view of its settings is a real one).
  EXPECT_TRUE(player.Raw());
  // Ctrl-C: the terminal turns it into SIGINT for the program.
  player.Send("\x03");
  EXPECT_EQ(player.Wait(5s), 130) << player.Output();
  EXPECT_NE(player.FinalOutput().find("quit: played 0 of 1 files"), std::string::npos) << player.Output();
  EXPECT_TRUE(player.Cooked());
}

TEST(PlayKeysTest, SuspendGivesTheTerminalBackAndContinuingTakesItAgain) {
  REQUIRE_COMPONENT();
  Watchdog watchdog(40s, "PlayKeysTest.SuspendGivesTheTerminalBackAndContinuingTakesItAgain");
  PtyPlayer player({LongFixture("keys-tstp-60s.wav", 60)});
  ASSERT_TRUE(player.started());
  Progress p;
  ASSERT_TRUE(player.WaitFor([](const Progress& x) { return x.state == "playing"; }, 10s, &p)) << player.Output();
  ASSERT_TRUE(player.Raw());

  for (int round = 0; round < 2; ++round) {
    // Ctrl-Z: the program puts the terminal back as it was and stops.
    player.Send("\x1a");
    ASSERT_TRUE(player.WaitStopped(5s)) << "round " << round << "\n" << player.Output();
    EXPECT_TRUE(player.Cooked()) << "round " << round;
    // What a shell's fg does: continue it in the foreground. It takes the terminal again, draws
    // its progress line and answers keys.
    const size_t mark = player.OutputSize();
    ASSERT_EQ(kill(player.pid(), SIGCONT), 0);
    EXPECT_TRUE(player.WaitForMode(/*raw=*/true, 5s)) << "round " << round;
    ASSERT_TRUE(player.WaitFor([](const Progress& x) { return x.state == "playing"; }, 5s, &p, mark))
        << "round " << round << "\n"
        << player.Output();
    const size_t before_pause = player.OutputSize();
    player.Send(" ");
    ASSERT_TRUE(player.WaitFor([](const Progress& x) { return x.state == "paused"; }, 5s, &p, before_pause))
        << "round " << round;
    player.Send(" ");
    ASSERT_TRUE(player.WaitFor([](const Progress& x) { return x.state == "playing"; }, 5s, &p, before_pause))
        << "round " << round;
  }
  player.Send("q");
  EXPECT_EQ(player.Wait(5s), 0) << player.Output();
  EXPECT_TRUE(player.Cooked());
}

}  // namespace
}  // namespace orvik::test
