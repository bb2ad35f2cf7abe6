/*
 * Runs a program in a child process with its output captured, then measures the audio it wrote.
 * RunProgram forks, sets up the child's streams and environment, and gathers both streams into a
 * ProgramRun; RunPlay is the same call with the defaults. ReadWav turns the written file into a
 * WavFile, whose samples EstimateFrequency and RmsOf read and ExpectTone checks against an
 * expectation. WriteWave makes the input tones.
 */
#include "play_test_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "orvik/test/wave_fixture.h"

namespace orvik::test {
namespace {

// The static initializer writes the file on the first call; later calls in the same process only
// return its path.
std::string EmptyRegistry() {
  static const std::string path = [] {
    const std::string p = FixturePath("empty-registry");
    WriteBytes(p, {});
    return p;
  }();
  return path;
}

uint32_t Le32(const uint8_t* p) {
  // The top byte is widened before the shift because 0x80 or more shifted by 24 would not fit a
  // signed int. Bytes 01 02 00 00 give 513.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

}  // namespace

std::string PlayProgramPath() {
  return ORVIK_PLAY_PATH;
}

bool ComponentBuilt() {
  return std::filesystem::exists(std::filesystem::path(PlayProgramPath()).parent_path() / "OrvikDsPlay.so");
}

// A result of -1 also covers pipes that could not be created. Exit code 126 means the switch to
// nobody failed and 127 that execv did, unless the program itself returns those values.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args, int limit_ms, bool as_nobody,
                      const std::string& registry_path,
                      const std::vector<std::pair<std::string, std::string>>& extra_env, size_t stdout_limit) {
  ProgramRun run;
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return run;
  const std::string registry = registry_path.empty() ? EmptyRegistry() : registry_path;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    close(out_pipe[0]);
    close(err_pipe[0]);
    const int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, STDIN_FILENO);
    setenv("ORVIK_REGISTRY", registry.c_str(), 1);
    // Whatever the test machine has, the default output never reaches a sound device.
    setenv("ORVIK_AUDIO_OUTPUT", "null", 1);
    // Set after the two defaults, so an entry here can replace the null output or the registry for
    // one run.
    for (const auto& [name, value] : extra_env) setenv(name.c_str(), value.c_str(), 1);
    if (as_nobody && geteuid() == 0) {
      constexpr uid_t kNobody = 65534;
      // The group goes first: once the user is no longer root, the process may not change its
      // group.
      if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(126);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // The parent must drop its copies of the write ends, or the reads below would never see end of
  // file and each run would last until the deadline.
  close(out_pipe[1]);
  close(err_pipe[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  // The read ends, -1 once closed (at end of file, or at the stdout limit).
  int ends[2] = {out_pipe[0], err_pipe[0]};
  std::string* texts[2] = {&run.out, &run.err};
  auto close_end = [&](int i) {
    close(ends[i]);
    ends[i] = -1;
  };
  bool killed = false;
  // Both pipes are drained together, so a child that fills one cannot block while the parent waits
  // on the other. The deadline is fixed, so steady output does not extend it.
  while (ends[0] >= 0 || ends[1] >= 0) {
    pollfd fds[2] = {{ends[0], POLLIN, 0}, {ends[1], POLLIN, 0}};
    const int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    // poll skips a negative descriptor, so a closed end is ignored. A timeout or an interrupted
    // call goes back to the deadline check.
    if (poll(fds, 2, left) <= 0) continue;
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
      if (ends[i] < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(ends[i], buffer, sizeof buffer);
      if (n <= 0) {
        close_end(i);
        continue;
      }
      texts[i]->append(buffer, static_cast<size_t>(n));
      // Checked after the append, so the text can pass the limit by part of one read: with a limit
      // of 10, a first read of 4096 bytes is kept whole.
      if (i == 0 && run.out.size() >= stdout_limit) close_end(i);
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (ends[i] >= 0) close_end(i);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!killed && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

ProgramRun RunPlay(const std::vector<std::string>& args, int limit_ms) {
  return RunProgram(PlayProgramPath(), args, limit_ms);
}

WavFile ReadWav(const std::string& path) {
  WavFile wav;
  const std::vector<uint8_t> bytes = ReadBytes(path);
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    return wav;
  }
  bool have_format = false;
  size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const uint32_t size = Le32(bytes.data() + at + 4);
    const uint8_t* body = bytes.data() + at + 8;
    const size_t available = bytes.size() - at - 8;
    if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && size >= 16 && available >= 16) {
      wav.format_tag = Le16(body);
      wav.channels = Le16(body + 2);
      wav.sample_rate = Le32(body + 4);
      wav.bits = Le16(body + 14);
      wav.is_float = wav.format_tag == 3;
      // In the extensible format the real format code is the first two bytes of the subformat, at
      // offset 24; format_tag itself stays 0xFFFE.
      if (wav.format_tag == 0xFFFE && size >= 40 && available >= 40) wav.is_float = Le16(body + 24) == 3;
      have_format = true;
    } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
      // A declared size beyond the end of the file is cut to the bytes present.
      const size_t take = std::min<size_t>(size, available);
      wav.data.assign(body, body + take);
      // The walk ends at the first data chunk, so ok needs a usable fmt chunk before it.
      wav.ok = have_format;
      return wav;
    }
    // Chunks are padded to even length: a 5-byte body advances 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
  return wav;
}

double EstimateFrequency(const WavFile& wav, uint16_t channel, size_t first_frame, size_t frame_count) {
  if (wav.sample_rate == 0 || frame_count < 2) return 0.0;
  size_t crossings = 0;
  double previous = SampleAt(wav.data, wav.bits, wav.is_float, first_frame * wav.channels + channel);
  for (size_t f = first_frame + 1; f < first_frame + frame_count; ++f) {
    const double v = SampleAt(wav.data, wav.bits, wav.is_float, f * wav.channels + channel);
    // Zero counts as positive, so a sample of exactly 0 between two signs gives one crossing, not
    // two.
    if ((previous < 0.0 && v >= 0.0) || (previous >= 0.0 && v < 0.0)) ++crossings;
    previous = v;
  }
  // A tone crosses zero twice a cycle: 1000 crossings in 24000 frames at 48000 Hz give 500 cycles
  // in half a second, 1000 Hz.
  return crossings / 2.0 * wav.sample_rate / static_cast<double>(frame_count);
}

double RmsOf(const WavFile& wav, uint16_t channel, size_t first_frame, size_t frame_count) {
  if (frame_count == 0) return 0.0;
  double sum = 0.0;
  for (size_t f = first_frame; f < first_frame + frame_count; ++f) {
    const double v = SampleAt(wav.data, wav.bits, wav.is_float, f * wav.channels + channel);
    sum += v * v;
  }
  return std::sqrt(sum / static_cast<double>(frame_count));
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string Describe(const ProgramRun& run) {
  return "exit " + std::to_string(run.exit_code) + "\n--- stdout\n" + run.out + "--- stderr\n" + run.err;
}

std::string WriteWave(const std::string& name, const WaveRecipe& recipe) {
  const std::string path = FixturePath(name);
  // A failed write marks the test as failed but does not stop it; the path is returned either way.
  EXPECT_TRUE(WriteBytes(path, MakeWaveFile(recipe)));
  return path;
}

void ExpectTone(const WavFile& wav, const ToneExpectation& e, const std::string& what) {
  // ASSERT_TRUE leaves only this function; the calling test carries on.
  ASSERT_TRUE(wav.ok) << what << ": no WAV file written";
  EXPECT_EQ(wav.sample_rate, e.sample_rate) << what;
  EXPECT_EQ(wav.channels, e.channels) << what;
  const double seconds = static_cast<double>(wav.frames()) / wav.sample_rate;
  EXPECT_NEAR(seconds, e.seconds, e.length_slack_s) << what;
  // Four frames give a middle half of two, the fewest EstimateFrequency accepts.
  if (wav.frames() < 4) return;
  const size_t first = wav.frames() / 4;
  const size_t count = wav.frames() / 2;
  EXPECT_NEAR(EstimateFrequency(wav, 0, first, count), e.frequency, e.frequency * 0.02) << what;
  EXPECT_NEAR(RmsOf(wav, 0, first, count), e.rms, e.rms * e.level_tolerance) << what;
}

}  // namespace orvik::test
