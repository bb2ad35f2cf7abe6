// Volume and balance applied to PCM samples in place, with the ranges and meaning of the audio
// renderer's IBasicAudio: volume in hundredths of a decibel from 0 (full) to -10000 (silence, gain
// exactly 0); balance from -10000 to 10000, where a negative value attenuates the right channel by
// |balance|/100 dB and a positive one the left. With more than two channels balance acts on the
// first two (front left and right) only.
//
// Threads: the setters and getters may be called from any thread while Process runs on the
// streaming thread (the values are atomics; Process reads them once per call).
#pragma once

#include <atomic>
#include <cstddef>

#include "orvik/platform/audio/pcm_format.h"
#include "orvik/platform/win32/types.h"

namespace orvik::audio {

inline constexpr LONG kVolumeFull = 0;
inline constexpr LONG kVolumeSilent = -10000;
inline constexpr LONG kBalanceLeftOnly = -10000;
inline constexpr LONG kBalanceRightOnly = 10000;

// Amplitude factor for an attenuation in hundredths of a decibel (0 → 1.0, -600 → 0.501,
// -10000 or below → exactly 0).
double AmplitudeFromHundredthsDb(LONG attenuation);

class GainProcessor {
 public:
  GainProcessor() = default;

  // E_INVALIDARG outside -10000..0; the value is kept unchanged then.
  HRESULT SetVolume(LONG volume);
  LONG Volume() const { return volume_.load(std::memory_order_relaxed); }
  // E_INVALIDARG outside -10000..10000; the value is kept unchanged then.
  HRESULT SetBalance(LONG balance);
  LONG Balance() const { return balance_.load(std::memory_order_relaxed); }

  // True when Process would leave every sample unchanged (volume 0 and balance 0).
  bool IsUnity() const { return Volume() == 0 && Balance() == 0; }

  // Scales `frames` interleaved frames of `format` in place, rounding and saturating integer
  // samples. Does no work at unity. E_INVALIDARG for an invalid format, E_POINTER for NULL data
  // with frames > 0. Streaming thread.
  HRESULT Process(const PcmFormat& format, void* data, size_t frames) const;

  // The gain factor for channel `channel` of `channels` at the current settings.
  double ChannelGain(unsigned channel, unsigned channels) const;
  // The same for given settings (which must be in range).
  static double ChannelGainFor(LONG volume, LONG balance, unsigned channel, unsigned channels);

 private:
  std::atomic<LONG> volume_{0};
  std::atomic<LONG> balance_{0};
};

}  // namespace orvik::audio
