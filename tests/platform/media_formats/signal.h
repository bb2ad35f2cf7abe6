// Measurements on decoded 16-bit PCM for the format tests: level and frequency of one channel.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace orvik::test {

inline double Rms16(const std::vector<int16_t>& pcm, int channels, int channel, size_t skip_frames = 0) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = skip_frames * channels + channel; i < pcm.size(); i += channels, ++n) {
    const double v = pcm[i] / 32768.0;
    sum += v * v;
  }
  return n ? std::sqrt(sum / n) : 0.0;
}

// Frequency from the rate of upward zero crossings, ignoring the first `skip_frames`. A crossing
// counts only after the signal went below a small negative threshold, so coding noise around zero
// does not add crossings.
inline double ZeroCrossingHz(const std::vector<int16_t>& pcm, int channels, int rate, size_t skip_frames = 0) {
  constexpr int kHysteresis = 1600;  // about 5% of full scale
  size_t crossings = 0, first = 0, last = 0;
  bool armed = false;
  const size_t frames = pcm.size() / channels;
  for (size_t f = skip_frames; f < frames; ++f) {
    const int v = pcm[f * channels];
    if (v < -kHysteresis) armed = true;
    if (armed && v >= 0) {
      armed = false;
      if (crossings == 0) first = f;
      last = f;
      ++crossings;
    }
  }
  if (crossings < 2) return 0.0;
  return static_cast<double>(crossings - 1) * rate / static_cast<double>(last - first);
}

}  // namespace orvik::test
