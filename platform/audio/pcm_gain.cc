/*
 * Turns the volume and balance settings into one amplitude factor per channel and multiplies
 * interleaved samples by it in place. Process takes both settings once, fills a gain table through
 * ChannelGainFor, and then either writes plain silence or walks the buffer with a loader and
 * storer for the sample type. Integer results are rounded and saturated on the way back, while
 * float results are stored without clamping.
 */
#include "orvik/platform/audio/pcm_gain.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "pcm_samples.h"

namespace orvik::audio {
namespace {

using detail::Load;
using detail::LoadS24;
using detail::Store;
using detail::StoreS24;

// Rounds to the nearest integer and saturates to [lo, hi].
inline int64_t RoundClamp(double v, int64_t lo, int64_t hi) {
  // The bounds are compared as doubles before the cast, since converting an out-of-range double to
  // an integer is undefined. In the default rounding mode ties go to the even value, so 2.5
  // becomes 2.
  double r = std::nearbyint(v);
  if (r <= static_cast<double>(lo)) return lo;
  if (r >= static_cast<double>(hi)) return hi;
  return static_cast<int64_t>(r);
}

// `bytes` must be the size of one sample, as the pointer advances by it after each channel;
// `gains` needs an entry for every channel.
template <typename Fn>
void ForEachSample(uint8_t* data, size_t frames, unsigned channels, unsigned bytes, const double* gains, Fn fn) {
  for (size_t f = 0; f < frames; ++f) {
    for (unsigned c = 0; c < channels; ++c) {
      fn(data, gains[c]);
      data += bytes;
    }
  }
}

}  // namespace

// The divisor is 100 (hundredths to dB) times 20 (dB to amplitude), so -2000 gives 10^-1 = 0.1.
// The lower limit is handled apart because the formula would give 0.00001 there, not exact
// silence.
double AmplitudeFromHundredthsDb(LONG attenuation) {
  if (attenuation <= kVolumeSilent) return 0.0;
  if (attenuation >= 0) return 1.0;
  return std::pow(10.0, static_cast<double>(attenuation) / 2000.0);
}

HRESULT GainProcessor::SetVolume(LONG volume) {
  if (volume > kVolumeFull || volume < kVolumeSilent) return E_INVALIDARG;
  volume_.store(volume, std::memory_order_relaxed);
  return S_OK;
}

HRESULT GainProcessor::SetBalance(LONG balance) {
  if (balance < kBalanceLeftOnly || balance > kBalanceRightOnly) return E_INVALIDARG;
  balance_.store(balance, std::memory_order_relaxed);
  return S_OK;
}

double GainProcessor::ChannelGain(unsigned channel, unsigned channels) const {
  return ChannelGainFor(Volume(), Balance(), channel, channels);
}

double GainProcessor::ChannelGainFor(LONG volume, LONG balance, unsigned channel, unsigned channels) {
  double gain = AmplitudeFromHundredthsDb(volume);
  // Balance only has a meaning where there is a left/right pair: the first two channels.
  if (channels >= 2 && channel < 2 && balance != 0) {
    bool attenuated = (balance < 0 && channel == 1) || (balance > 0 && channel == 0);
    // Balance multiplies with the volume: volume -600 and balance 600 leave the right channel at
    // 0.501 and the left at 0.501 * 0.501 = 0.251.
    if (attenuated) gain *= AmplitudeFromHundredthsDb(-std::abs(balance));
  }
  return gain;
}

HRESULT GainProcessor::Process(const PcmFormat& format, void* data, size_t frames) const {
  if (!format.IsValid()) return E_INVALIDARG;
  if (frames == 0) return S_OK;
  if (data == nullptr) return E_POINTER;

  // One read of each setting, so a concurrent change never mixes two settings in one buffer.
  const LONG volume = Volume();
  const LONG balance = Balance();
  if (volume == 0 && balance == 0) return S_OK;

  const unsigned channels = format.channels;
  std::array<double, kMaxChannels> gains{};
  bool all_silent = true;
  for (unsigned c = 0; c < channels; ++c) {
    gains[c] = ChannelGainFor(volume, balance, c, channels);
    // Balance can silence only one channel of a pair, so this stays true only when the volume
    // itself is at silence.
    all_silent = all_silent && gains[c] == 0.0;
  }

  auto* bytes = static_cast<uint8_t*>(data);
  const unsigned sample_bytes = format.BytesPerSample();
  if (all_silent) {
    // Integer silence is 0 except for unsigned 8-bit; float 0.0 is all-zero bytes.
    std::memset(bytes, (!format.is_float && format.bits_per_sample == 8) ? 0x80 : 0, frames * format.BytesPerFrame());
    return S_OK;
  }

  if (format.is_float) {
    if (format.bits_per_sample == 32) {
      // The product is computed in double and narrowed once; no gain exceeds 1.0, so scaling never
      // makes a sample larger.
      ForEachSample(bytes, frames, channels, 4, gains.data(),
                    [](uint8_t* p, double g) { Store<float>(p, static_cast<float>(Load<float>(p) * g)); });
    } else {
      ForEachSample(bytes, frames, channels, 8, gains.data(),
                    [](uint8_t* p, double g) { Store<double>(p, Load<double>(p) * g); });
    }
    return S_OK;
  }

  switch (format.bits_per_sample) {
    case 8:
      // Unsigned samples are scaled around their midpoint 128: byte 228 is +100, which at gain
      // 0.501 becomes 50 and is stored as 178. Scaling the raw byte would shift the silence level.
      ForEachSample(bytes, frames, channels, sample_bytes, gains.data(), [](uint8_t* p, double g) {
        *p = static_cast<uint8_t>(RoundClamp((static_cast<int>(*p) - 128) * g, -128, 127) + 128);
      });
      break;
    case 16:
      ForEachSample(bytes, frames, channels, sample_bytes, gains.data(), [](uint8_t* p, double g) {
        Store<int16_t>(p, static_cast<int16_t>(RoundClamp(Load<int16_t>(p) * g, INT16_MIN, INT16_MAX)));
      });
      break;
    case 24:
      ForEachSample(bytes, frames, channels, sample_bytes, gains.data(), [](uint8_t* p, double g) {
        StoreS24(p, static_cast<int32_t>(RoundClamp(LoadS24(p) * g, -8388608, 8388607)));
      });
      break;
    case 32:
      // A double holds every 32-bit sample exactly, so precision is lost only in the
      // multiplication and rounding.
      ForEachSample(bytes, frames, channels, sample_bytes, gains.data(), [](uint8_t* p, double g) {
        Store<int32_t>(p, static_cast<int32_t>(RoundClamp(Load<int32_t>(p) * g, INT32_MIN, INT32_MAX)));
      });
      break;
  }
  return S_OK;
}

}  // namespace orvik::audio
