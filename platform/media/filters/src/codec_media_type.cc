// Compressed audio media types.
#include "orvik/platform/media/filters/codec_media_type.h"

#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace orvik::media::filters {
namespace {

// Turns stream descriptions into DirectShow audio media types and back, and strips the prefix from
// framed packets. WaveTypeWithExtra builds the types for the three makers below: a WAVEFORMATEX
// with codec-specific bytes straight after it, counted in cbSize. AvPacketMediaType puts an
// AvCodecFormatTail ahead of the codec's extradata, WmaMediaType the extradata alone, and
// MpegAudioMediaType a layer-specific block taken from a frame header. StreamInfoFromMediaType
// reverses this, using the subtype to decide how the trailing bytes are laid out.
MediaType WaveTypeWithExtra(REFGUID subtype, const AudioStreamInfo& info, WORD tag, const void* extra,
                            size_t extra_size) {
  std::vector<uint8_t> block(sizeof(WAVEFORMATEX) + extra_size, 0);
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = tag;
  wfx.nChannels = static_cast<WORD>(info.channels);
  wfx.nSamplesPerSec = static_cast<DWORD>(info.sample_rate);
  // Whole bytes only, so a rate that is not a multiple of 8 comes back lower: 128001 bits becomes
  // 16000 bytes, read back as 128000.
  wfx.nAvgBytesPerSec = static_cast<DWORD>(info.bit_rate / 8);
  wfx.nBlockAlign = static_cast<WORD>(info.block_align);
  wfx.wBitsPerSample = static_cast<WORD>(info.bits_per_coded_sample);
  wfx.cbSize = static_cast<WORD>(extra_size);
  std::memcpy(block.data(), &wfx, sizeof(wfx));
  if (extra_size) std::memcpy(block.data() + sizeof(wfx), extra, extra_size);
  MediaType mt;
  AM_MEDIA_TYPE* m = mt.ptr();
  m->majortype = MEDIATYPE_Audio;
  m->subtype = subtype;
  m->formattype = FORMAT_WaveFormatEx;
  m->bFixedSizeSamples = FALSE;
  m->bTemporalCompression = FALSE;
  m->lSampleSize = 0;
  mt.SetFormat(block.data(), static_cast<ULONG>(block.size()));
  return mt;
}

}  // namespace

// Advances data and size past the prefix only on success; a packet too short for one leaves both
// untouched. A packet holding just the prefix succeeds with size 0. Negative skips are raised to
// 0, so callers never see one.
bool UnframePacket(const uint8_t*& data, size_t& size, AvPacketPrefix* prefix) {
  if (size < sizeof(AvPacketPrefix)) return false;
  std::memcpy(prefix, data, sizeof(*prefix));
  data += sizeof(*prefix);
  size -= sizeof(*prefix);
  if (prefix->skip_start < 0) prefix->skip_start = 0;
  if (prefix->skip_end < 0) prefix->skip_end = 0;
  return true;
}

MediaType AvPacketMediaType(const AudioStreamInfo& info) {
  // Longer extradata is cut to the limit here, whereas WmaMediaType refuses it.
  const size_t extra = std::min(info.extradata.size(), kMaxCodecExtradata);
  std::vector<uint8_t> tail(sizeof(AvCodecFormatTail) + extra);
  AvCodecFormatTail t{kAvTailMagic, info.codec_id, info.frame_size, info.bits_per_coded_sample, info.initial_padding};
  std::memcpy(tail.data(), &t, sizeof(t));
  if (extra) std::memcpy(tail.data() + sizeof(t), info.extradata.data(), extra);
  // The codec id travels in both the subtype and the tail, and StreamInfoFromMediaType rejects the
  // type unless the two agree.
  return WaveTypeWithExtra(AvPacketSubtype(info.codec_id), info, 0xFFFF, tail.data(), tail.size());
}

bool WmaMediaType(const AudioStreamInfo& info, MediaType* out) {
  WORD tag;
  GUID sub;
  if (info.codec_id == AV_CODEC_ID_WMAV1) {
    tag = 0x0160;
    sub = MEDIASUBTYPE_WMAudioV1;
  } else if (info.codec_id == AV_CODEC_ID_WMAV2) {
    tag = 0x0161;
    sub = MEDIASUBTYPE_WMAudioV2;
  } else {
    return false;
  }
  if (info.extradata.size() > kMaxCodecExtradata) return false;
  *out = WaveTypeWithExtra(sub, info, tag, info.extradata.data(), info.extradata.size());
  return true;
}

// Fills a local description and moves it to info only at the end, so a refused type leaves info as
// it was. framed may already be set when the last size check fails.
bool StreamInfoFromMediaType(const MediaType& mt, AudioStreamInfo* info, bool* framed) {
  const AM_MEDIA_TYPE& m = mt.get();
  if (m.majortype != MEDIATYPE_Audio) return false;
  const WAVEFORMATEX* wfx = mt.WaveFormat();
  if (!wfx) return false;
  // Trusts cbSize only as far as the block reaches: with cbFormat 30 and cbSize 40, 30 - 18 leaves
  // 12 bytes. The subtraction is unsigned and would wrap if cbFormat were below 18.
  const size_t extra = std::min<size_t>(wfx->cbSize, m.cbFormat - sizeof(WAVEFORMATEX));
  const uint8_t* tail = m.pbFormat + sizeof(WAVEFORMATEX);
  AudioStreamInfo out;
  out.sample_rate = static_cast<int>(wfx->nSamplesPerSec);
  out.channels = wfx->nChannels;
  // Widened before multiplying, since a large 32-bit byte rate times 8 would overflow.
  out.bit_rate = int64_t{wfx->nAvgBytesPerSec} * 8;
  out.block_align = wfx->nBlockAlign;
  out.bits_per_coded_sample = wfx->wBitsPerSample;
  if (IsAvPacketSubtype(m.subtype)) {
    AvCodecFormatTail t;
    if (extra < sizeof(t)) return false;
    std::memcpy(&t, tail, sizeof(t));
    if (t.magic != kAvTailMagic || t.codec_id != static_cast<int32_t>(m.subtype.Data1)) return false;
    out.codec_id = t.codec_id;
    out.frame_size = t.frame_size;
    // Replaces the value taken from wBitsPerSample, which holds only 16 bits.
    out.bits_per_coded_sample = t.bits_per_coded_sample;
    out.initial_padding = t.initial_padding;
    out.extradata.assign(tail + sizeof(t), tail + extra);
    *framed = true;
  } else if (m.subtype == MEDIASUBTYPE_WMAudioV1 || m.subtype == MEDIASUBTYPE_WMAudioV2) {
    out.codec_id = m.subtype == MEDIASUBTYPE_WMAudioV1 ? AV_CODEC_ID_WMAV1 : AV_CODEC_ID_WMAV2;
    out.extradata.assign(tail, tail + extra);
    *framed = false;
  } else if (m.subtype == MEDIASUBTYPE_MP3 || m.subtype == MEDIASUBTYPE_MPEG1AudioPayload ||
             m.subtype == MEDIASUBTYPE_MPEG1Payload || m.subtype == MEDIASUBTYPE_MPEG1Packet) {
    // The MPEG-1 subtypes count as layer II unless the layer field below says otherwise, including
    // when fewer than two extra bytes are present.
    out.codec_id = m.subtype == MEDIASUBTYPE_MP3 ? AV_CODEC_ID_MP3 : AV_CODEC_ID_MP2;
    // MPEG-1 layer I and II share one subtype; the format's layer field tells them apart.
    if (m.subtype != MEDIASUBTYPE_MP3 && extra >= 2 && (tail[0] | (tail[1] << 8)) == 1) out.codec_id = AV_CODEC_ID_MP1;
    *framed = false;
  } else {
    return false;
  }
  if (out.extradata.size() > kMaxCodecExtradata) return false;
  *info = std::move(out);
  return true;
}

bool IsMpegAudioSubtype(REFGUID s) {
  return s == MEDIASUBTYPE_MP3 || s == MEDIASUBTYPE_MPEG1AudioPayload || s == MEDIASUBTYPE_MPEG1Payload ||
         s == MEDIASUBTYPE_MPEG1Packet || s == AvPacketSubtype(AV_CODEC_ID_MP3) ||
         s == AvPacketSubtype(AV_CODEC_ID_MP2) || s == AvPacketSubtype(AV_CODEC_ID_MP1);
}

MediaType MpegAudioMediaType(const MpegFrameHeader& h) {
  AudioStreamInfo info;
  info.sample_rate = h.sample_rate;
  info.channels = h.channels;
  info.bit_rate = int64_t{h.bitrate_kbps} * 1000;
  info.block_align = 1;
  if (h.layer == 3) {
#pragma pack(push, 1)
    // Packed to 12 bytes; default alignment would put padding after wID and shift every later
    // field.
    struct {
      WORD wID;
      DWORD fdwFlags;
      WORD nBlockSize;
      WORD nFramesPerBlock;
      WORD nCodecDelay;
    } l3 = {1, 2, static_cast<WORD>(h.frame_bytes), 1, 1393};
#pragma pack(pop)
    return WaveTypeWithExtra(MEDIASUBTYPE_MP3, info, WAVE_FORMAT_MPEGLAYER3, &l3, sizeof(l3));
  }
#pragma pack(push, 1)
  // Packed to 22 bytes for the same reason. fwHeadLayer must stay first, as
  // StreamInfoFromMediaType reads those two bytes to recognise layer I. The mode is a bit flag:
  // channel_mode 3 gives 1 << 3 = 8, mono.
  struct {
    WORD fwHeadLayer;  // 1 layer I, 2 layer II, 4 layer III
    DWORD dwHeadBitrate;
    WORD fwHeadMode;  // 1 stereo, 2 joint, 4 dual, 8 mono
    WORD fwHeadModeExt;
    WORD wHeadEmphasis;
    WORD fwHeadFlags;
    DWORD dwPTSLow;
    DWORD dwPTSHigh;
  } m1 = {static_cast<WORD>(h.layer == 1 ? 1 : 2),
          static_cast<DWORD>(h.bitrate_kbps * 1000),
          static_cast<WORD>(1 << h.channel_mode),
          0,
          1,
          0,
          0,
          0};
#pragma pack(pop)
  return WaveTypeWithExtra(MEDIASUBTYPE_MPEG1AudioPayload, info, WAVE_FORMAT_MPEG, &m1, sizeof(m1));
}

}  // namespace orvik::media::filters
