// WAVE fixtures made at test time: a tone of a given frequency, level and length in any PCM or
// float format (plain or extensible format chunk), written whole or as bytes to cut up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvik::test {

struct WaveRecipe {
  uint32_t sample_rate = 44100;
  uint16_t channels = 2;
  uint16_t bits = 16;
  bool is_float = false;
  bool extensible = false;
  double frequency = 1000.0;
  double level = 0.5;  // peak amplitude, 1.0 = full scale
  uint32_t frames = 44100;
};

// The interleaved sample bytes of the tone (the data chunk's payload).
std::vector<uint8_t> MakeToneSamples(const WaveRecipe& tone);
// A whole RIFF WAVE file holding `samples` in the format of `tone`.
std::vector<uint8_t> MakeWaveFile(const WaveRecipe& tone, const std::vector<uint8_t>& samples);
std::vector<uint8_t> MakeWaveFile(const WaveRecipe& tone);

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadBytes(const std::string& path);

// A path inside a fresh directory for this process's fixtures (under TMPDIR), removed when the
// process exits.
std::string FixturePath(const std::string& name);

// Sample `index` (frame × channels + channel) of interleaved `bytes` as a value in -1..1.
double SampleAt(const std::vector<uint8_t>& bytes, uint16_t bits, bool is_float, size_t index);
// Root-mean-square level of one channel.
double ChannelRms(const std::vector<uint8_t>& bytes, uint16_t bits, bool is_float, uint16_t channels, uint16_t channel);

}  // namespace orvik::test
