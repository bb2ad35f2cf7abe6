// orvik-play in a pseudo-terminal: the progress line is drawn, and each key changes what it shows
// (pause holds the position, the arrows seek, f/r scan, e ends the scan, -/] change volume and
// balance, q quits and restores the terminal). Playback goes to the real-time null output.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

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
  long balance = 0;
};

// orvik-play running on the slave side of a pty; a thread collects everything it writes.
class PtyPlayer {
 public:
  explicit PtyPlayer(const std::string& file) {
    struct winsize size {};
    size.ws_col = 120;
    size.ws_row = 30;
    const std::string registry = FixturePath("pty-empty-registry");
    WriteBytes(registry, {});
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      setenv("ORVIK_REGISTRY", registry.c_str(), 1);
      const std::string program = PlayProgramPath();
      execl(program.c_str(), program.c_str(), "--out", "null", file.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    reader_ = std::thread([this] { ReadLoop(); });
  }

  ~PtyPlayer() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      Wait(5s);
    }
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (master_ >= 0) close(master_);
  }

  bool started() const { return pid_ > 0 && master_ >= 0; }

  void Send(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // The most recent progress line drawn.
  std::optional<Progress> Latest() {
    std::string text;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      text = output_;
    }
    // The progress line is redrawn after a carriage return; each piece between line breaks is
    // one drawing.
    std::optional<Progress> latest;
    size_t begin = 0;
    while (begin < text.size()) {
      size_t end = text.find_first_of("\r\n", begin);
      if (end == std::string::npos) end = text.size();
      const std::string piece = text.substr(begin, end - begin);
      begin = end + 1;
      long long minutes = 0, seconds = 0, tenths = 0;
      long volume = 0, balance = 0;
      char state[32] = {};
      if (std::sscanf(piece.c_str(), "%lld:%2lld.%1lld / %*s [%*[#-]] %31s vol %ld bal %ld", &minutes, &seconds,
                      &tenths, state, &volume, &balance) == 6) {
        Progress p;
        p.position_ms = (minutes * 60 + seconds) * 1000 + tenths * 100;
        p.state = state;
        p.volume = volume;
        p.balance = balance;
        latest = p;
      }
    }
    return latest;
  }

  // Waits until the latest progress line satisfies `test`; the last line seen on timeout.
  bool WaitFor(const std::function<bool(const Progress&)>& test, std::chrono::milliseconds limit, Progress* seen) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto p = Latest()) {
        *seen = *p;
        if (test(*p)) return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // The exit code, or -1 when it did not exit in time.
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

  std::string Output() {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
  }

  // The terminal settings the program left behind (the master shares the slave's).
  tcflag_t LocalFlags() {
    struct termios t {};
    tcgetattr(master_, &t);
    return t.c_lflag;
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
  WaveSpec recipe;
  recipe.sample_rate = 8000;
  recipe.channels = 1;
  recipe.frequency = 440;
  recipe.frames = seconds * recipe.sample_rate;
  const std::string path = FixturePath(name);
  WriteBytes(path, MakeWaveFile(recipe));
  return path;
}

std::string Show(const Progress& p) {
  return std::to_string(p.position_ms) + " ms " + p.state + " vol " + std::to_string(p.volume) + " bal " +
         std::to_string(p.balance);
}

TEST(PlayKeysTest, KeysChangeWhatTheProgressLineShows) {
  if (!ComponentBuilt()) GTEST_SKIP() << "OrvikDsPlay.so is not built beside orvik-play yet";
  Watchdog watchdog(60s, "PlayKeysTest.KeysChangeWhatTheProgressLineShows");
  PtyPlayer player(LongFixture("keys-60s.wav", 60));
  ASSERT_TRUE(player.started());
  Progress p;

  ASSERT_TRUE(
      player.WaitFor([](const Progress& x) { return x.state == "DSPS_PLAYING" && x.position_ms >= 300; }, 10s, &p))
      << Show(p) << "\n"
      << player.Output();

  // Pause holds the position.
  player.Send(" ");
  ASSERT_TRUE(player.WaitFor([](const Progress& x) { return x.state == "DSPS_PAUSED"; }, 3s, &p)) << Show(p);
  std::this_thread::sleep_for(300ms);
  const long long held = player.Latest()->position_ms;
  std::this_thread::sleep_for(700ms);
  EXPECT_LE(std::llabs(player.Latest()->position_ms - held), 100) << "the position moved while paused";
  EXPECT_EQ(player.Latest()->state, "DSPS_PAUSED");

  // Resume, then seek forward and back by 5 s.
  player.Send(" ");
  ASSERT_TRUE(
      player.WaitFor([&](const Progress& x) { return x.state == "DSPS_PLAYING" && x.position_ms > held; }, 3s, &p))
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
  ASSERT_TRUE(player.WaitFor([](const Progress& x) { return x.state == "DSPS_FASTFORWARD"; }, 3s, &p)) << Show(p);
  const long long scan_from = p.position_ms;
  ASSERT_TRUE(player.WaitFor([&](const Progress& x) { return x.position_ms >= scan_from + 8000; }, 4s, &p)) << Show(p);
  player.Send("e");
  ASSERT_TRUE(player.WaitFor([](const Progress& x) { return x.state == "DSPS_PLAYING"; }, 3s, &p)) << Show(p);

  // Scan backward moves the position back.
  const long long rewind_from = p.position_ms;
  player.Send("r");
  ASSERT_TRUE(player.WaitFor(
      [&](const Progress& x) { return x.state == "DSPS_REWIND" && x.position_ms <= rewind_from - 4000; }, 4s, &p))
      << Show(p);
  player.Send("e");
  ASSERT_TRUE(player.WaitFor([](const Progress& x) { return x.state == "DSPS_PLAYING"; }, 3s, &p)) << Show(p);

  // Volume down one step, balance one step to the right.
  player.Send("-]");
  ASSERT_TRUE(player.WaitFor([](const Progress& x) { return x.volume == -300 && x.balance == 1000; }, 3s, &p))
      << Show(p);

  player.Send("q");
  EXPECT_EQ(player.Wait(5s), 0) << player.Output();
  EXPECT_NE(player.Output().find("quit: played 0 of 1 files"), std::string::npos) << player.Output();
  // The terminal is back in its ordinary mode.
  EXPECT_TRUE(player.LocalFlags() & ECHO);
  EXPECT_TRUE(player.LocalFlags() & ICANON);
}

TEST(PlayKeysTest, ProgressRunsToTheEndAndTheFileCompletes) {
  if (!ComponentBuilt()) GTEST_SKIP() << "OrvikDsPlay.so is not built beside orvik-play yet";
  Watchdog watchdog(30s, "PlayKeysTest.ProgressRunsToTheEndAndTheFileCompletes");
  PtyPlayer player(LongFixture("keys-2s.wav", 2));
  ASSERT_TRUE(player.started());
  EXPECT_EQ(player.Wait(15s), 0) << player.Output();
  const std::string out = player.Output();
  EXPECT_NE(out.find("event DSPE_COMPLETE  state DSPS_STOPPED"), std::string::npos) << out;
  EXPECT_NE(out.find("done: played 1 of 1 files (keys-2s.wav)"), std::string::npos) << out;
  const std::optional<Progress> last = player.Latest();
  ASSERT_TRUE(last.has_value()) << "no progress line drawn:\n" << out;
  EXPECT_GE(last->position_ms, 1000) << out;
}

TEST(PlayKeysTest, InterruptStopsPlaybackAndRestoresTheTerminal) {
  if (!ComponentBuilt()) GTEST_SKIP() << "OrvikDsPlay.so is not built beside orvik-play yet";
  Watchdog watchdog(30s, "PlayKeysTest.InterruptStopsPlaybackAndRestoresTheTerminal");
  PtyPlayer player(LongFixture("keys-int-60s.wav", 60));
  ASSERT_TRUE(player.started());
  Progress p;
  ASSERT_TRUE(player.WaitFor([](const Progress& x) { return x.state == "DSPS_PLAYING"; }, 10s, &p)) << player.Output();
  // While it plays, the terminal is in raw mode (and this view of its settings is a real one).
  EXPECT_FALSE(player.LocalFlags() & ICANON);
  EXPECT_FALSE(player.LocalFlags() & ECHO);
  // Ctrl-C: the terminal turns it into SIGINT for the program.
  player.Send("\x03");
  EXPECT_EQ(player.Wait(5s), 0) << player.Output();
  EXPECT_NE(player.Output().find("quit: played 0 of 1 files"), std::string::npos) << player.Output();
  EXPECT_TRUE(player.LocalFlags() & ECHO);
  EXPECT_TRUE(player.LocalFlags() & ICANON);
}

}  // namespace
}  // namespace orvik::test
