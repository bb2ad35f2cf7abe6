#include "analysis/wave_header_reader.h"

#include <bit>
#include <cstring>

#include "analysis/file_reads.h"

using orvik::analysis::AnalysisError;

namespace {

// The sixteen bytes of format fields that every format chunk starts with.
constexpr LONGLONG kFormatFieldBytes = 16;

bool IdIs(const CHAR (&id)[4], const char* expected) {
  return std::memcmp(id, expected, 4) == 0;
}

// Each read asks for a fixed count; anything less ends the walk with FALSE.
template <typename T>
void ReadField(HANDLE hFile, T* pField) {
  if (!orvik::analysis::ReadExact(hFile, pField, sizeof(T))) throw AnalysisError{E_FAIL};
}

void Skip(HANDLE hFile, LONGLONG distance) {
  if (!orvik::analysis::SeekRelative(hFile, distance)) throw AnalysisError{E_FAIL};
}

}  // namespace

BOOL WaveHeaderReader::Parse(HANDLE hFile, WaveHeaderRecord* pRecord) {
  if (pRecord == nullptr || hFile == INVALID_HANDLE_VALUE) return FALSE;
  // Fields are read in the file's byte order into the record as they stand; this is a
  // little-endian platform, as the layout of the record assumes.
  static_assert(std::endian::native == std::endian::little);
  try {
    if (!orvik::analysis::SeekAbsolute(hFile, 0)) return FALSE;
    ReadField(hFile, &pRecord->szRiffId);
    if (!IdIs(pRecord->szRiffId, "RIFF")) return FALSE;
    ReadField(hFile, &pRecord->dwRiffSize);
    ULONGLONG fileSize = 0;
    if (!orvik::analysis::QueryFileSize(hFile, &fileSize)) return FALSE;
    if (fileSize < 8 || fileSize - 8 != pRecord->dwRiffSize) return FALSE;
    ReadField(hFile, &pRecord->szWaveId);
    if (!IdIs(pRecord->szWaveId, "WAVE")) return FALSE;

    // Chunk sizes are used as they stand; an odd size is not padded to an even one.
    ReadField(hFile, &pRecord->szFmtId);
    while (!IdIs(pRecord->szFmtId, "fmt ")) {
      DWORD size = 0;
      ReadField(hFile, &size);
      Skip(hFile, size);
      ReadField(hFile, &pRecord->szFmtId);
    }

    ReadField(hFile, &pRecord->dwFmtSize);
    ReadField(hFile, &pRecord->wFormatTag);
    if (pRecord->wFormatTag != WAVE_FORMAT_PCM && pRecord->wFormatTag != WAVE_FORMAT_EXTENSIBLE) return FALSE;
    ReadField(hFile, &pRecord->nChannels);
    ReadField(hFile, &pRecord->nSamplesPerSec);
    ReadField(hFile, &pRecord->nAvgBytesPerSec);
    ReadField(hFile, &pRecord->nBlockAlign);
    ReadField(hFile, &pRecord->wBitsPerSample);
    // Past the rest of the format chunk: the cbSize field and any extension. A chunk that declares
    // fewer than sixteen bytes moves the position back.
    Skip(hFile, static_cast<LONGLONG>(pRecord->dwFmtSize) - kFormatFieldBytes);

    // Every step below moves forward, so the walk ends when a read meets the end of the file.
    for (;;) {
      CHAR id[4];
      ReadField(hFile, &id);
      if (IdIs(id, "data")) {
        ReadField(hFile, &pRecord->dwDataSize);
        return TRUE;
      }
      if (IdIs(id, "fact")) {
        // The sample count is read and the walk goes on right after it; the size is not used to skip.
        ReadField(hFile, &pRecord->dwFactSize);
        ReadField(hFile, &pRecord->dwFactSamples);
        continue;
      }
      DWORD size = 0;
      ReadField(hFile, &size);
      Skip(hFile, size);
    }
  } catch (const AnalysisError&) {
    return FALSE;
  }
}
