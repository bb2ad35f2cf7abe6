// Decodes the four bytes of one MPEG audio frame header (MPEG-1, MPEG-2 and the MPEG 2.5
// extension) into sampling frequency, bit rate, channels, a channel-mode code and a format code.
// Works on bytes in memory only; used on the thread that opens a source, no lock.
#pragma once

#include "orvik/platform/win32/types.h"

// Format codes, chosen by header byte 1 with its protection bit ignored.
constexpr LONG MPEGFMT_MPEG1_LAYER12 = 0x01070106;
constexpr LONG MPEGFMT_MPEG1_LAYER3 = 0x01070107;
constexpr LONG MPEGFMT_MPEG2_LAYER12 = 0x01070108;  // MPEG-2 and MPEG 2.5, Layers I and II
constexpr LONG MPEGFMT_MPEG2_LAYER3 = 0x01070109;   // MPEG-2 and MPEG 2.5, Layer III

struct MpegAudioInfo {
  LONG lSampleRate;  // Hz
  LONG lReserved;    // always 0
  LONG lChannels;
  LONG lChannelMode;  // 1 single channel, 2 stereo, 3 dual channel, 4 joint stereo
  LONG lBitRate;      // bits per second; 0 for free format and the invalid index 15
};

class MpegAudioHeader {
 public:
  MpegAudioHeader() = default;
  virtual ~MpegAudioHeader() = default;

  // Reads the header from the first four of the `cbData` bytes at `pHeader`. E_POINTER for a NULL
  // pointer, E_INVALIDARG for fewer than 4 bytes, E_FAIL for a missing sync, layer bits 00 or the
  // reserved sample-rate index. After E_FAIL from the layer or rate checks, fields may be partly set.
  HRESULT Decode(const BYTE* pHeader, ULONG cbData);
  HRESULT GetFormatCode(LONG* plFormatCode);
  HRESULT GetAudioInfo(MpegAudioInfo* pInfo);

  LONG m_lFormatCode = 0;
  BYTE m_byVersionNibble = 0;  // byte 1 AND 0xF0: 0xF0 MPEG-1/MPEG-2, 0xE0 MPEG 2.5 or reserved
  BYTE m_byId = 0;             // 1 MPEG-1, 0 MPEG-2 and 2.5
  BYTE m_byLayer = 0;          // 1 Layer III, 2 Layer II, 3 Layer I, 0 reserved
  BYTE m_byBitRateIndex = 0;
  BYTE m_bySampleRateIndex = 0;
  BYTE m_byChannelMode = 0;
  LONG m_lSampleRate = 0;
  LONG m_lReserved = 0;
  LONG m_lChannels = 0;
  LONG m_lChannelModeCode = 0;
  LONG m_lBitRate = 0;
};
