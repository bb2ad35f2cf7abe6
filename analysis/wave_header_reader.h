// Walks the RIFF WAVE structure of an open file and fills a WaveHeaderRecord with the fields of its
// format, fact and data chunks. Used on the thread that opens a source; no shared state, no lock.
#pragma once

#include "orvik/platform/win32/types.h"

// The header fields in the order a canonical WAVE file stores them, read unchanged (little-endian
// in the file). Ids are four characters, not terminated.
struct WaveHeaderRecord {
  CHAR szRiffId[4];
  DWORD dwRiffSize;
  CHAR szWaveId[4];
  CHAR szFmtId[4];  // the id of each chunk examined before the format chunk, finally "fmt "
  DWORD dwFmtSize;
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  DWORD dwFactSize;
  DWORD dwFactSamples;
  DWORD dwDataSize;
};

constexpr WORD WAVE_FORMAT_PCM = 0x0001;
constexpr WORD WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

class WaveHeaderReader {
 public:
  WaveHeaderReader() = default;
  virtual ~WaveHeaderReader() = default;

  // TRUE for a RIFF WAVE file whose RIFF size matches the file, with a PCM or extensible format
  // chunk followed by a data chunk. Reads only ids, sizes and the format fields, moving over
  // payloads. The file position is left wherever the walk stopped; the caller owns the handle.
  BOOL Parse(HANDLE hFile, WaveHeaderRecord* pRecord);
};
