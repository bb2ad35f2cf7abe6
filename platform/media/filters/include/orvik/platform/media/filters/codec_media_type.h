// Media types for compressed audio between the engine's sources and decoders, built from and read
// back into AudioStreamInfo. Plain data; no threads.
#pragma once

#include <cstdint>

#include "orvik/platform/media/filters/av_demuxer.h"
#include "orvik/platform/media/filters/format_ids.h"
#include "orvik/platform/media/filters/mpeg_audio_frame.h"
#include "orvik/platform/media/media_types.h"

namespace orvik::media::filters {

#pragma pack(push, 1)
struct AvCodecFormatTail {
  uint32_t magic;  // kAvTailMagic
  int32_t codec_id;
  int32_t frame_size;
  int32_t bits_per_coded_sample;
  int32_t initial_padding;
};
// At the start of every sample of an AvPacketSubtype stream: samples of this packet's output the
// decoder drops (encoder priming at the start, padding at the end).
struct AvPacketPrefix {
  int32_t skip_start;
  int32_t skip_end;
};
#pragma pack(pop)
inline constexpr uint32_t kAvTailMagic = 0x5641524F;  // "ORAV"
// The largest codec extra data a media type may carry.
inline constexpr size_t kMaxCodecExtradata = 64 * 1024;

// Splits a sample of an AvPacketSubtype stream into its prefix (negative counts read as 0) and
// payload, moving `data`/`size` past the prefix; false when the sample is too short to hold one.
bool UnframePacket(const uint8_t*& data, size_t& size, AvPacketPrefix* prefix);

// AvPacketSubtype media type for `info`.
MediaType AvPacketMediaType(const AudioStreamInfo& info);
// Standard Windows Media Audio type (subtype of its wave format tag, extra data after the
// WAVEFORMATEX) when `info` is WMA v1 or v2; false for anything else.
bool WmaMediaType(const AudioStreamInfo& info, MediaType* out);
// Reads either kind back. `*framed` says whether samples start with an AvPacketPrefix.
bool StreamInfoFromMediaType(const MediaType& mt, AudioStreamInfo* info, bool* framed);

// The MPEG audio type the splitter offers for a stream whose first frame is `h`: MEDIASUBTYPE_MP3
// with an MPEG Layer III format for layer III, MEDIASUBTYPE_MPEG1AudioPayload with an MPEG-1
// format for layers I and II.
MediaType MpegAudioMediaType(const MpegFrameHeader& h);
// Rate and channels of an MPEG audio type (any of the subtypes the MPEG decoders take).
bool IsMpegAudioSubtype(REFGUID subtype);

}  // namespace orvik::media::filters
