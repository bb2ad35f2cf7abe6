// Helpers for the tests that run orvik-play as a separate process: running it with captured
// output (or in a pseudo-terminal), an empty registry so it takes the module beside it, and a
// reader for the WAV files it writes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "orvik/test/wave_fixture.h"

namespace orvik::test {

struct ProgramRun {
  int exit_code = -1;  // -1 when it did not exit by itself (killed by the time limit or a signal)
  std::string out;
  std::string err;
};

// Runs orvik-play with `args` (not including argv[0]), ORVIK_REGISTRY pointing at an empty file,
// and kills it after `limit_ms`.
ProgramRun RunPlay(const std::vector<std::string>& args, int limit_ms = 60000);
// Runs any program the same way. With `as_nobody` a root test process runs it as user nobody, so
// file permissions apply to it; a nonempty `registry` replaces the empty one. With
// `stdout_limit`, the test stops reading stdout and closes its end of the pipe once it has that
// many bytes, as a reader like `head -c` does.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args, int limit_ms,
                      bool as_nobody = false, const std::string& registry = "",
                      const std::vector<std::pair<std::string, std::string>>& extra_env = {},
                      size_t stdout_limit = SIZE_MAX);

// Whether the component module sits beside orvik-play (it is built by another folder).
bool ComponentBuilt();
// At the top of a test that plays: skips it while the component is not built.
#define REQUIRE_COMPONENT()                                                                   \
  if (!ComponentBuilt()) GTEST_SKIP() << "OrvikDsPlay.so is not built beside orvik-play yet"; \
  static_assert(true)
std::string PlayProgramPath();

struct WavFile {
  bool ok = false;
  uint16_t format_tag = 0;  // 1 PCM, 3 float, 0xFFFE extensible
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  uint16_t bits = 0;
  bool is_float = false;
  std::vector<uint8_t> data;
  size_t frames() const { return channels && bits ? data.size() / (channels * (bits / 8u)) : 0; }
};

// Reads a RIFF WAVE file; ok false when it is not one.
WavFile ReadWav(const std::string& path);
// Zero crossings of one channel per second, halved: the frequency of a clean tone.
double EstimateFrequency(const WavFile& wav, uint16_t channel, size_t first_frame, size_t frame_count);
// Root-mean-square level of one channel over a range of frames.
double RmsOf(const WavFile& wav, uint16_t channel, size_t first_frame, size_t frame_count);

bool Contains(const std::string& text, const std::string& part);
// The run's exit code and both streams, for failure messages.
std::string Describe(const ProgramRun& run);
// Writes the tone as a WAVE file in the fixture folder and returns its path.
std::string WriteWave(const std::string& name, const WaveRecipe& recipe);

// What a played tone must look like in the WAV written.
struct ToneExpectation {
  uint32_t sample_rate;
  uint16_t channels;
  double seconds;
  double frequency;
  double rms;              // of channel 0, over the middle of the file
  double length_slack_s;   // allowed difference in length (decoder delay and padding)
  double level_tolerance;  // relative
};

// GoogleTest expectations that `wav` holds that tone (in its middle half, away from fades,
// encoder delay and padding).
void ExpectTone(const WavFile& wav, const ToneExpectation& e, const std::string& what);

}  // namespace orvik::test
