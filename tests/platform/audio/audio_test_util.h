// Signal helpers for the audio tests: tone generation in any PcmFormat and measurement of
// frequency and level from interleaved samples.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "orvik/platform/audio/pcm_format.h"

namespace orvik::audio::testing {

// One sample of channel `c` of frame `f` as a double in -1..1 (integer types scaled by full scale).
inline double SampleAt(const PcmFormat& fmt, const uint8_t* data, size_t f, unsigned c) {
  const uint8_t* p = data + f * fmt.BytesPerFrame() + c * fmt.BytesPerSample();
  if (fmt.is_float) {
    if (fmt.bits_per_sample == 32) {
      float v;
      std::memcpy(&v, p, 4);
      return v;
    }
    double v;
    std::memcpy(&v, p, 8);
    return v;
  }
  switch (fmt.bits_per_sample) {
    case 8:
      return (static_cast<int>(p[0]) - 128) / 128.0;
    case 16: {
      int16_t v;
      std::memcpy(&v, p, 2);
      return v / 32768.0;
    }
    case 24: {
      int32_t v = static_cast<int32_t>((static_cast<uint32_t>(p[0]) | (p[1] << 8) | (p[2] << 16)) << 8) >> 8;
      return v / 8388608.0;
    }
    default: {
      int32_t v;
      std::memcpy(&v, p, 4);
      return v / 2147483648.0;
    }
  }
}

inline void PutSample(const PcmFormat& fmt, uint8_t* data, size_t f, unsigned c, double x) {
  uint8_t* p = data + f * fmt.BytesPerFrame() + c * fmt.BytesPerSample();
  if (fmt.is_float) {
    if (fmt.bits_per_sample == 32) {
      float v = static_cast<float>(x);
      std::memcpy(p, &v, 4);
    } else {
      std::memcpy(p, &x, 8);
    }
    return;
  }
  switch (fmt.bits_per_sample) {
    case 8:
      p[0] = static_cast<uint8_t>(std::lround(x * 127.0) + 128);
      break;
    case 16: {
      int16_t v = static_cast<int16_t>(std::lround(x * 32767.0));
      std::memcpy(p, &v, 2);
      break;
    }
    case 24: {
      int32_t v = static_cast<int32_t>(std::lround(x * 8388607.0));
      p[0] = v & 0xff;
      p[1] = (v >> 8) & 0xff;
      p[2] = (v >> 16) & 0xff;
      break;
    }
    default: {
      int32_t v = static_cast<int32_t>(std::llround(x * 2147483647.0));
      std::memcpy(p, &v, 4);
      break;
    }
  }
}

// A sine of `hz` at `amplitude` (of full scale) on every channel.
inline std::vector<uint8_t> Tone(const PcmFormat& fmt, double hz, double seconds, double amplitude = 0.5) {
  const size_t frames = static_cast<size_t>(seconds * fmt.sample_rate);
  std::vector<uint8_t> data(frames * fmt.BytesPerFrame());
  for (size_t f = 0; f < frames; ++f) {
    const double x = amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(f) / fmt.sample_rate);
    for (unsigned c = 0; c < fmt.channels; ++c) PutSample(fmt, data.data(), f, c, x);
  }
  return data;
}

// Frequency of channel `c` from its rising zero crossings over frames [begin, end).
inline double ZeroCrossingHz(const PcmFormat& fmt, const std::vector<uint8_t>& data, unsigned c, size_t begin,
                             size_t end) {
  int crossings = 0;
  size_t first = 0, last = 0;
  for (size_t f = begin + 1; f < end; ++f) {
    if (SampleAt(fmt, data.data(), f - 1, c) < 0 && SampleAt(fmt, data.data(), f, c) >= 0) {
      if (crossings == 0) first = f;
      last = f;
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  return (crossings - 1) * static_cast<double>(fmt.sample_rate) / static_cast<double>(last - first);
}

// Root mean square of channel `c` over frames [begin, end).
inline double Rms(const PcmFormat& fmt, const std::vector<uint8_t>& data, unsigned c, size_t begin, size_t end) {
  double sum = 0;
  for (size_t f = begin; f < end; ++f) {
    const double x = SampleAt(fmt, data.data(), f, c);
    sum += x * x;
  }
  return end > begin ? std::sqrt(sum / static_cast<double>(end - begin)) : 0.0;
}

}  // namespace orvik::audio::testing
