// Identifiers and status codes of the format filters that the framework's table (ids.h) does not
// hold: the generic parser and decoder (classes of this engine), the Windows Media types, and the
// compressed-packet subtypes the libavformat-based sources offer.
#pragma once

#include <cstdint>

#include "orvik/platform/media/ids.h"
#include "orvik/platform/win32/types.h"

// The Windows Media source's answer for a file it cannot read as ASF.
#define NS_E_UNRECOGNIZED_STREAM_TYPE OrvikHr(0xC00D00C8u)

namespace orvik::media {

// {5F3C8A21-7D44-4E0B-9A6C-2B81E0D4C301}: libavformat over IAsyncReader.
ORVIK_DS_GUID(CLSID_OrvikGenericParser, 0x5F3C8A21, 0x7D44, 0x4E0B, 0x9A, 0x6C, 0x2B, 0x81, 0xE0, 0xD4, 0xC3, 0x01);
// {5F3C8A22-7D44-4E0B-9A6C-2B81E0D4C301}: libavcodec audio decoder for every compressed type.
ORVIK_DS_GUID(CLSID_OrvikGenericDecoder, 0x5F3C8A22, 0x7D44, 0x4E0B, 0x9A, 0x6C, 0x2B, 0x81, 0xE0, 0xD4, 0xC3, 0x01);

// Media types of the Windows Media source's streams.
ORVIK_DS_TAG_GUID(MEDIATYPE_ScriptCommand, 0x73636D64);  // 'scmd'
ORVIK_DS_TAG_GUID(MEDIASUBTYPE_WMAudioV1, 0x00000160);
ORVIK_DS_TAG_GUID(MEDIASUBTYPE_WMAudioV2, 0x00000161);
ORVIK_DS_TAG_GUID(MEDIASUBTYPE_RAW_AAC1, 0x000000FF);

namespace filters {
// The ASF header object's GUID {75B22630-668E-11CF-A6D9-00AA0062CE6C} as it lies at the start of
// every ASF file.
inline constexpr uint8_t kAsfHeaderObjectGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                     0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
}  // namespace filters

// Compressed packets from the libavformat-based sources: the subtype is this GUID with Data1 set
// to libavcodec's codec id, the format block a WAVEFORMATEX (rate, channels, bit rate, block
// alignment) followed by an AvCodecFormatTail and the codec's extra data. Each sample starts with
// an AvPacketPrefix.
inline constexpr GUID kAvPacketSubtypeBase = {
    0x00000000, 0x4F52, 0x4156, {0x8C, 0x11, 0x5E, 0x42, 0x9D, 0x07, 0xA3, 0x6B}};
inline GUID AvPacketSubtype(int codec_id) {
  GUID g = kAvPacketSubtypeBase;
  g.Data1 = static_cast<uint32_t>(codec_id);
  return g;
}
inline bool IsAvPacketSubtype(REFGUID g) {
  GUID base = g;
  base.Data1 = 0;
  return base == kAvPacketSubtypeBase;
}

}  // namespace orvik::media
