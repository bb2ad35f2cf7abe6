// The RIFF WAVE header reader of the WAVE parser.
#include "wave_header.h"

#include <algorithm>
#include <cstring>

#include "orvik/platform/media/status.h"

namespace orvik::media {
namespace {

// Walks the chunks of a RIFF WAVE file through the reader and records the format, the layout and
// the extent of the audio data. The walk starts after the 12-byte RIFF header and ends at the
// first data chunk, which must come after a format chunk because its length is divided by that
// format's block alignment. Other chunks are skipped by their size.
constexpr DWORD kMaxFormatChunk = 4096;
constexpr int kMaxChunks = 4096;  // a bound on the walk through a file of tiny chunks

// The top byte is widened before its shift, since a value of 0x80 or more shifted by 24 would not
// fit an int.
DWORD ReadLe32(const BYTE* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<DWORD>(p[3]) << 24);
}

}  // namespace

HRESULT ParseWaveHeader(IAsyncReader* reader, WaveInfo* info) {
  LONGLONG total = 0, available = 0;
  HRESULT hr = reader->Length(&total, &available);
  if (FAILED(hr)) return hr;
  BYTE riff[12];
  if (total < 12 || reader->SyncRead(0, 12, riff) != S_OK) return VFW_E_INVALID_FILE_FORMAT;
  if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) return VFW_E_INVALID_FILE_FORMAT;
  LONGLONG pos = 12;
  bool have_format = false;
  for (int i = 0; i < kMaxChunks && pos + 8 <= total; ++i) {
    BYTE head[8];
    if (reader->SyncRead(pos, 8, head) != S_OK) return VFW_E_INVALID_FILE_FORMAT;
    LONGLONG size = ReadLe32(head + 4);
    LONGLONG body = pos + 8;
    LONGLONG left = total - body;
    if (std::memcmp(head, "fmt ", 4) == 0) {
      // The size is bounded before it sets the allocation below.
      if (size < 16 || size > kMaxFormatChunk || size > left) return VFW_E_INVALID_FILE_FORMAT;
      // A 16-byte chunk ends before cbSize, so the zeroed buffer is made large enough to be viewed
      // as a whole WAVEFORMATEX.
      std::vector<BYTE> fmt(std::max<size_t>(static_cast<size_t>(size), sizeof(WAVEFORMATEX)), 0);
      if (reader->SyncRead(body, static_cast<LONG>(size), fmt.data()) != S_OK) return VFW_E_INVALID_FILE_FORMAT;
      auto* wfx = reinterpret_cast<WAVEFORMATEX*>(fmt.data());
      // A 17-byte chunk would fill just half of cbSize, so the field is cleared.
      if (size < 18) wfx->cbSize = 0;
      // cbSize may not claim more than the chunk holds.
      if (sizeof(WAVEFORMATEX) + wfx->cbSize > fmt.size())
        wfx->cbSize = static_cast<WORD>(fmt.size() - sizeof(WAVEFORMATEX));
      // Drops bytes beyond the declared extra data. This never grows the vector, so wfx stays
      // valid.
      fmt.resize(sizeof(WAVEFORMATEX) + wfx->cbSize);
      if (!ParsePcmWaveFormat(wfx, static_cast<ULONG>(fmt.size()), &info->layout)) return VFW_E_UNSUPPORTED_AUDIO;
      info->format = std::move(fmt);
      have_format = true;
    } else if (std::memcmp(head, "data", 4) == 0) {
      if (!have_format) return VFW_E_INVALID_FILE_FORMAT;
      LONGLONG bytes = std::min(size, left);
      info->data_offset = body;
      // Integer division drops a partial last frame: 1003 bytes in blocks of 4 give 250 frames.
      info->frames = bytes / info->layout.block_align;
      return S_OK;
    }
    // Chunks start at even offsets, so an odd size has a pad byte: a 5-byte body at 20 puts the
    // next chunk at 26.
    pos = body + size + (size & 1);
  }
  return VFW_E_INVALID_FILE_FORMAT;
}

}  // namespace orvik::media
