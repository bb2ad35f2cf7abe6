// Positioned reads over the platform's file API, shared by the MP3, VBR and WAVE readers.
// Every helper works on a handle the caller owns; none keeps state. Called on the thread that
// opens a source.
#pragma once

#include "orvik/platform/win32/types.h"

namespace orvik::analysis {

// A failed step inside a longer analysis. Raised by the helpers below and caught at the boundary of
// the public operation, which returns `hr`; it never leaves a public function.
struct AnalysisError {
  LONG hr;
};

inline void ThrowIfFailed(HRESULT hr) {
  if (FAILED(hr)) throw AnalysisError{hr};
}

// Positions the file at `offset` bytes from its start. Offsets above 2 GiB are passed through the
// high part, so they are never taken as negative.
bool SeekAbsolute(HANDLE hFile, ULONGLONG offset);

// Moves the file position by `distance` bytes from where it stands, forwards or backwards. A move
// before the start of the file fails; a move beyond its end succeeds.
bool SeekRelative(HANDLE hFile, LONGLONG distance);

// Reads up to `cbWanted` bytes at the current position; false only when the read itself fails.
// `*pcbRead` receives the count actually delivered, which is all a caller may look at.
bool ReadSome(HANDLE hFile, void* pBuffer, DWORD cbWanted, DWORD* pcbRead);

// Reads exactly `cbWanted` bytes at the current position; false on failure or a short read.
bool ReadExact(HANDLE hFile, void* pBuffer, DWORD cbWanted);

// The file's size in bytes, or false when it cannot be asked.
bool QueryFileSize(HANDLE hFile, ULONGLONG* pullSize);

// Little- and big-endian numbers from bytes the caller has checked are there.
inline DWORD LoadLe32(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16) |
         (static_cast<DWORD>(p[3]) << 24);
}
inline DWORD LoadBe32(const BYTE* p) {
  return (static_cast<DWORD>(p[0]) << 24) | (static_cast<DWORD>(p[1]) << 16) | (static_cast<DWORD>(p[2]) << 8) |
         static_cast<DWORD>(p[3]);
}

}  // namespace orvik::analysis
