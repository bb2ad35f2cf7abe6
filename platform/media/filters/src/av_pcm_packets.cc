/*
 * Lets integer PCM packets leave the demuxer as wave PCM. The layout chosen from the codec id
 * decides both the media type a pin offers and how each packet's bytes are rewritten, so one
 * layout must serve both calls.
 */
#include "av_pcm_packets.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace orvik::media::avlib {
namespace {

constexpr int kMaxChannels = 8;

}  // namespace

std::optional<PcmPacketLayout> PcmPacketLayoutFor(const filters::AudioStreamInfo& info) {
  // Positive channels also keep the frame size that AvStreamPin divides by from being zero.
  if (info.channels < 1 || info.channels > kMaxChannels || info.sample_rate <= 0) return std::nullopt;
  switch (info.codec_id) {
    case AV_CODEC_ID_PCM_U8:
      return PcmPacketLayout{1, false, false};
    case AV_CODEC_ID_PCM_S8:
      return PcmPacketLayout{1, false, true};
    case AV_CODEC_ID_PCM_S16LE:
      return PcmPacketLayout{2, false, false};
    case AV_CODEC_ID_PCM_S16BE:
      return PcmPacketLayout{2, true, false};
    case AV_CODEC_ID_PCM_S24LE:
      return PcmPacketLayout{3, false, false};
    case AV_CODEC_ID_PCM_S24BE:
      return PcmPacketLayout{3, true, false};
    case AV_CODEC_ID_PCM_S32LE:
      return PcmPacketLayout{4, false, false};
    case AV_CODEC_ID_PCM_S32BE:
      return PcmPacketLayout{4, true, false};
    default:
      // With no layout, AvStreamPin sends the packets on for a decoder.
      return std::nullopt;
  }
}

MediaType PcmPacketMediaType(const filters::AudioStreamInfo& info, const PcmPacketLayout& layout) {
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = WAVE_FORMAT_PCM;
  wfx.nChannels = static_cast<WORD>(info.channels);
  wfx.nSamplesPerSec = static_cast<DWORD>(info.sample_rate);
  wfx.wBitsPerSample = static_cast<WORD>(layout.bytes_per_sample * 8);
  // Stereo 24-bit gives 2 * 3 = 6 bytes a frame, so 264600 bytes a second at 44100 Hz.
  wfx.nBlockAlign = static_cast<WORD>(info.channels * layout.bytes_per_sample);
  wfx.nAvgBytesPerSec = wfx.nSamplesPerSec * wfx.nBlockAlign;
  return AudioMediaType(wfx, sizeof(wfx));
}

void CopyAsWavePcm(const PcmPacketLayout& layout, const uint8_t* in, size_t bytes, uint8_t* out) {
  const auto width = static_cast<size_t>(layout.bytes_per_sample);
  if (layout.signed_8) {
    // Flipping the top bit adds 128 modulo 256: 0x80 (-128) becomes 0x00, and 0x00 becomes 0x80.
    for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(in[i] ^ 0x80);
  } else if (layout.big_endian && width > 1) {
    // Bytes 12 34 56 become 56 34 12. A trailing partial sample is not written, and the buffers
    // must not overlap.
    for (size_t at = 0; at + width <= bytes; at += width) std::reverse_copy(in + at, in + at + width, out + at);
  } else {
    std::memcpy(out, in, bytes);
  }
}

}  // namespace orvik::media::avlib
