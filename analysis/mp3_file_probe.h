// Finds where the MPEG audio frames of an MP3 file begin: steps over leading ID3v2 tags, recognises
// RIFF-wrapped audio and searches for the first frame sync. Used on the thread that opens a
// source, on the caller's stack for one analysis; it takes no lock and keeps no handle.
#pragma once

#include "orvik/platform/win32/types.h"

class Mp3FileProbe {
 public:
  Mp3FileProbe() = default;
  virtual ~Mp3FileProbe() = default;

  // Analyses the file behind `hFile` (opened and kept open by the caller; every read is
  // positioned from the start of the file) and fills the fields below. E_INVALIDARG for an invalid
  // handle, E_FAIL when the file is too short, holds no frame sync within 4 MiB of where a search
  // starts, or begins with more than 1,024 tags in a row or RIFF chunks, E_OUTOFMEMORY when the
  // 64 KiB search buffer cannot be allocated. Memory and reads stay bounded whatever the file holds.
  HRESULT Probe(HANDLE hFile);
  HRESULT GetId3TagSize(ULONG* pulSize);

  // Helpers of Probe, usable on their own.
  HRESULT FindSync(const BYTE* pData, ULONG cbData, ULONG* pulIndex);
  // Total size of the ID3v2 tag whose 10-byte header is at `pHeader`.
  HRESULT ParseId3Size(const BYTE* pHeader, ULONG* pulSize);
  HRESULT ReadAt(HANDLE hFile, ULONG ulOffset, ULONG cbRead, BYTE* pBuffer);
  HRESULT FindSyncAt(HANDLE hFile, ULONG ulOffset, BYTE* pBuffer, ULONG cbBuffer, ULONG* pulPosition);
  // The size field of the 8-byte RIFF chunk header at `pChunkHeader`.
  HRESULT GetChunkSize(const BYTE* pChunkHeader, ULONG* pulSize);
  // Offset of the payload of the first "data" chunk of a RIFF file, or 0 when it has none. E_FAIL
  // when a chunk header cannot be read, or when 1,024 chunks stand before the "data" chunk.
  HRESULT FindRiffDataChunk(HANDLE hFile, ULONG* pulDataOffset);

  // Results, meaningful only after Probe has returned S_OK. Flags hold 0 or 1.
  BOOL m_bRmp3 = FALSE;            // the data after the tags is a RIFF header of form "RMP3"
  BOOL m_bOtherRiff = FALSE;       // the data after the tags is a RIFF header of another form
  BOOL m_bNoSyncAtStart = FALSE;   // the data after the tags is neither sync, tag nor RIFF header
  BOOL m_bId3Present = FALSE;      // at least one ID3v2 tag was stepped over
  BOOL m_bFixedSizeTag = FALSE;    // the last tag stepped over is the 65,535-byte v2.3.0 tag
  ULONG m_ulId3TagSize = 0;        // total size of the last tag stepped over, header included
  ULONG m_ulFirstFrameOffset = 0;  // file offset of the first frame sync

 private:
  // The first sync among the `cbWindow` bytes from `ulOffset`, read through `pBuffer` one block of
  // `cbBuffer` bytes at a time; a sync split between two blocks is found as in one read. E_FAIL
  // when a read fails or no sync is found, E_INVALIDARG when fewer than 2 bytes can be read.
  HRESULT SearchWindow(HANDLE hFile, ULONG ulOffset, ULONGLONG cbWindow, BYTE* pBuffer, ULONG cbBuffer,
                       ULONG* pulPosition);
};
