// The description of an interleaved PCM stream as the audio layer passes it around: the audio
// renderer, the output backends, and the gain and tempo processors all take samples in this form.
// Plain value type; no threading concerns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvik::audio {

// Limits that keep every size computed from a format within 32 bits and sane for a device.
inline constexpr uint32_t kMinSampleRate = 1000;
inline constexpr uint32_t kMaxSampleRate = 768000;
inline constexpr uint16_t kMaxChannels = 32;

// Interleaved frames. Integer samples: 8 bits unsigned (silence 0x80), 16 and 32 bits signed,
// 24 bits signed packed in 3 bytes; all little-endian. Float samples: 32 or 64 bits, nominal range
// -1.0..1.0.
struct PcmFormat {
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  uint16_t bits_per_sample = 0;
  bool is_float = false;

  // Bytes of one sample of one channel (0 for an invalid sample size).
  constexpr uint32_t BytesPerSample() const { return bits_per_sample / 8u; }
  // Bytes of one frame (one sample of every channel).
  constexpr uint32_t BytesPerFrame() const { return BytesPerSample() * channels; }
  // Bytes per second of playback.
  constexpr uint32_t BytesPerSecond() const { return BytesPerFrame() * sample_rate; }

  // True when the rate, the channel count and the sample type are ones this layer handles.
  constexpr bool IsValid() const {
    if (sample_rate < kMinSampleRate || sample_rate > kMaxSampleRate) return false;
    if (channels == 0 || channels > kMaxChannels) return false;
    if (is_float) return bits_per_sample == 32 || bits_per_sample == 64;
    return bits_per_sample == 8 || bits_per_sample == 16 || bits_per_sample == 24 || bits_per_sample == 32;
  }

  friend constexpr bool operator==(const PcmFormat&, const PcmFormat&) = default;
};

// "44100 Hz, 2 ch, s16" style text for messages and test output.
std::string ToString(const PcmFormat& format);

}  // namespace orvik::audio
