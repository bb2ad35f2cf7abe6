// The component as other programs see it, each step in a process of its own: orvik-regsvr
// registers the module, a separate host reaches the player through the registry alone (by CLSID
// and by ProgID) and plays a WAVE fixture to its end; a damaged registry file and a registry
// directory without write permission make orvik-regsvr fail clearly and leave the file as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "orvik/test/watchdog.h"
#include "orvik/test/wave_fixture.h"
#include "server_test_util.h"

extern char** environ;

namespace orvik::test {
namespace {

using namespace std::chrono_literals;

constexpr int kNobody = 65534;
constexpr int kCannotDropPrivileges = 100;

struct ChildResult {
  int exit_code = -1;  // -1 when the child did not exit normally
  std::string output;  // stdout and stderr together
};

// Runs `argv` with the current environment plus `extra` (NAME=VALUE), optionally as "nobody".
ChildResult RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& extra,
                     bool as_nobody = false) {
  // Everything the child needs is built before fork: after it only async-signal-safe calls run.
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    bool replaced = false;
    for (const std::string& x : extra) {
      const size_t eq = x.find('=');
      if (std::strncmp(*e, x.c_str(), eq + 1) == 0) replaced = true;
    }
    if (!replaced) env_text.emplace_back(*e);
  }
  env_text.insert(env_text.end(), extra.begin(), extra.end());
  std::vector<char*> envp, args;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (std::string& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);

  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[0]);
    close(fds[1]);
    if (as_nobody && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(kCannotDropPrivileges);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(fds[1]);
  ChildResult result;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

// The payload size of the "data" chunk of a RIFF WAVE file, 0 when there is none.
size_t DataChunkSize(const std::vector<uint8_t>& file) {
  size_t at = 12;
  while (at + 8 <= file.size()) {
    uint32_t size;
    std::memcpy(&size, &file[at + 4], 4);
    if (std::memcmp(&file[at], "data", 4) == 0) {
      return size == 0xFFFFFFFFu ? file.size() - at - 8 : std::min<size_t>(size, file.size() - at - 8);
    }
    at += 8 + size + (size & 1);
  }
  return 0;
}

class ServerProcessTest : public TempRegistryTest {
 protected:
  ChildResult Regsvr(const std::vector<std::string>& args, bool as_nobody = false) {
    std::vector<std::string> argv = {ORVIK_REGSVR};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunChild(argv, {"ORVIK_REGISTRY=" + file_}, as_nobody);
  }
  ChildResult Host(const std::string& mode, const std::string& wave, const std::string& audio_out,
                   const std::string& how = "open") {
    return RunChild({ORVIK_SERVER_HOST, mode, wave, how},
                    {"ORVIK_REGISTRY=" + file_, "ORVIK_AUDIO_OUTPUT=wav:" + audio_out});
  }
  std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  Watchdog dog_{90s, "ServerProcessTest"};
};

TEST_F(ServerProcessTest, HostReachesTheRegisteredPlayerByClsidAndProgIdAndPlaysToTheEnd) {
  WaveRecipe recipe;
  recipe.frames = 11025;  // a quarter of a second
  const std::string wave = FixturePath("server_tone.wav");
  ASSERT_TRUE(WriteBytes(wave, MakeWaveFile(recipe)));
  const size_t samples = MakeToneSamples(recipe).size();

  ChildResult reg = Regsvr({ORVIK_SERVER_MODULE});
  ASSERT_EQ(reg.exit_code, 0) << reg.output;
  EXPECT_NE(reg.output.find("DllRegisterServer"), std::string::npos) << reg.output;
  EXPECT_NE(reg.output.find("0x00000000 (S_OK"), std::string::npos) << reg.output;

  const struct {
    const char* find;  // how the host finds the class
    const char* open;  // how it builds the graph
  } hosts[] = {{"clsid", "open"}, {"progid", "open"}, {"clsid", "graph"}};
  for (const auto& h : hosts) {
    const std::string what = std::string(h.find) + "/" + h.open;
    const std::string out = dir_ + "/played_" + h.find + "_" + h.open + ".wav";
    ChildResult host = Host(h.find, wave, out, h.open);
    EXPECT_EQ(host.exit_code, 0) << what << ":\n" << host.output;
    EXPECT_NE(host.output.find("host: event 8 state 2"), std::string::npos) << what << ":\n" << host.output;
    EXPECT_NE(host.output.find("host: complete"), std::string::npos) << what << ":\n" << host.output;
    EXPECT_GE(DataChunkSize(ReadBytes(out)), samples * 9 / 10) << what;
  }

  ChildResult unreg = Regsvr({"-u", ORVIK_SERVER_MODULE});
  ASSERT_EQ(unreg.exit_code, 0) << unreg.output;
  EXPECT_NE(unreg.output.find("DllUnregisterServer"), std::string::npos) << unreg.output;
  // Without the registration neither way finds the class any more.
  ChildResult by_clsid = Host("clsid", wave, dir_ + "/none.wav");
  EXPECT_EQ(by_clsid.exit_code, 11) << by_clsid.output;
  EXPECT_NE(by_clsid.output.find("0x80040154"), std::string::npos) << by_clsid.output;  // REGDB_E_CLASSNOTREG
  ChildResult by_progid = Host("progid", wave, dir_ + "/none.wav");
  EXPECT_EQ(by_progid.exit_code, 10) << by_progid.output;
  EXPECT_NE(by_progid.output.find("0x800401F3"), std::string::npos) << by_progid.output;  // CO_E_CLASSSTRING
}

TEST_F(ServerProcessTest, DamagedRegistryFailsWithItsReasonAndIsLeftAsItWas) {
  ASSERT_EQ(Regsvr({ORVIK_SERVER_MODULE}).exit_code, 0);
  const std::string good = RegistryText();
  const struct {
    const char* what;
    std::string text;
  } damage[] = {
      {"truncated", good.substr(0, good.size() - good.size() / 3)},
      {"garbled", "ORVIK-REGISTRY 1\n[CLSID\n\"x\"=\"y\nEND\n"},
      {"not a registry file", std::string("\x7f"
                                          "ELF\x02\x01\x01",
                                          7)},
  };
  for (const auto& d : damage) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{ORVIK_SERVER_MODULE}, std::vector<std::string>{"-u", ORVIK_SERVER_MODULE}}) {
      WriteRegistryText(d.text);
      ChildResult r = Regsvr(args);
      const std::string what = std::string(d.what) + (args.size() == 2 ? " (-u)" : "");
      EXPECT_EQ(r.exit_code, 1) << what << ": " << r.output;
      EXPECT_NE(r.output.find("failed: 0x800703F1"), std::string::npos) << what << ": " << r.output;
      EXPECT_NE(r.output.find("ERROR_BADDB"), std::string::npos) << what << ": " << r.output;
      EXPECT_NE(r.output.find(file_), std::string::npos) << what << ": the message names the file: " << r.output;
      EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << what << ": one line: " << r.output;
      EXPECT_EQ(RegistryText(), d.text) << what;
    }
  }
}

// Permissions mean nothing to root, so as root orvik-regsvr runs as "nobody".
TEST_F(ServerProcessTest, ReadOnlyRegistryDirectoryFailsAsAccessDeniedAndKeepsTheFile) {
  ASSERT_EQ(Regsvr({ORVIK_SERVER_MODULE}).exit_code, 0);
  // One more, unrelated entry, so that "lose nothing" covers more than the module's own.
  ASSERT_EQ(Put(L"OrvikDsPlay.Unrelated", L"keep me"), ERROR_SUCCESS);
  const std::string before = RegistryText();
  ASSERT_EQ(chmod(file_.c_str(), 0644), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
  const bool drop = geteuid() == 0;

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-u", ORVIK_SERVER_MODULE}, std::vector<std::string>{ORVIK_SERVER_MODULE}}) {
    ChildResult r = Regsvr(args, drop);
    if (r.exit_code == kCannotDropPrivileges) GTEST_SKIP() << "running as root and cannot switch to nobody";
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find("failed: 0x80070005 (E_ACCESSDENIED"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(dir_), std::string::npos) << "the message names where: " << r.output;
    EXPECT_EQ(RegistryText(), before);
  }
}

TEST_F(ServerProcessTest, RegsvrRejectsBadUsageAndModulesItCannotUse) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    int exit_code;
    const char* message;
  } cases[] = {
      {"no module", {}, 2, "usage: orvik-regsvr"},
      {"unknown option", {"-x", ORVIK_SERVER_MODULE}, 2, "usage: orvik-regsvr"},
      {"two modules", {ORVIK_SERVER_MODULE, ORVIK_SERVER_MODULE}, 2, "usage: orvik-regsvr"},
      {"missing module", {"/nonexistent/Missing.so"}, 3, "cannot load /nonexistent/Missing.so"},
      {"not a server", {ORVIK_PLATFORM_LIBRARY}, 3, "has no DllRegisterServer entry point"},
      {"not a server (-u)", {"-u", ORVIK_PLATFORM_LIBRARY}, 3, "has no DllUnregisterServer entry point"},
  };
  for (const auto& c : cases) {
    ChildResult r = Regsvr(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.what << ": " << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.what << ": " << r.output;
  }
  EXPECT_FALSE(std::filesystem::exists(file_)) << "nothing was written";
}

}  // namespace
}  // namespace orvik::test
