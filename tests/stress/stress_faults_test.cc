// Faults from outside the player: the file vanishing or shrinking while it plays, an audio device
// that fails mid-stream, a disk that is full under the WAVE writer output, and companion modules
// that are missing or cannot create their filter. Each must end in an error event or an error
// result (or, where the fault cannot hurt the stream, a normal completion); none may crash or hang.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "orvik/test/temp_dir.h"
#include "orvik/test/watchdog.h"
#include "stress_util.h"

extern char** environ;

namespace orvik::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool Ended(RecordingCallback& cb) {
  return CountEvents(cb, DSPE_ERROR) + CountEvents(cb, DSPE_COMPLETE) > 0;
}

// ---- The file deleted or truncated while it plays ----

enum class FileFault { kDelete, kTruncate };

struct FileFaultCase {
  const char* name;
  const char* kind;  // a FixtureKind name
  FileFault fault;
};

void PrintTo(const FileFaultCase& c, std::ostream* os) {
  *os << c.name;
}

class StressFileFaults : public ::testing::TestWithParam<FileFaultCase> {};

TEST_P(StressFileFaults, PlaybackEndsWithAnEvent) {
  Watchdog dog{60s, "StressFileFaults"};
  const FileFaultCase& k = GetParam();
  const FixtureKind* kind = nullptr;
  for (const FixtureKind& f : AllFixtureKinds()) {
    if (std::string(f.name) == k.kind) kind = &f;
  }
  ASSERT_NE(kind, nullptr);
  const std::string path = FixturePath(std::string("fault_") + k.name + kind->extension);
  // Compressed files are made long enough that the readers cannot have taken them in whole.
  const std::string missing = kind->make(path, std::string(k.kind) == "wave" ? 4.0 : 20.0);
  if (!missing.empty()) GTEST_SKIP() << missing;
  const auto full_size = fs::file_size(path);

  StressSession s(true);
  ASSERT_EQ(s.Open(path), S_OK);
  s.capture->SetSampleDelay(3ms);
  ASSERT_EQ(s.p.control->Play(), S_OK);
  ASSERT_TRUE(s.capture->WaitForBytes(8192, 10s));
  if (k.fault == FileFault::kDelete) {
    ASSERT_EQ(::unlink(path.c_str()), 0);
  } else {
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(full_size / 3)), 0);
  }
  s.capture->SetSampleDelay(0ms);
  ASSERT_TRUE(PumpUntil([&] { return Ended(s.callback); }, 30000)) << "no completion and no error after the fault";
  std::printf("%s: %d error, %d complete events, %zu bytes rendered\n", k.name, CountEvents(s.callback, DSPE_ERROR),
              CountEvents(s.callback, DSPE_COMPLETE), s.capture->ByteCount());
  EXPECT_EQ(s.p.control->Stop(), S_OK);
  EXPECT_EQ(s.p.State(), DSPS_STOPPED);
  if (k.fault == FileFault::kDelete) {
    // The path is gone: opening it again is a clear error, not a crash.
    EXPECT_EQ(s.Open(path), DSPLAYER_E_FILENOTFOUND);
  } else {
    // What is left of the file still opens or is refused with an error.
    const HRESULT hr = s.Open(path);
    if (hr == S_OK) {
      EXPECT_EQ(s.p.control->Play(), S_OK);
      EXPECT_TRUE(PumpUntil(
          [&] { return CountEvents(s.callback, DSPE_COMPLETE) + CountEvents(s.callback, DSPE_ERROR) >= 2; }, 30000));
    } else {
      EXPECT_TRUE(FAILED(hr));
    }
  }
}

const FileFaultCase kFileFaults[] = {
    {"wave_deleted", "wave", FileFault::kDelete},     {"wave_truncated", "wave", FileFault::kTruncate},
    {"mp3_deleted", "mp3", FileFault::kDelete},       {"mp3_truncated", "mp3", FileFault::kTruncate},
    {"flac_truncated", "flac", FileFault::kTruncate}, {"m4a_truncated", "m4a", FileFault::kTruncate},
    {"wma_truncated", "wma", FileFault::kTruncate},
};

INSTANTIATE_TEST_SUITE_P(Faults, StressFileFaults, ::testing::ValuesIn(kFileFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The default audio renderer's output failing ----

struct OutputFaultCase {
  const char* name;
  std::string output;  // ORVIK_AUDIO_OUTPUT
};

void PrintTo(const OutputFaultCase& c, std::ostream* os) {
  *os << c.name;
}

class StressOutputFaults : public ::testing::TestWithParam<OutputFaultCase> {};

TEST_P(StressOutputFaults, FailingOutputGivesAnErrorEventOrResult) {
  Watchdog dog{60s, "StressOutputFaults"};
  const OutputFaultCase& k = GetParam();
  const std::string path = WriteWaveTone(std::string("output_fault_") + k.name + ".wav", 2.0);
  setenv("ORVIK_AUDIO_OUTPUT", k.output.c_str(), 1);
  StressSession s(false);  // the manager declines: the graph's own audio renderer plays
  HRESULT hr = s.Open(path);
  if (hr == S_OK) hr = s.p.control->Play();
  if (hr == S_OK) {
    ASSERT_TRUE(PumpUntil([&] { return Ended(s.callback); }, 30000)) << "no event after the output failed";
    EXPECT_EQ(CountEvents(s.callback, DSPE_ERROR), 1) << "one failed output must give exactly one error event";
    std::printf("%s: error event (%d error, %d complete)\n", k.name, CountEvents(s.callback, DSPE_ERROR),
                CountEvents(s.callback, DSPE_COMPLETE));
    EXPECT_EQ(s.p.control->Stop(), S_OK);
    EXPECT_EQ(s.p.State(), DSPS_STOPPED);
  } else {
    EXPECT_TRUE(FAILED(hr)) << DsPlayerStatusToString(hr);
    std::printf("%s: error result %s\n", k.name, DsPlayerStatusToString(hr).c_str());
  }
  // A working output afterwards plays to the end in the same player.
  setenv("ORVIK_AUDIO_OUTPUT", "null", 1);
  const std::string good = WriteWaveTone("output_fault_good.wav", 0.2);
  ASSERT_EQ(s.Open(good), S_OK);
  ASSERT_EQ(s.p.control->Play(), S_OK);
  EXPECT_TRUE(PumpUntil([&] { return CountEvents(s.callback, DSPE_COMPLETE) >= 1; }, 10000));
}

const OutputFaultCase kOutputFaults[] = {
    {"device_fails_mid_stream", "fail:22050"},
    {"device_fails_at_once", "fail:0"},
    {"disk_full", "wav:/dev/full"},
    {"unwritable_directory", "wav:/nonexistent-orvik-dir/out.wav"},
};

INSTANTIATE_TEST_SUITE_P(Faults, StressOutputFaults, ::testing::ValuesIn(kOutputFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Companion modules missing or failing, in a host process of its own ----

struct ModuleCase {
  const char* name;
  const char* module;   // file name in the component directory; "" keeps them all
  bool replace;         // true: a module whose class object cannot be had; false: no file
  const char* mode;     // what the host opens: "envelope" or "convert"
  bool expect_success;  // the control cases with every module present: open and complete
};

void PrintTo(const ModuleCase& c, std::ostream* os) {
  *os << c.name;
}

class StressModuleFaults : public ::testing::TestWithParam<ModuleCase> {};

struct HostRun {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string output;
};

HostRun RunHost(const std::string& component, const std::string& wave, const std::string& mode,
                const std::string& out_file) {
  HostRun run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<std::string> args = {ORVIK_STRESS_HOST, component, wave, mode};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  setenv("ORVIK_AUDIO_OUTPUT", "null", 1);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, ORVIK_STRESS_HOST, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    run.output = "the host could not be started";
    return run;
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      run.output = "host hung and was killed";
      return run;
    }
    std::this_thread::sleep_for(5ms);
  }
  std::ifstream in(out_file);
  std::stringstream ss;
  ss << in.rdbuf();
  run.output = ss.str();
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

TEST_P(StressModuleFaults, HostGetsAnErrorResultNotACrash) {
  Watchdog dog{60s, "StressModuleFaults"};
  const ModuleCase& k = GetParam();
  const fs::path bin = fs::path(ORVIK_STRESS_COMPONENT).parent_path();
  const TempDir component_dir(std::string("orvik-component-") + k.name);
  ASSERT_TRUE(component_dir.ok());
  const fs::path dir = component_dir.path();
  // The component directory: the libraries, the component and its companions.
  for (const auto& entry : fs::directory_iterator(bin)) {
    const std::string name = entry.path().filename().string();
    const std::string ext = entry.path().extension().string();
    if (ext != ".so" && ext != ".ax" && ext != ".tlb" && name.find(".so.") == std::string::npos) continue;
    if (name == k.module) continue;
    // The component itself is copied: the loader resolves links, and the component's own
    // directory is where it looks for its companions.
    if (name == "OrvikDsPlay.so") {
      fs::copy_file(entry.path(), dir / name);
    } else {
      fs::create_symlink(entry.path(), dir / name);
    }
  }
  if (k.replace) fs::create_symlink(ORVIK_STRESS_FAILING_MODULE, dir / k.module);
  const std::string wave = WriteWaveTone(std::string("module_") + k.name + ".wav", 0.5);

  const HostRun run = RunHost((dir / "OrvikDsPlay.so").string(), wave, k.mode, (dir / "host.out").string());
  ASSERT_EQ(run.status, 0) << run.output;
  if (k.expect_success) {
    EXPECT_NE(run.output.find("open 0x00000000"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("complete"), std::string::npos) << run.output;
  } else {
    // Without the module the WAVE route fails; routing then falls back to the generic attempt,
    // which lets the graph manager build the graph without the companion filter. So the host sees
    // either an error result or a fallback graph that still plays to its end.
    const bool refused = run.output.find("open 0x8") != std::string::npos;
    const bool fell_back =
        run.output.find("open 0x00000000") != std::string::npos && run.output.find("complete") != std::string::npos;
    EXPECT_TRUE(refused || fell_back) << run.output;
    std::printf("%s: %s\n", k.name, refused ? "error result" : "fallback graph played to the end");
  }
}

const ModuleCase kModuleCases[] = {
    {"all_present_envelope", "", false, "envelope", true},
    {"all_present_convert", "", false, "convert", true},
    {"envelope_missing", "OrvikEnvelope.ax", false, "envelope", false},
    {"envelope_failing", "OrvikEnvelope.ax", true, "envelope", false},
    {"converter_missing", "TolvaneFsConvFilter.ax", false, "convert", false},
    {"converter_failing", "TolvaneFsConvFilter.ax", true, "convert", false},
};

INSTANTIATE_TEST_SUITE_P(Faults, StressModuleFaults, ::testing::ValuesIn(kModuleCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvik::test
