// Integer PCM that a container holds as it is (AIFF, AU, CAF and the like), which the FFmpeg-backed
// generic parser offers as the wave PCM it stands for rather than as packets for a decoder: its
// samples then reach the converter or the renderer at their own depth and unchanged, where the
// decoder would give every stream 16 bits. Plain functions, callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "orvik/platform/media/filters/av_demuxer.h"
#include "orvik/platform/media/media_types.h"

namespace orvik::media::avlib {

struct PcmPacketLayout {
  int bytes_per_sample = 0;  // 1, 2, 3 or 4
  bool big_endian = false;
  bool signed_8 = false;  // 8-bit samples stored signed, which the wave format holds unsigned
};

// The layout of `info`'s samples when they are integer PCM the wave format can carry (8 to 32
// bits, 1 to 8 channels); nothing otherwise (compressed, A-law, u-law, float, planar).
std::optional<PcmPacketLayout> PcmPacketLayoutFor(const filters::AudioStreamInfo& info);

// The wave PCM media type of `info`'s samples.
MediaType PcmPacketMediaType(const filters::AudioStreamInfo& info, const PcmPacketLayout& layout);

// Copies `bytes` bytes of samples in `layout` to `out` as wave PCM (little-endian, 8 bits
// unsigned): the same values, in the wave format's byte order and 8-bit offset.
void CopyAsWavePcm(const PcmPacketLayout& layout, const uint8_t* in, size_t bytes, uint8_t* out);

}  // namespace orvik::media::avlib
