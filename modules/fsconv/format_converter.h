// The converter's core: interleaved PCM or float in, integer PCM out, through libswresample
// (band-limited resampling, a mixing matrix of our own, triangular high-pass dither when the
// output has 16 bits or fewer and fewer than the input). Where the integer format, rate and
// channels stay the same the samples pass through unchanged. Used on one thread at a time (the
// upstream streaming thread).
#pragma once

#include <cstdint>
#include <vector>

#include "orvik/platform/media/media_types.h"
#include "pcm_codec.h"

struct SwrContext;

namespace orvik::modules {

struct OutputFormat {
  LONG bits = 16;
  LONG rate = 44100;
  LONG channels = 2;
  bool operator==(const OutputFormat&) const = default;
};

struct MixSettings {
  LONG mode = 0;          // 0 map, 2 fold to stereo
  double level1 = 0.707;  // centre into each front channel
  double level2 = 0.707;  // each surround channel into the front channel of its side
};

inline constexpr LONG kMinOutputRate = 8000;
inline constexpr LONG kMaxOutputRate = 192000;
inline constexpr LONG kMaxChannels = 8;
inline constexpr DWORD kMinInputRate = 1000;
inline constexpr DWORD kMaxInputRate = 768000;
inline constexpr double kMaxMixLevel = 4.0;

// S_OK for a format the converter can produce, E_INVALIDARG otherwise.
HRESULT ValidateOutputFormat(LONG bits, LONG rate, LONG channels);
HRESULT ValidateMix(LONG mode, double level1, double level2);
// Input layouts the converter reads: PCM 8/16/24/32, float 32/64, 1 to 8 channels.
bool IsSupportedInput(const media::WaveLayout& layout);

// The speaker bits of the usual layout for a channel count (front left/right, centre, LFE, back,
// side), as the wave format's channel mask names them.
DWORD DefaultChannelMask(int channels);
// The mixing matrix, row per output channel: matrix[out * in_channels + in]. `in_mask` names the
// input's speakers in channel order (0: the default for its count).
std::vector<double> BuildMixMatrix(int in_channels, DWORD in_mask, int out_channels, const MixSettings& mix);

class FormatConverter {
 public:
  FormatConverter() = default;
  ~FormatConverter();
  FormatConverter(const FormatConverter&) = delete;
  FormatConverter& operator=(const FormatConverter&) = delete;

  HRESULT Configure(const media::WaveLayout& in, DWORD in_mask, const OutputFormat& out, const MixSettings& mix);
  bool configured() const { return swr_ != nullptr; }
  // Appends the converted form of `bytes` input bytes to `out`; a frame cut at the end of the
  // buffer is kept and completed by the next call.
  HRESULT Convert(const uint8_t* in, size_t bytes, std::vector<uint8_t>* out);
  // Appends what the resampler still holds (the end of the stream).
  HRESULT Drain(std::vector<uint8_t>* out);
  // Forgets buffered input (after a flush); the configuration stays.
  void Reset();

  LONG out_block_align() const { return static_cast<LONG>(out_.channels * (out_.bits / 8)); }
  LONG in_block_align() const { return in_block_; }

 private:
  HRESULT Run(const uint8_t* in, int frames, std::vector<uint8_t>* out);

  SwrContext* swr_ = nullptr;
  media::WaveLayout in_{};
  SampleKind in_kind_ = SampleKind::kS16;
  LONG in_block_ = 0;
  OutputFormat out_{};
  DWORD in_mask_ = 0;
  MixSettings mix_{};
  // Same integer format, rate and channels in and out: the samples are copied as they are (the
  // mix is then the identity).
  bool passthrough_ = false;
  std::vector<int32_t> unpacked_;  // 24-bit input widened to 32 bits
  std::vector<uint8_t> staging_;   // swresample's output before 24-bit packing
  std::vector<uint8_t> carry_;     // the start of a frame cut at the end of the last buffer
};

}  // namespace orvik::modules
