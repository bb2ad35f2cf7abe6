#include "mp3_stream_range.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "orvik/platform/media/filters/declared_length.h"
#include "orvik/platform/media/filters/mpeg_audio_frame.h"
#include "orvik/platform/media/status.h"

namespace orvik::modules {
namespace {

constexpr uint32_t kMaxTrailingTags = 8;

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

uint32_t SyncSafe(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0] & 0x7F) << 21) | (static_cast<uint32_t>(p[1] & 0x7F) << 14) |
         (static_cast<uint32_t>(p[2] & 0x7F) << 7) | static_cast<uint32_t>(p[3] & 0x7F);
}

// The source's length; one that cannot tell is read as empty.
uint64_t SizeOf(ByteSource& src) {
  const int64_t size = src.Size();
  return size > 0 ? static_cast<uint64_t>(size) : 0;
}

// Reads up to `n` bytes at `pos`, however many pieces the source answers in: the count, less at
// the end of the file, or -1 when a read fails.
int64_t ReadUpTo(ByteSource& src, uint64_t pos, uint32_t n, uint8_t* out) {
  uint32_t have = 0;
  while (have < n) {
    const int64_t got = src.ReadAt(static_cast<int64_t>(pos + have), std::span<uint8_t>(out + have, n - have));
    if (got < 0) return -1;
    if (got == 0) break;
    have += static_cast<uint32_t>(got);
  }
  return have;
}

// Reads exactly `n` bytes or reports why not: S_FALSE when the file ends first.
HRESULT ReadExact(ByteSource& src, uint64_t pos, uint32_t n, uint8_t* out) {
  const uint64_t size = SizeOf(src);
  if (pos > size || size - pos < n) return S_FALSE;
  const int64_t got = ReadUpTo(src, pos, n, out);
  if (got < 0) return media::filters::kStreamReadFault;
  return got == n ? S_OK : S_FALSE;
}

// A valid frame header at `h` (four bytes).
bool FrameHeaderAt(const uint8_t* h, media::filters::MpegFrameHeader* header) {
  return media::filters::ParseMpegFrameHeader(std::span<const uint8_t>(h, 4), header);
}

}  // namespace

uint32_t MpegFrameLength(const uint8_t* h) {
  media::filters::MpegFrameHeader header;
  return FrameHeaderAt(h, &header) ? static_cast<uint32_t>(header.frame_bytes) : 0;
}

HRESULT LocateMp3Stream(ByteSource& src, Mp3StreamRange* range) {
  if (!range) return E_POINTER;
  *range = Mp3StreamRange{};
  const uint64_t size = SizeOf(src);
  uint64_t pos = 0;
  uint8_t head[12];

  // Leading ID3v2 tags, one after the other. Each step moves at least ten bytes forward.
  for (;;) {
    HRESULT hr = ReadExact(src, pos, 10, head);
    if (FAILED(hr)) return hr;
    if (hr != S_OK || std::memcmp(head, "ID3", 3) != 0 || head[3] == 0xFF || head[4] == 0xFF) break;
    uint64_t tag = 10ull + SyncSafe(head + 6) + ((head[5] & 0x10) ? 10 : 0);
    pos += tag;
    range->leading_tags++;
    range->leading_tag_bytes += tag;
    if (pos >= size) return VFW_E_INVALID_FILE_FORMAT;
  }

  uint64_t end = size;
  HRESULT hr = ReadExact(src, pos, 12, head);
  if (FAILED(hr)) return hr;
  if (hr == S_OK && std::memcmp(head, "RIFF", 4) == 0) {
    // A RIFF wrapper: the audio is the payload of its "data" chunk.
    range->riff = true;
    const uint64_t riff_end = std::min<uint64_t>(size, pos + 8 + Le32(head + 4));
    uint64_t chunk = pos + 12;
    bool found = false;
    while (chunk + 8 <= riff_end) {
      uint8_t ch[8];
      hr = ReadExact(src, chunk, 8, ch);
      if (FAILED(hr)) return hr;
      if (hr != S_OK) break;
      const uint64_t payload = Le32(ch + 4);
      if (std::memcmp(ch, "data", 4) == 0) {
        pos = chunk + 8;
        end = std::min<uint64_t>(riff_end, pos + payload);
        found = true;
        break;
      }
      chunk += 8 + payload + (payload & 1);
    }
    if (!found) return VFW_E_INVALID_FILE_FORMAT;
  }

  // Trailing tags: ID3v1 (128 bytes), APE (footer, optional header) and an appended ID3v2 (with
  // its footer), in any order, a few at most.
  for (uint32_t i = 0; i < kMaxTrailingTags && end > pos; ++i) {
    uint8_t tail[32];
    if (end - pos >= 128) {
      hr = ReadExact(src, end - 128, 3, tail);
      if (FAILED(hr)) return hr;
      if (hr == S_OK && std::memcmp(tail, "TAG", 3) == 0) {
        end -= 128;
        continue;
      }
    }
    if (end - pos >= 32) {
      hr = ReadExact(src, end - 32, 32, tail);
      if (FAILED(hr)) return hr;
      if (hr == S_OK && std::memcmp(tail, "APETAGEX", 8) == 0) {
        uint64_t total = static_cast<uint64_t>(Le32(tail + 12)) + ((Le32(tail + 20) & 0x80000000u) ? 32 : 0);
        if (total >= 32 && total <= end - pos) {
          end -= total;
          continue;
        }
      }
    }
    if (end - pos >= 10) {
      hr = ReadExact(src, end - 10, 10, tail);
      if (FAILED(hr)) return hr;
      if (hr == S_OK && std::memcmp(tail, "3DI", 3) == 0) {
        uint64_t total = 20ull + SyncSafe(tail + 6);
        if (total <= end - pos) {
          end -= total;
          continue;
        }
      }
    }
    break;
  }

  // The first frame: a valid header whose successor (or the end of the stream) confirms it; the
  // first valid header when none is confirmed.
  const uint64_t limit = std::min<uint64_t>(end, pos + kMaxSyncSearch);
  if (limit <= pos) return VFW_E_INVALID_FILE_FORMAT;
  std::vector<uint8_t> window(static_cast<size_t>(std::min<uint64_t>(limit - pos + 3, end - pos)));
  const int64_t got = ReadUpTo(src, pos, static_cast<uint32_t>(window.size()), window.data());
  if (got < 0) return media::filters::kStreamReadFault;
  window.resize(static_cast<size_t>(got));
  uint64_t first_valid = UINT64_MAX;
  for (size_t i = 0; i + 4 <= window.size() && pos + i < limit; ++i) {
    if (window[i] != 0xFF || (window[i + 1] & 0xE0) != 0xE0) continue;
    media::filters::MpegFrameHeader header;
    if (!FrameHeaderAt(&window[i], &header)) continue;
    const uint64_t len = static_cast<uint64_t>(header.frame_bytes);
    const uint64_t at = pos + i;
    if (first_valid == UINT64_MAX) first_valid = at;
    const uint64_t next = at + len;
    if (next == end) {
      range->start = at;
      range->end = end;
      return S_OK;
    }
    if (next + 4 > end) continue;
    uint8_t nh[4];
    if (next + 4 <= pos + window.size()) {
      std::memcpy(nh, &window[static_cast<size_t>(next - pos)], 4);
    } else {
      hr = ReadExact(src, next, 4, nh);
      if (FAILED(hr)) return hr;
      if (hr != S_OK) continue;
    }
    media::filters::MpegFrameHeader next_header;
    if (FrameHeaderAt(nh, &next_header) && media::filters::SameMpegStream(header, next_header)) {
      range->start = at;
      range->end = end;
      return S_OK;
    }
  }
  if (first_valid == UINT64_MAX) return VFW_E_INVALID_FILE_FORMAT;
  range->start = first_valid;
  range->end = end;
  return S_OK;
}

}  // namespace orvik::modules
