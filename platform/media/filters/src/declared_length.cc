// The lengths containers declare that libavformat does not keep: the ASF header's play duration
// (dropped by libavformat when the file's size disagrees with the header, which is exactly the
// case of a cut file), and whether an Ogg file's last page closes its stream.
#include "orvik/platform/media/filters/declared_length.h"

#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include "orvik/platform/media/filters/format_ids.h"

namespace orvik::media::filters {
namespace {

uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t Le64(const uint8_t* p) {
  return Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32);
}

// ASF: the header object is its GUID, a 64-bit size, a 32-bit count of objects and two reserved
// bytes; each object in it is a GUID and a 64-bit size, then its body.
constexpr int64_t kAsfHeaderObjectBytes = 30;
constexpr int64_t kAsfObjectHeadBytes = 24;
// The File Properties object {8CABDCA1-A947-11CF-8EE4-00C00C205365}, as it lies in the file.
constexpr uint8_t kAsfFilePropertiesGuid[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                                0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
// Its fields, from the object's start: play duration (100 ns), preroll (ms), flags.
constexpr size_t kAsfPlayDurationAt = 64;
constexpr size_t kAsfPrerollAt = 80;
constexpr size_t kAsfFlagsAt = 88;
constexpr size_t kAsfFilePropertiesBytes = 104;
constexpr uint32_t kAsfBroadcastFlag = 0x01;
// A bound on the walk through a header of tiny objects.
constexpr uint32_t kAsfMaxObjects = 4096;

// Ogg: a page is a 27-byte header (capture pattern "OggS", version 0, header type, granule,
// serial, sequence, checksum, segment count), the segment table and the segments.
constexpr int64_t kOggHeaderBytes = 27;
constexpr int64_t kOggMaxPageBytes = kOggHeaderBytes + 255 + 255 * 255;
constexpr uint8_t kOggBeginningOfStreamFlag = 0x02;
constexpr uint8_t kOggEndOfStreamFlag = 0x04;
// How far into a file the walk to a stream's first audio page goes: far beyond any stream's
// headers (a Vorbis setup header is tens of kilobytes), and a bound on the work a damaged file
// can ask for.
constexpr int64_t kOggMaxHeaderWalkBytes = 16 << 20;
constexpr size_t kOggChecksumAt = 22;

// The Ogg page checksum: CRC-32 with the polynomial 0x04C11DB7, not reflected, starting at 0.
constexpr std::array<uint32_t, 256> MakeOggCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i << 24;
    for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
    table[i] = r;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kOggCrcTable = MakeOggCrcTable();

// The checksum of the page at `page` (`bytes` long), with its own checksum field read as zero.
uint32_t OggPageCrc(const uint8_t* page, size_t bytes) {
  uint32_t crc = 0;
  for (size_t i = 0; i < bytes; ++i) {
    const uint8_t b = (i >= kOggChecksumAt && i < kOggChecksumAt + 4) ? 0 : page[i];
    crc = (crc << 8) ^ kOggCrcTable[((crc >> 24) ^ b) & 0xFF];
  }
  return crc;
}

}  // namespace

int64_t AsfDeclaredDuration100ns(ByteSource& source) {
  const int64_t size = source.Size();
  uint8_t head[kAsfHeaderObjectBytes];
  if (size < kAsfHeaderObjectBytes || source.ReadAt(0, head) != kAsfHeaderObjectBytes) return -1;
  if (std::memcmp(head, kAsfHeaderObjectGuid, 16) != 0) return -1;
  const uint64_t declared_header = Le64(head + 16);
  const int64_t header_end =
      declared_header < static_cast<uint64_t>(size) ? static_cast<int64_t>(declared_header) : size;
  const uint32_t count = Le32(head + 24);
  int64_t pos = kAsfHeaderObjectBytes;
  for (uint32_t i = 0; i < count && i < kAsfMaxObjects && pos + kAsfObjectHeadBytes <= header_end; ++i) {
    uint8_t object[kAsfFilePropertiesBytes];
    if (source.ReadAt(pos, std::span<uint8_t>(object, kAsfObjectHeadBytes)) != kAsfObjectHeadBytes) return -1;
    const uint64_t object_size = Le64(object + 16);
    if (object_size < kAsfObjectHeadBytes || object_size > static_cast<uint64_t>(header_end - pos)) return -1;
    if (std::memcmp(object, kAsfFilePropertiesGuid, 16) == 0) {
      if (object_size < kAsfFilePropertiesBytes ||
          source.ReadAt(pos, object) != static_cast<int64_t>(kAsfFilePropertiesBytes)) {
        return -1;
      }
      if (Le32(object + kAsfFlagsAt) & kAsfBroadcastFlag) return -1;
      const uint64_t play = Le64(object + kAsfPlayDurationAt);
      const uint64_t preroll_ms = Le64(object + kAsfPrerollAt);
      if (play > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) || preroll_ms > play / 10000) return -1;
      return static_cast<int64_t>(play - preroll_ms * 10000);
    }
    pos += static_cast<int64_t>(object_size);
  }
  return -1;
}

bool OggEndsWithEndOfStream(ByteSource& source) {
  const int64_t size = source.Size();
  if (size < kOggHeaderBytes) return false;
  // A whole last page ending at the file's end starts within its largest size from the end.
  const int64_t window_start = std::max<int64_t>(0, size - kOggMaxPageBytes);
  std::vector<uint8_t> tail(static_cast<size_t>(size - window_start));
  if (source.ReadAt(window_start, tail) != static_cast<int64_t>(tail.size())) return false;
  // The last page start from the end: a page cut off by the end of the file means the file was
  // cut; bytes that only look like a page (their checksum wrong) are passed over.
  for (size_t p = tail.size() - 4 + 1; p-- > 0;) {
    const uint8_t* h = tail.data() + p;
    if (std::memcmp(h, "OggS", 4) != 0) continue;
    const size_t left = tail.size() - p;
    if (left > 4 && h[4] != 0) continue;  // not version 0: not a page
    if (left < static_cast<size_t>(kOggHeaderBytes)) return false;
    const size_t segments = h[26];
    if (kOggHeaderBytes + segments > left) return false;
    size_t page = kOggHeaderBytes + segments;
    for (size_t i = 0; i < segments; ++i) page += h[kOggHeaderBytes + i];
    if (page > left) return false;
    if (OggPageCrc(h, page) != Le32(h + kOggChecksumAt)) continue;
    return (h[5] & kOggEndOfStreamFlag) != 0;
  }
  return false;
}

bool OggAudioOnOnePage(ByteSource& source, int stream_order, int header_packets) {
  if (stream_order < 0) return false;
  int streams_begun = 0;
  bool have_serial = false;
  uint32_t serial = 0;
  int completed = 0;
  for (int64_t pos = 0; pos < kOggMaxHeaderWalkBytes;) {
    uint8_t h[kOggHeaderBytes + 255];
    if (source.ReadAt(pos, std::span<uint8_t>(h, kOggHeaderBytes)) != kOggHeaderBytes) return false;
    if (std::memcmp(h, "OggS", 4) != 0 || h[4] != 0) return false;
    const size_t segments = h[26];
    if (source.ReadAt(pos + kOggHeaderBytes, std::span<uint8_t>(h + kOggHeaderBytes, segments)) !=
        static_cast<int64_t>(segments)) {
      return false;
    }
    const uint32_t page_serial = Le32(h + 14);
    if (!have_serial) {
      // The streams' first pages come before any other page of the file.
      if (!(h[5] & kOggBeginningOfStreamFlag)) return false;
      if (streams_begun++ == stream_order) {
        serial = page_serial;
        have_serial = true;
      }
    }
    int64_t body = 0;
    for (size_t i = 0; i < segments; ++i) {
      const uint8_t lacing = h[kOggHeaderBytes + i];
      body += lacing;
      // A lacing value below 255 ends a packet.
      if (have_serial && page_serial == serial && lacing < 255 && ++completed > header_packets) {
        return (h[5] & kOggEndOfStreamFlag) != 0;
      }
    }
    pos += kOggHeaderBytes + static_cast<int64_t>(segments) + body;
  }
  return false;
}

}  // namespace orvik::media::filters
