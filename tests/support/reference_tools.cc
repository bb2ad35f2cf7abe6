/*
 * Spawns a command-line tool with its output sent to a log file, polls until it exits, and turns a
 * bad exit into a message that quotes the log. LameEncode and Mpg123Decode only build argument
 * lists for RunTool; the decoder also goes through a raw file beside the MP3, which it reads and
 * then deletes. No state is shared between calls: log names differ by process and thread.
 */
#include "orvik/test/reference_tools.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "orvik/test/wave_fixture.h"

extern char** environ;

namespace orvik::test {
namespace {

using namespace std::chrono_literals;

// A file that cannot be opened gives an empty string, so a lost log only shortens the failure
// message.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

bool RunTool(const std::vector<std::string>& argv, std::string* why) {
  if (argv.empty()) {
    *why = "no command";
    return false;
  }
  // One thread runs one tool at a time, so process id plus thread hash is enough to keep parallel
  // calls out of each other's logs.
  const std::string log =
      FixturePath("tool_" + std::to_string(::getpid()) + "_" +
                  std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id())) + ".log");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Must follow the open of descriptor 1: actions run in order, and this makes standard error
  // share the log.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // posix_spawnp wants writable char pointers. raw points into this copy, so args must stay
  // unchanged until the spawn is done.
  std::vector<std::string> args = argv;
  std::vector<char*> raw;
  for (auto& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    *why = argv[0] + " could not be started (" + std::strerror(spawned) + "); scripts/setup installs it";
    return false;
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    // WNOHANG returns 0 while the tool is still running, which lets the loop check the deadline
    // between sleeps of 5 ms.
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 || std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      *why = argv[0] + " did not finish within a minute";
      return false;
    }
    std::this_thread::sleep_for(5ms);
  }
  const std::string output = ReadText(log);
  ::unlink(log.c_str());
  // A tool killed by a signal has no exit status and counts as failed too.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *why = argv[0] + " failed: " + output;
    return false;
  }
  return true;
}

bool LameEncode(const std::string& wave, const std::string& mp3, const std::vector<std::string>& options,
                std::string* why) {
  // Options come before the two paths, input first and output last.
  std::vector<std::string> argv = {"lame", "--quiet"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(wave);
  argv.push_back(mp3);
  return RunTool(argv, why);
}

bool Mpg123Decode(const std::string& mp3, std::vector<int16_t>* pcm, std::string* why) {
  const std::string raw = mp3 + ".mpg123.raw";
  if (!RunTool({"mpg123", "--quiet", "--encoding", "s16", "--outfile", raw, mp3}, why)) return false;
  const std::vector<uint8_t> bytes = ReadBytes(raw);
  ::unlink(raw.c_str());
  // An odd last byte is dropped: 5 bytes give 2 samples.
  pcm->assign(bytes.size() / 2, 0);
  if (!pcm->empty()) std::memcpy(pcm->data(), bytes.data(), pcm->size() * 2);
  return true;
}

}  // namespace orvik::test
