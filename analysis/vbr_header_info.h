// The Xing or VBRI header found in the first frame of an MP3 file, with the average bit rate and
// the duration derived from its counts. The player embeds one as its m_vbrHeader; it is filled on
// the thread that opens a source and takes no lock.
#pragma once

#include "orvik/platform/win32/types.h"

constexpr LONG VBRHDR_XING = 1;
constexpr LONG VBRHDR_VBRI = 2;

class VbrHeaderInfo {
 public:
  VbrHeaderInfo() = default;
  virtual ~VbrHeaderInfo() = default;

  // Opens `pszFileName`, reads one block of at most 64 KiB from `ulTagSize` (when `bTagPresent` is
  // nonzero, else from 0) and looks for a Xing or VBRI header at offset 36 of the first frame there.
  // Reports nothing: when anything fails the fields stay cleared.
  void Read(LPCWSTR pszFileName, BOOL bTagPresent, ULONG ulTagSize);
  void ClearHeaderFound() { m_bHeaderFound = 0; }

  LONG m_lDurationSec = 0;  // whole seconds; 0 when none was derived
  BYTE m_bHeaderFound = 0;  // a Xing or VBRI header was found
  LONG m_lHeaderKind = 0;   // VBRHDR_XING, VBRHDR_VBRI, or 0
  LONG m_lBitRate = 0;      // average bits per second
};
