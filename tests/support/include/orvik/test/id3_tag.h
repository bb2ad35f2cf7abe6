// ID3v2 tags for MP3 fixtures, the one writer every test uses: a header alone (any version,
// revision, flags and size field, for the parsers' edge cases) or a whole tag of an exact size.
// Header-only and free of any library.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace orvik::test {

// A ten-byte ID3v2 header: "ID3", version, revision, flags, then `payload_size` (the bytes after
// the header) as four 7-bit groups.
inline std::vector<uint8_t> Id3v2Header(uint32_t payload_size, uint8_t version = 3, uint8_t revision = 0,
                                        uint8_t flags = 0) {
  return {'I',
          'D',
          '3',
          version,
          revision,
          flags,
          static_cast<uint8_t>((payload_size >> 21) & 0x7F),
          static_cast<uint8_t>((payload_size >> 14) & 0x7F),
          static_cast<uint8_t>((payload_size >> 7) & 0x7F),
          static_cast<uint8_t>(payload_size & 0x7F)};
}

// An ID3v2.3 tag of exactly `total_size` bytes, header included (at least 10): a TIT2 frame
// holding `title` in ISO-8859-1 when it fits and `title` is not empty, then zero padding.
inline std::vector<uint8_t> Id3v2Tag(size_t total_size, std::string_view title = "Test tone") {
  if (total_size < 10) throw std::invalid_argument("an ID3v2 tag has at least its 10-byte header");
  const size_t body = total_size - 10;
  std::vector<uint8_t> tag = Id3v2Header(static_cast<uint32_t>(body));
  tag.resize(total_size, 0);
  // The frame: id, 32-bit size (not sync-safe in version 3), two flag bytes, the encoding byte
  // (0, ISO-8859-1) and the text.
  const size_t frame_size = 1 + title.size();
  if (!title.empty() && body >= 10 + frame_size) {
    uint8_t* f = tag.data() + 10;
    std::memcpy(f, "TIT2", 4);
    f[4] = static_cast<uint8_t>(frame_size >> 24);
    f[5] = static_cast<uint8_t>(frame_size >> 16);
    f[6] = static_cast<uint8_t>(frame_size >> 8);
    f[7] = static_cast<uint8_t>(frame_size);
    std::memcpy(f + 11, title.data(), title.size());
  }
  return tag;
}

}  // namespace orvik::test
