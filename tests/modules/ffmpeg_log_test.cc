// FFmpeg's own messages stay off the host's stderr: the engine's FFmpeg-backed library and every
// companion module that links FFmpeg set its log level to quiet when they are loaded, and the
// setting ORVIK_LOG=debug lets the messages through. Each case runs a child process (FFmpeg's
// level is process-wide and is set once per load) and reads what it wrote to stderr.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "module_helpers.h"
#include "orvik/test/encoded_fixtures.h"
#include "orvik/test/watchdog.h"

extern char** environ;

namespace orvik::test {
namespace {

using namespace std::chrono_literals;

struct ChildRun {
  int status = -1;  // exit status, or -1 when the child did not exit normally
  std::vector<std::string> stderr_lines;
};

// Runs the child with `args`, in this environment without ORVIK_LOG, plus `orvik_log` when given.
ChildRun RunChild(const std::vector<std::string>& args, const char* orvik_log, const std::string& stderr_file) {
  ChildRun run;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "ORVIK_LOG=", 10) != 0) env.emplace_back(*e);
  }
  if (orvik_log) env.push_back(std::string("ORVIK_LOG=") + orvik_log);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings = {ORVIK_FFMPEG_LOG_CHILD};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, ORVIK_FFMPEG_LOG_CHILD, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "the child could not be started: " << std::strerror(spawned);
    return run;
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "the child hung and was killed";
      return run;
    }
    std::this_thread::sleep_for(5ms);
  }
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  std::ifstream in(stderr_file);
  for (std::string line; std::getline(in, line);) run.stderr_lines.push_back(line);
  return run;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += "  " + l + "\n";
  return out;
}

// A FLAC file whose frames in the middle are overwritten, so the decoder meets bad sync codes,
// headers and checksums there; the stream information at the front stays whole, so it renders.
std::string DamagedFlac() {
  const std::string path = FixturePath("ffmpeg_log_damaged.flac");
  EncodedRecipe recipe;
  recipe.container = Container::kFlac;
  recipe.tone.frames = 44100 * 2;
  EXPECT_TRUE(WriteEncoded(recipe, path));
  std::vector<uint8_t> bytes = ReadBytes(path);
  EXPECT_GT(bytes.size(), 20000u);
  for (size_t at : {bytes.size() * 2 / 5, bytes.size() / 2, bytes.size() * 3 / 5}) {
    for (size_t i = 0; i < 600 && at + i < bytes.size(); ++i) bytes[at + i] = static_cast<uint8_t>(0x5A ^ (i * 37));
  }
  EXPECT_TRUE(WriteBytes(path, bytes));
  return path;
}

TEST(FfmpegLog, QuietUnlessOrvikLogAsksForDebug) {
  Watchdog dog(120s, "ffmpeg log");
  const std::string flac = DamagedFlac();
  const std::string modules = ORVIK_MODULE_DIR;
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  // The FLAC goes through the engine's generic parser and decoder (its FFmpeg-backed library);
  // each module is loaded alone, before anything else in the process uses FFmpeg.
  const Case cases[] = {
      {"a damaged FLAC played through the graph", {"play", flac}},
      {"brellparser.ax loaded", {"module", modules + "/brellparser.ax"}},
      {"brelldec.ax loaded", {"module", modules + "/brelldec.ax"}},
      {"TolvaneFsConvFilter.ax loaded", {"module", modules + "/TolvaneFsConvFilter.ax"}},
  };
  const std::string stderr_file = FixturePath("ffmpeg_log_stderr.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildRun quiet = RunChild(c.args, nullptr, stderr_file);
    EXPECT_EQ(0, quiet.status);
    EXPECT_TRUE(quiet.stderr_lines.empty()) << quiet.stderr_lines.size() << " lines on stderr:\n"
                                            << Joined(quiet.stderr_lines);

    const ChildRun debug = RunChild(c.args, "debug", stderr_file);
    EXPECT_EQ(0, debug.status);
    EXPECT_FALSE(debug.stderr_lines.empty()) << "nothing on stderr with ORVIK_LOG=debug";
  }
}

}  // namespace
}  // namespace orvik::test
