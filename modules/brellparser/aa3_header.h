// The fixed part of an .aa3 file: the leading "ea3" tag (ID3v2 layout under its own magic) and the
// 96-byte "EA3" header after it that names the codec. Takes spans and never reads past them.
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <span>

#include "orvik/platform/win32/types.h"

namespace orvik::modules {

inline constexpr uint32_t kAa3TagHeaderSize = 10;
inline constexpr uint32_t kEa3HeaderSize = 96;
// A leading tag larger than this is not an .aa3 tag but a broken or hostile size field.
inline constexpr uint32_t kMaxAa3TagSize = 16u << 20;

struct Aa3Header {
  uint32_t tag_size = 0;       // the whole leading tag, its header included
  uint64_t header_offset = 0;  // where "EA3" starts
  uint64_t data_offset = 0;    // where the frames start
  uint8_t codec_id = 0;
  uint32_t codec_params = 0;  // 24 bits
  uint16_t encryption_id = 0;
};

// Total size of the leading tag from its 10-byte header: VFW_E_INVALID_FILE_FORMAT unless it
// carries the "ea3" magic, a sane version and a sync-safe size within kMaxAa3TagSize.
HRESULT ParseAa3TagSize(std::span<const uint8_t> head, uint32_t* tag_size);
// The "EA3" header at `header_offset` in a file of `file_size` bytes: VFW_E_INVALID_FILE_FORMAT
// for a bad magic or header size, VFW_E_UNSUPPORTED_STREAM for an encrypted file,
// VFW_E_FILE_TOO_SHORT when no frame can follow.
HRESULT ParseEa3Header(std::span<const uint8_t> header, uint64_t header_offset, uint64_t file_size, Aa3Header* out);

}  // namespace orvik::modules
