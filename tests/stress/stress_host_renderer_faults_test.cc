// A renderer the host's manager supplies whose output cannot open (a WAVE file in a folder that
// does not exist, a full disk, an ALSA device that is not there): opening a source must fail with
// that renderer's own error, through every route the player tries, and the graph's default
// renderer must never take the stream in its place. The default renderer's output is pointed at
// a file in the fixture folder, which must never appear.
#include <cstring>
#include <filesystem>

#include "orvik/platform/audio/audio_output.h"
#include "orvik/platform/media/system_filters.h"
#include "orvik/platform/win32/errors.h"
#include "orvik/test/watchdog.h"
#include "stress_util.h"

namespace orvik::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// In an output name: a folder under the fixture directory that does not exist, and the fixture
// directory itself.
constexpr const char* kMissingDir = "@missing";
constexpr const char* kFixtureDir = "@fixtures";

enum class Expect {
  kError,        // the open fails with `error`
  kOutputError,  // the open fails with what the output's own Open answers on this machine
  kPlays,        // control: the host's output works, the source plays into it
};

struct HostRendererCase {
  const char* name;
  const char* kind;    // a FixtureKind name
  const char* output;  // the host renderer's output
  Expect expect;
  HRESULT error;
};

void PrintTo(const HostRendererCase& c, std::ostream* os) {
  *os << c.name;
}

std::string Resolve(const std::string& output, const std::string& case_name) {
  for (const char* token : {kMissingDir, kFixtureDir}) {
    const size_t at = output.find(token);
    if (at == std::string::npos) continue;
    std::string dir = fs::path(FixturePath(case_name)).parent_path().string();
    if (token == kMissingDir) {
      dir = FixturePath("missing-dir-" + case_name);
      fs::remove_all(dir);
    }
    return output.substr(0, at) + dir + output.substr(at + std::strlen(token));
  }
  return output;
}

class StressHostRendererFaults : public ::testing::TestWithParam<HostRendererCase> {};

TEST_P(StressHostRendererFaults, OpenEndsInTheHostRendererOrFailsWithItsError) {
  Watchdog dog{60s, "StressHostRendererFaults"};
  const HostRendererCase& k = GetParam();
  const FixtureKind* kind = nullptr;
  for (const FixtureKind& f : AllFixtureKinds()) {
    if (std::string(f.name) == k.kind) kind = &f;
  }
  ASSERT_NE(kind, nullptr);
  const std::string path = FixturePath(std::string("host_renderer_") + k.name + kind->extension);
  const std::string missing = kind->make(path, 0.5);
  if (!missing.empty()) GTEST_SKIP() << missing;

  const std::string default_out = FixturePath(std::string("host_renderer_default_") + k.name + ".wav");
  fs::remove(default_out);
  setenv("ORVIK_AUDIO_OUTPUT", ("wav:" + default_out).c_str(), 1);
  const std::string output = Resolve(k.output, k.name);

  HRESULT expected = k.expect == Expect::kPlays ? S_OK : k.error;
  if (k.expect == Expect::kOutputError) {
    std::unique_ptr<audio::AudioOutput> direct = audio::CreateAudioOutput(output, nullptr);
    ASSERT_NE(direct, nullptr);
    expected = direct->Open(audio::PcmFormat{44100, 2, 16, false});
    direct->Close();
    ASSERT_TRUE(FAILED(expected)) << output << " opened here as " << direct->Describe();
  }

  StressSession s(false);
  s.manager.SetRendererFactory(
      [output](IBaseFilter** filter) { return media::CreateAudioRendererWithOutput(output.c_str(), filter); });
  const HRESULT hr = s.Open(path);
  EXPECT_EQ(hr, expected) << DsPlayerStatusToString(hr) << ", wanted " << DsPlayerStatusToString(expected);
  EXPECT_GT(s.manager.Calls(), 0);
  std::printf("%s: open %s\n", k.name, DsPlayerStatusToString(hr).c_str());
  if (k.expect == Expect::kPlays && hr == S_OK) {
    ASSERT_EQ(s.p.control->Play(), S_OK);
    EXPECT_TRUE(PumpUntil([&] { return CountEvents(s.callback, DSPE_COMPLETE) >= 1; }, 20000));
    EXPECT_EQ(s.p.control->Stop(), S_OK);
    EXPECT_GT(fs::file_size(output.substr(4)), 44u) << "nothing reached the host's output";
  }
  EXPECT_FALSE(fs::exists(default_out)) << "the default renderer played what the host's renderer was for";
  setenv("ORVIK_AUDIO_OUTPUT", "null", 1);
}

constexpr HRESULT kPathNotFound = HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);  // 0x80070003
constexpr HRESULT kDiskFull = HRESULT_FROM_WIN32(ERROR_DISK_FULL);           // 0x80070070

const HostRendererCase kHostRendererCases[] = {
    {"wave_missing_dir", "wave", "wav:@missing/x.wav", Expect::kError, kPathNotFound},
    {"mp3_missing_dir", "mp3", "wav:@missing/x.wav", Expect::kError, kPathNotFound},
    {"flac_missing_dir", "flac", "wav:@missing/x.wav", Expect::kError, kPathNotFound},
    {"m4a_missing_dir", "m4a", "wav:@missing/x.wav", Expect::kError, kPathNotFound},
    {"wave_disk_full", "wave", "wav:/dev/full", Expect::kError, kDiskFull},
    {"mp3_disk_full", "mp3", "wav:/dev/full", Expect::kError, kDiskFull},
    {"wave_alsa_device_missing", "wave", "alsa:hw:97,0", Expect::kOutputError, S_OK},
    {"mp3_alsa_device_missing", "mp3", "alsa:hw:97,0", Expect::kOutputError, S_OK},
    {"wave_host_output_works", "wave", "wav:@fixtures/host_out_wave.wav", Expect::kPlays, S_OK},
    {"m4a_host_output_works", "m4a", "wav:@fixtures/host_out_m4a.wav", Expect::kPlays, S_OK},
};

INSTANTIATE_TEST_SUITE_P(Faults, StressHostRendererFaults, ::testing::ValuesIn(kHostRendererCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvik::test
