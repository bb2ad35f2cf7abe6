/*
 * Turns the bit fields of one frame header into usable numbers by table lookup. Decode splits the
 * bytes into indices, stores them in the object and then derives rates, channels and format code
 * from them through the helpers above it. The getters only copy what the last Decode left, so they
 * follow a call that returned S_OK.
 */
#include "analysis/mpeg_audio_header.h"

#include <array>

namespace {

using BitRateRow = std::array<LONG, 16>;

// Bit rates in kbit/s by index, from the tables of ISO/IEC 11172-3 (MPEG-1) and ISO/IEC 13818-3
// (MPEG-2, also used for MPEG 2.5). Index 0 is free format and 15 is invalid; both give 0.
constexpr BitRateRow kMpeg1Layer1 = {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0};
constexpr BitRateRow kMpeg1Layer2 = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
constexpr BitRateRow kMpeg1Layer3 = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
constexpr BitRateRow kMpeg2Layer1 = {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0};
constexpr BitRateRow kMpeg2Layer23 = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};

// Sampling frequencies by index 0-2; index 3 is reserved.
constexpr std::array<LONG, 3> kMpeg1Rates = {44100, 48000, 32000};
constexpr std::array<LONG, 3> kMpeg2Rates = {22050, 24000, 16000};
constexpr std::array<LONG, 3> kMpeg25Rates = {11025, 12000, 8000};

struct ChannelMode {
  LONG channels;
  LONG code;
};
// By the two channel-mode bits: stereo, joint stereo, dual channel, single channel.
constexpr std::array<ChannelMode, 4> kChannelModes = {{{2, 2}, {2, 4}, {2, 3}, {1, 1}}};

// The nibble holds three sync bits and the upper version bit; that bit is clear here, and m_byId
// carries the lower one.
constexpr BYTE kVersionNibbleMpeg25 = 0xE0;

// Expects a nonzero layer, since 0 would fall through to a Layer II or III row; the 4-bit index
// always fits the 16 entries.
LONG BitRateKbps(BYTE id, BYTE layer, BYTE index) {
  if (id == 1) {
    switch (layer) {
      case 3:
        return kMpeg1Layer1[index];
      case 2:
        return kMpeg1Layer2[index];
      default:
        return kMpeg1Layer3[index];
    }
  }
  return layer == 3 ? kMpeg2Layer1[index] : kMpeg2Layer23[index];
}

LONG FormatCode(BYTE versionNibble, BYTE id, BYTE layer) {
  if (versionNibble == kVersionNibbleMpeg25 && id == 1) return 0;  // the reserved version value
  if (id == 1) return layer == 1 ? MPEGFMT_MPEG1_LAYER3 : MPEGFMT_MPEG1_LAYER12;
  return layer == 1 ? MPEGFMT_MPEG2_LAYER3 : MPEGFMT_MPEG2_LAYER12;
}

}  // namespace

// For FF FB 90 00 the ID is 1, the layer 1, the bit-rate index 9 and the rate index 0, giving
// 128,000 bit/s, 44,100 Hz and two channels. The pointer, length and sync checks come before the
// reset, so failing them leaves the previous result in place.
HRESULT MpegAudioHeader::Decode(const BYTE* pHeader, ULONG cbData) {
  if (pHeader == nullptr) return E_POINTER;
  if (cbData < 4) return E_INVALIDARG;
  if (pHeader[0] != 0xFF || (pHeader[1] & 0xE0) != 0xE0) return E_FAIL;

  *this = MpegAudioHeader();
  m_byVersionNibble = pHeader[1] & 0xF0;
  m_byId = (pHeader[1] >> 3) & 0x01;
  m_byLayer = (pHeader[1] >> 1) & 0x03;
  m_byBitRateIndex = (pHeader[2] >> 4) & 0x0F;
  m_bySampleRateIndex = (pHeader[2] >> 2) & 0x03;
  m_byChannelMode = (pHeader[3] >> 6) & 0x03;

  if (m_byLayer == 0) return E_FAIL;
  m_lBitRate = BitRateKbps(m_byId, m_byLayer, m_byBitRateIndex) * 1000;
  // Index 3 would run past the three-entry tables; the rate stays 0 and is rejected below.
  if (m_bySampleRateIndex < 3) {
    if (m_byVersionNibble == kVersionNibbleMpeg25) {
      m_lSampleRate = kMpeg25Rates[m_bySampleRateIndex];
    } else {
      m_lSampleRate = m_byId == 1 ? kMpeg1Rates[m_bySampleRateIndex] : kMpeg2Rates[m_bySampleRateIndex];
    }
  }
  m_lChannels = kChannelModes[m_byChannelMode].channels;
  m_lChannelModeCode = kChannelModes[m_byChannelMode].code;
  if (m_lSampleRate == 0) return E_FAIL;
  m_lFormatCode = FormatCode(m_byVersionNibble, m_byId, m_byLayer);
  return S_OK;
}

// Succeeds with 0 when nothing was decoded or the version bits were reserved.
HRESULT MpegAudioHeader::GetFormatCode(LONG* plFormatCode) {
  if (plFormatCode == nullptr) return E_POINTER;
  *plFormatCode = m_lFormatCode;
  return S_OK;
}

HRESULT MpegAudioHeader::GetAudioInfo(MpegAudioInfo* pInfo) {
  if (pInfo == nullptr) return E_POINTER;
  *pInfo = MpegAudioInfo{m_lSampleRate, m_lReserved, m_lChannels, m_lChannelModeCode, m_lBitRate};
  return S_OK;
}
