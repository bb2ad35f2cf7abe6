#include "mp3_stream_range.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "orvik/platform/media/status.h"

namespace orvik::modules {
namespace {

// Bit rates in kbit/s by index, from the MPEG-1 and MPEG-2 audio standards (ISO/IEC 11172-3,
// 13818-3); index 0 is free format, 15 reserved.
constexpr std::array<std::array<uint16_t, 16>, 5> kBitRates = {{
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},  // MPEG-1 layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},     // MPEG-1 layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},      // MPEG-1 layer III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},     // MPEG-2/2.5 layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},          // MPEG-2/2.5 layers II, III
}};
constexpr std::array<uint32_t, 3> kMpeg1Rates = {44100, 48000, 32000};

constexpr uint32_t kMaxTrailingTags = 8;

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

uint32_t SyncSafe(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0] & 0x7F) << 21) | (static_cast<uint32_t>(p[1] & 0x7F) << 14) |
         (static_cast<uint32_t>(p[2] & 0x7F) << 7) | static_cast<uint32_t>(p[3] & 0x7F);
}

// Reads exactly `n` bytes or reports why not: S_FALSE when the file ends first.
HRESULT ReadExact(ByteSource& src, uint64_t pos, uint32_t n, uint8_t* out) {
  if (pos > src.Size() || src.Size() - pos < n) return S_FALSE;
  uint32_t got = 0;
  HRESULT hr = src.ReadAt(pos, n, out, &got);
  if (FAILED(hr)) return hr;
  return got == n ? S_OK : S_FALSE;
}

bool SameStream(const uint8_t* a, const uint8_t* b) {
  // Version, layer and sample rate agree.
  return (a[1] & 0xFE) == (b[1] & 0xFE) && (a[2] & 0x0C) == (b[2] & 0x0C);
}

}  // namespace

HRESULT MemoryByteSource::ReadAt(uint64_t pos, uint32_t length, uint8_t* out, uint32_t* got) {
  *got = 0;
  if (pos >= data_.size()) return S_OK;
  uint64_t n = std::min<uint64_t>(length, data_.size() - pos);
  std::memcpy(out, data_.data() + pos, static_cast<size_t>(n));
  *got = static_cast<uint32_t>(n);
  return S_OK;
}

uint32_t MpegFrameLength(const uint8_t* h) {
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return 0;
  const int version = (h[1] >> 3) & 3;  // 0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1
  const int layer = (h[1] >> 1) & 3;    // 1 layer III, 2 layer II, 3 layer I, 0 reserved
  const int bitrate_index = h[2] >> 4;
  const int rate_index = (h[2] >> 2) & 3;
  const int padding = (h[2] >> 1) & 1;
  if (version == 1 || layer == 0 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3) return 0;
  const bool mpeg1 = version == 3;
  uint32_t rate = kMpeg1Rates[rate_index];
  if (version == 2) rate /= 2;
  if (version == 0) rate /= 4;
  const int table = mpeg1 ? (3 - layer) : (layer == 3 ? 3 : 4);
  const uint32_t bitrate = kBitRates[table][bitrate_index] * 1000u;
  if (layer == 3) return (12 * bitrate / rate + padding) * 4;
  if (layer == 1 && !mpeg1) return 72 * bitrate / rate + padding;
  return 144 * bitrate / rate + padding;
}

HRESULT LocateMp3Stream(ByteSource& src, Mp3StreamRange* range) {
  if (!range) return E_POINTER;
  *range = Mp3StreamRange{};
  const uint64_t size = src.Size();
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
  uint32_t got = 0;
  hr = src.ReadAt(pos, static_cast<uint32_t>(window.size()), window.data(), &got);
  if (FAILED(hr)) return hr;
  window.resize(got);
  uint64_t first_valid = UINT64_MAX;
  for (size_t i = 0; i + 4 <= window.size() && pos + i < limit; ++i) {
    if (window[i] != 0xFF || (window[i + 1] & 0xE0) != 0xE0) continue;
    uint32_t len = MpegFrameLength(&window[i]);
    if (len == 0) continue;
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
    if (MpegFrameLength(nh) != 0 && SameStream(&window[i], nh)) {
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
