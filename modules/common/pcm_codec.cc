/*
 * Converts between raw interleaved PCM bytes and numbers, and builds or reads the media types that
 * describe such audio. A wave layout is first reduced to a SampleKind, and that kind then sets the
 * byte stride, the load and store width and the clipping limits in ScaleFrames and SampleValue.
 * The 24-bit paths share Load24 and Store24, since no native integer has that width. PcmMediaType
 * and ReadPcmType are the two directions of the same format block, in its plain or extensible
 * form.
 */
#include "pcm_codec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvik::modules {

// The float flag is tested before the width because 32 bits is valid both ways: float gives kF32,
// integer gives kS32. Other widths, such as 20-bit integer or 16-bit float, give nullopt.
std::optional<SampleKind> SampleKindOf(const media::WaveLayout& layout) {
  if (layout.is_float) {
    if (layout.bits == 32) return SampleKind::kF32;
    if (layout.bits == 64) return SampleKind::kF64;
    return std::nullopt;
  }
  switch (layout.bits) {
    case 8:
      return SampleKind::kU8;
    case 16:
      return SampleKind::kS16;
    case 24:
      return SampleKind::kS24;
    case 32:
      return SampleKind::kS32;
    default:
      return std::nullopt;
  }
}

int BytesPerSample(SampleKind kind) {
  switch (kind) {
    case SampleKind::kU8:
      return 1;
    case SampleKind::kS16:
      return 2;
    case SampleKind::kS24:
      return 3;
    case SampleKind::kS32:
    case SampleKind::kF32:
      return 4;
    case SampleKind::kF64:
      return 8;
  }
  return 0;
}

namespace {

// Copying through memcpy lets p have any alignment; a direct cast to T* would need an aligned
// address.
template <typename T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}
template <typename T>
void Store(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof(T));
}

int32_t Load24(const uint8_t* p) {
  // The three bytes are moved to the top of the word so that bit 23 becomes the sign bit, and the
  // arithmetic shift back extends it. FF FF FF becomes 0xFFFFFF00, which is -256, and then -1.
  uint32_t u = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16);
  return static_cast<int32_t>(u << 8) >> 8;
}
void Store24(uint8_t* p, int32_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
  p[2] = static_cast<uint8_t>((v >> 16) & 0xFF);
}

template <typename Int>
Int ScaleInt(double v, double lo, double hi) {
  // Rounding follows the current floating-point mode, by default ties to even, so 2.5 gives 2. The
  // clamp comes before the cast because converting an out-of-range double to an integer is
  // undefined; a 16-bit 30000 at gain 1.5 gives 45000 and is stored as 32767.
  double r = std::nearbyint(v);
  return static_cast<Int>(std::clamp(r, lo, hi));
}

}  // namespace

void ScaleFrames(SampleKind kind, const uint8_t* in, uint8_t* out, size_t frames, int channels, const float* gains) {
  const size_t bps = static_cast<size_t>(BytesPerSample(kind));
  for (size_t f = 0; f < frames; ++f) {
    const double g = gains[f];
    for (int c = 0; c < channels; ++c) {
      // Input and output use the same offset and each sample is read before it is written, which
      // is what makes in-place use work. One gain covers all channels of a frame.
      const size_t off = (f * static_cast<size_t>(channels) + static_cast<size_t>(c)) * bps;
      const uint8_t* s = in + off;
      uint8_t* d = out + off;
      switch (kind) {
        // Unsigned 8-bit audio is silent at 128, so gain applies to the distance from there: 200
        // at gain 0.5 is 72 * 0.5 = 36, stored as 164.
        case SampleKind::kU8:
          *d = static_cast<uint8_t>(ScaleInt<int>((static_cast<int>(*s) - 128) * g, -128, 127) + 128);
          break;
        case SampleKind::kS16:
          Store<int16_t>(d, ScaleInt<int16_t>(Load<int16_t>(s) * g, -32768.0, 32767.0));
          break;
        case SampleKind::kS24:
          Store24(d, ScaleInt<int32_t>(Load24(s) * g, -8388608.0, 8388607.0));
          break;
        case SampleKind::kS32:
          Store<int32_t>(d, ScaleInt<int32_t>(Load<int32_t>(s) * g, -2147483648.0, 2147483647.0));
          break;
        // Float samples are neither rounded nor clipped, so values beyond 1.0 pass on.
        case SampleKind::kF32:
          Store<float>(d, static_cast<float>(Load<float>(s) * g));
          break;
        case SampleKind::kF64:
          Store<double>(d, Load<double>(s) * g);
          break;
      }
    }
  }
}

double SampleValue(SampleKind kind, const uint8_t* data, size_t index) {
  const uint8_t* p = data + index * static_cast<size_t>(BytesPerSample(kind));
  switch (kind) {
    case SampleKind::kU8:
      // Dividing by the size of the negative limit maps 0 to exactly -1, while the top value 255
      // stays just below 1 at 127/128.
      return (static_cast<int>(*p) - 128) / 128.0;
    case SampleKind::kS16:
      return Load<int16_t>(p) / 32768.0;
    case SampleKind::kS24:
      return Load24(p) / 8388608.0;
    case SampleKind::kS32:
      return Load<int32_t>(p) / 2147483648.0;
    case SampleKind::kF32:
      return Load<float>(p);
    case SampleKind::kF64:
      return Load<double>(p);
  }
  return 0.0;
}

void Unpack24To32(const uint8_t* in, int32_t* out, size_t count) {
  // Output grows faster than input is read, so the two buffers must not overlap. A sample of -1
  // becomes -256, with its low byte zero.
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<int32_t>(static_cast<uint32_t>(Load24(in + 3 * i)) << 8);
}

void Pack32To24(const int32_t* in, uint8_t* out, size_t count) {
  // The arithmetic shift rounds towards minus infinity: 255 becomes 0 and -1 stays -1.
  for (size_t i = 0; i < count; ++i) Store24(out + 3 * i, in[i] >> 8);
}

}  // namespace orvik::modules

namespace orvik::modules {

media::MediaType PcmMediaType(bool is_float, WORD bits, DWORD rate, WORD channels, bool extensible, DWORD mask) {
  WAVEFORMATEXTENSIBLE x{};
  WAVEFORMATEX& w = x.Format;
  w.wFormatTag = is_float ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
  w.nChannels = channels;
  w.nSamplesPerSec = rate;
  w.wBitsPerSample = bits;
  // For 2 channels of 24 bits the block is 2 * 3 = 6 bytes, which at 48000 Hz gives 288000 bytes
  // per second.
  w.nBlockAlign = static_cast<WORD>(channels * (bits / 8));
  w.nAvgBytesPerSec = rate * w.nBlockAlign;
  ULONG size = sizeof(WAVEFORMATEX);
  if (extensible) {
    // The extensible tag replaces the PCM or float tag, so SubFormat has to carry that distinction
    // instead. The mask is used in this form only.
    w.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    w.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    x.Samples.wValidBitsPerSample = bits;
    x.dwChannelMask = mask;
    x.SubFormat = is_float ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
    size = sizeof(WAVEFORMATEXTENSIBLE);
  }
  media::MediaType mt = media::AudioMediaType(w, size);
  mt.ptr()->subtype = is_float ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM;
  return mt;
}

// Checks run from the outer type inward, and the block is read as a WAVEFORMATEX only once its
// pointer and size allow it. On false, mask is left unwritten.
bool ReadPcmType(const media::MediaType& mt, media::WaveLayout* layout, DWORD* mask) {
  const AM_MEDIA_TYPE& m = mt.get();
  if (m.majortype != MEDIATYPE_Audio || m.formattype != FORMAT_WaveFormatEx) return false;
  if (m.subtype != MEDIASUBTYPE_PCM && m.subtype != MEDIASUBTYPE_IEEE_FLOAT) return false;
  if (m.pbFormat == nullptr || m.cbFormat < sizeof(WAVEFORMATEX)) return false;
  const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(m.pbFormat);
  if (!media::ParsePcmWaveFormat(wfx, m.cbFormat, layout)) return false;
  *mask = 0;
  // The tag alone is not enough: the block must also be long enough to hold the mask, otherwise
  // the mask stays 0.
  if (wfx->wFormatTag == WAVE_FORMAT_EXTENSIBLE && m.cbFormat >= sizeof(WAVEFORMATEXTENSIBLE)) {
    WAVEFORMATEXTENSIBLE x;
    std::memcpy(&x, m.pbFormat, sizeof(x));
    *mask = x.dwChannelMask;
  }
  return true;
}

}  // namespace orvik::modules
