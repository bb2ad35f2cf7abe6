// The media type the .aa3 parser's "Output" offers and the decoder's "In" takes: compressed frames
// of one audio stream, with the codec's parameters in the format block.
//
//   majortype  MEDIATYPE_Audio
//   subtype    MEDIASUBTYPE_BrellFrames
//   formattype FORMAT_BrellCodec, pbFormat = BrellCodecFormat followed by extradata_size bytes of
//              codec set-up data
// Each sample holds one packet as the demuxer cut it, stamped with its stream time.
#pragma once

#include <cstdint>

#include "orvik/platform/com/guid.h"

// {5B8E0C31-7A2D-4F6B-9C1E-2D3A4B5C6D7E}
inline constexpr GUID MEDIASUBTYPE_BrellFrames = {
    0x5B8E0C31, 0x7A2D, 0x4F6B, {0x9C, 0x1E, 0x2D, 0x3A, 0x4B, 0x5C, 0x6D, 0x7E}};
// {6C9F1D42-8B3E-4A7C-AD2F-3E4B5C6D7E8F}
inline constexpr GUID FORMAT_BrellCodec = {
    0x6C9F1D42, 0x8B3E, 0x4A7C, {0xAD, 0x2F, 0x3E, 0x4B, 0x5C, 0x6D, 0x7E, 0x8F}};

namespace orvik::modules {

inline constexpr uint32_t kMaxBrellExtradata = 1u << 16;

struct BrellCodecFormat {
  uint32_t size;        // sizeof(BrellCodecFormat): the record's version
  char codec_name[32];  // the codec's name as libavcodec names it ("mp3", "pcm_s16be", "atrac3"), NUL-ended
  int32_t sample_rate;
  int32_t channels;
  int32_t block_align;
  int32_t bits_per_coded_sample;
  int64_t bit_rate;
  uint32_t extradata_size;  // bytes following this record, at most kMaxBrellExtradata
  uint32_t reserved;
  // The stream's length in 100-ns units as the parser reports it (0 unknown). A segment stop at
  // or past it means "to the end": nothing is cut there, as the length may be an estimate.
  int64_t duration;
};
static_assert(sizeof(BrellCodecFormat) == 80, "BrellCodecFormat layout");

}  // namespace orvik::modules
