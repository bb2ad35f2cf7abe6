#include "analysis/mp3_file_probe.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "analysis/file_reads.h"

using orvik::analysis::AnalysisError;
using orvik::analysis::ThrowIfFailed;

namespace {

// Bytes examined at each step over the tags at the front of the file.
constexpr ULONG kProbeBytes = 32;
// Smallest search window; twice the last tag's size when that is larger, up to kMaxWindow.
constexpr ULONGLONG kMinWindow = 65536;
// How far a search reads past its start. A file whose first sync lies further behind its tags, with
// nothing but junk before it, is not one to play, and reading on would make the open cost as much as
// the junk. Tags and RIFF chunks are stepped over by their declared sizes without being read, so a
// large tag still leads to the frames behind it.
constexpr ULONGLONG kMaxWindow = 4 * 1024 * 1024;
// A window is read through one buffer of this size, whatever the window.
constexpr ULONG kSearchBlock = 65536;
// Tags in a row and RIFF chunks walked before the probe gives up: writers make a handful, and each
// costs a read however small it is.
constexpr int kMaxTagsInARow = 1024;
constexpr int kMaxRiffChunks = 1024;
constexpr ULONG kRiffHeaderBytes = 12;
constexpr ULONG kChunkHeaderBytes = 8;
// Offsets and the sizes of reads are 32-bit.
constexpr ULONGLONG kMaxOffset = 0xFFFFFFFF;

// Version 2.3.0, no flags, size field 65,525: the one tag of fixed size that the MP3 route singles
// out.
constexpr std::array<BYTE, 7> kFixedSizeTagBytes = {0x03, 0x00, 0x00, 0x00, 0x03, 0x7F, 0x75};

bool IsSync(const BYTE* p) {
  return p[0] == 0xFF && (p[1] & 0xE0) == 0xE0;
}

}  // namespace

HRESULT Mp3FileProbe::GetId3TagSize(ULONG* pulSize) {
  if (pulSize == nullptr) return E_INVALIDARG;
  *pulSize = m_ulId3TagSize;
  return S_OK;
}

HRESULT Mp3FileProbe::FindSync(const BYTE* pData, ULONG cbData, ULONG* pulIndex) {
  if (pData == nullptr || pulIndex == nullptr || cbData < 2) return E_INVALIDARG;
  *pulIndex = 0;
  for (ULONG i = 0; i + 1 < cbData; ++i) {
    if (IsSync(pData + i)) {
      *pulIndex = i;
      return S_OK;
    }
  }
  return E_FAIL;
}

HRESULT Mp3FileProbe::ParseId3Size(const BYTE* pHeader, ULONG* pulSize) {
  if (pHeader == nullptr || pulSize == nullptr) return E_INVALIDARG;
  if (std::memcmp(pHeader, "ID3", 3) != 0) return E_FAIL;
  // Four 7-bit groups, most significant first; the high bit of each byte is not part of the size.
  *pulSize = ((static_cast<ULONG>(pHeader[6]) & 0x7F) << 21) | ((static_cast<ULONG>(pHeader[7]) & 0x7F) << 14) |
             ((static_cast<ULONG>(pHeader[8]) & 0x7F) << 7) | (static_cast<ULONG>(pHeader[9]) & 0x7F);
  *pulSize += 10;
  return S_OK;
}

HRESULT Mp3FileProbe::ReadAt(HANDLE hFile, ULONG ulOffset, ULONG cbRead, BYTE* pBuffer) {
  if (pBuffer == nullptr) return E_INVALIDARG;
  if (!orvik::analysis::SeekAbsolute(hFile, ulOffset)) return E_FAIL;
  return orvik::analysis::ReadExact(hFile, pBuffer, cbRead) ? S_OK : E_FAIL;
}

HRESULT Mp3FileProbe::FindSyncAt(HANDLE hFile, ULONG ulOffset, BYTE* pBuffer, ULONG cbBuffer, ULONG* pulPosition) {
  if (pBuffer == nullptr || pulPosition == nullptr) return E_INVALIDARG;
  return SearchWindow(hFile, ulOffset, cbBuffer, pBuffer, cbBuffer, pulPosition);
}

HRESULT Mp3FileProbe::SearchWindow(HANDLE hFile, ULONG ulOffset, ULONGLONG cbWindow, BYTE* pBuffer, ULONG cbBuffer,
                                   ULONG* pulPosition) {
  if (cbBuffer < 2) return E_INVALIDARG;
  if (!orvik::analysis::SeekAbsolute(hFile, ulOffset)) return E_FAIL;
  ULONGLONG cbSearched = 0;  // window bytes delivered so far
  DWORD cbCarried = 0;       // bytes kept at the front of the buffer from the block before
  while (cbSearched < cbWindow) {
    const auto cbWanted = static_cast<DWORD>(std::min<ULONGLONG>(cbBuffer - cbCarried, cbWindow - cbSearched));
    DWORD cbDelivered = 0;
    if (!orvik::analysis::ReadSome(hFile, pBuffer + cbCarried, cbWanted, &cbDelivered)) return E_FAIL;
    const ULONG cbHeld = cbCarried + cbDelivered;
    ULONG index = 0;
    if (cbHeld >= 2 && SUCCEEDED(FindSync(pBuffer, cbHeld, &index))) {
      // Only a file beyond 4 GiB could carry the position past 32 bits; such a sync cannot be
      // reported.
      const ULONGLONG position = ulOffset + cbSearched - cbCarried + index;
      if (position > kMaxOffset) return E_FAIL;
      *pulPosition = static_cast<ULONG>(position);
      return S_OK;
    }
    cbSearched += cbDelivered;
    if (cbDelivered < cbWanted) break;  // the end of the file
    // The last byte may be the first half of a sync whose second byte the next block brings.
    pBuffer[0] = pBuffer[cbHeld - 1];
    cbCarried = 1;
  }
  return cbSearched < 2 ? E_INVALIDARG : E_FAIL;
}

HRESULT Mp3FileProbe::GetChunkSize(const BYTE* pChunkHeader, ULONG* pulSize) {
  if (pChunkHeader == nullptr || pulSize == nullptr) return E_INVALIDARG;
  *pulSize = orvik::analysis::LoadLe32(pChunkHeader + 4);
  return S_OK;
}

HRESULT Mp3FileProbe::FindRiffDataChunk(HANDLE hFile, ULONG* pulDataOffset) {
  if (pulDataOffset == nullptr) return E_INVALIDARG;
  *pulDataOffset = 0;
  std::array<BYTE, kRiffHeaderBytes> riff{};
  if (FAILED(ReadAt(hFile, 0, kRiffHeaderBytes, riff.data()))) return E_FAIL;
  if (std::memcmp(riff.data(), "RIFF", 4) != 0) return E_FAIL;
  ULONG riffSize = 0;
  GetChunkSize(riff.data(), &riffSize);

  // Positions are 64-bit so that a huge size ends the walk instead of wrapping it back to the front.
  const ULONGLONG end = static_cast<ULONGLONG>(riffSize) + 8;
  ULONGLONG pos = kRiffHeaderBytes;
  for (int chunks = 0; pos < end; ++chunks) {
    // A run of empty chunks (a zero-filled file behind a RIFF header) would otherwise be walked
    // eight bytes at a time to its end, where the read past it fails; give up as that read would.
    if (chunks == kMaxRiffChunks) return E_FAIL;
    if (pos + kChunkHeaderBytes > kMaxOffset) break;
    std::array<BYTE, kChunkHeaderBytes> chunk{};
    if (FAILED(ReadAt(hFile, static_cast<ULONG>(pos), kChunkHeaderBytes, chunk.data()))) return E_FAIL;
    if (std::memcmp(chunk.data(), "data", 4) == 0) {
      *pulDataOffset = static_cast<ULONG>(pos + kChunkHeaderBytes);
      return S_OK;
    }
    ULONG size = 0;
    GetChunkSize(chunk.data(), &size);
    pos += static_cast<ULONGLONG>(size) + kChunkHeaderBytes;
  }
  return S_OK;
}

HRESULT Mp3FileProbe::Probe(HANDLE hFile) {
  if (hFile == INVALID_HANDLE_VALUE) return E_INVALIDARG;
  std::array<BYTE, kProbeBytes> head{};
  if (FAILED(ReadAt(hFile, 0, kProbeBytes, head.data()))) return E_FAIL;

  m_bRmp3 = m_bOtherRiff = m_bNoSyncAtStart = m_bId3Present = m_bFixedSizeTag = FALSE;
  m_ulId3TagSize = 0;
  m_ulFirstFrameOffset = 0;

  try {
    // Step over the ID3v2 tags in a row; `head` always holds the 32 bytes at m_ulFirstFrameOffset.
    for (int tags = 0;; ++tags) {
      if (IsSync(head.data())) return S_OK;  // audio right after the tags: no search needed
      if (std::memcmp(head.data(), "ID3", 3) == 0) {
        if (tags == kMaxTagsInARow) return E_FAIL;  // a chain of tags no writer makes
        m_bId3Present = TRUE;
        m_bFixedSizeTag = std::equal(kFixedSizeTagBytes.begin(), kFixedSizeTagBytes.end(), head.begin() + 3);
        ThrowIfFailed(ParseId3Size(head.data(), &m_ulId3TagSize));
        const ULONGLONG next = static_cast<ULONGLONG>(m_ulFirstFrameOffset) + m_ulId3TagSize;
        if (next > kMaxOffset) return E_FAIL;  // tags that claim more than 4 GiB
        m_ulFirstFrameOffset = static_cast<ULONG>(next);
        ThrowIfFailed(ReadAt(hFile, m_ulFirstFrameOffset, kProbeBytes, head.data()));
        continue;
      }
      if (std::memcmp(head.data(), "RIFF", 4) == 0) {
        if (std::memcmp(head.data() + 8, "RMP3", 4) == 0) {
          m_bRmp3 = TRUE;
        } else {
          m_bOtherRiff = TRUE;
        }
      } else {
        m_bNoSyncAtStart = TRUE;
      }
      break;
    }

    // The search starts where the tags end: after several tags in a row the audio follows the last
    // one, so the sum of their sizes is the place to look, not the size of the last tag alone.
    const ULONG tagsEnd = m_ulFirstFrameOffset;
    m_ulFirstFrameOffset = 0;
    ULONG start = tagsEnd;
    if (m_bOtherRiff) ThrowIfFailed(FindRiffDataChunk(hFile, &start));

    ULONGLONG fileSize = 0;
    if (!orvik::analysis::QueryFileSize(hFile, &fileSize)) return E_FAIL;
    const ULONGLONG window =
        std::min(std::max<ULONGLONG>(2 * static_cast<ULONGLONG>(m_ulId3TagSize), kMinWindow), kMaxWindow);
    // Each search reads no further than the file goes, nor asks for more.
    auto capped = [&](ULONG offset) -> ULONGLONG {
      return std::min(window, fileSize > offset ? fileSize - offset : 0);
    };

    // Both searches share the one buffer, so the probe holds 64 KiB whatever the file or its tags.
    std::vector<BYTE> buffer(kSearchBlock);
    HRESULT hr = SearchWindow(hFile, start, capped(start), buffer.data(), kSearchBlock, &m_ulFirstFrameOffset);
    if (FAILED(hr)) {
      // A sync before the search start (inside a tag, say) is the fallback.
      hr = SearchWindow(hFile, 0, capped(0), buffer.data(), kSearchBlock, &m_ulFirstFrameOffset);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  } catch (const AnalysisError& e) {
    return e.hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
