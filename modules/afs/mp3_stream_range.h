// Finds the MPEG audio byte stream inside an MP3 file: steps over leading ID3v2 tags (any size,
// any number), looks inside a RIFF wrapper for its "data" chunk, leaves out trailing ID3v1, APE
// and appended ID3v2 tags, and finds the first frame whose successor confirms it. Reads through the
// media engine's ByteSource and decodes frame headers with its ParseMpegFrameHeader; never reads
// outside the file and never loops more than the file's size allows. Thread-compatible: one call
// works on its own source.
#pragma once

#include <cstdint>
#include <span>

#include "orvik/platform/media/filters/byte_source.h"
#include "orvik/platform/win32/types.h"

namespace orvik::modules {

using media::filters::ByteSource;
using media::filters::MemoryByteSource;

struct Mp3StreamRange {
  uint64_t start = 0;  // the first frame's header
  uint64_t end = 0;    // one past the last audio byte
  uint32_t leading_tags = 0;
  uint64_t leading_tag_bytes = 0;
  bool riff = false;
};

// How far past the tags (or the data chunk's start) the first frame is looked for.
inline constexpr uint64_t kMaxSyncSearch = 1u << 20;

// S_OK with the range; VFW_E_INVALID_FILE_FORMAT when no MPEG audio frame is found (or a RIFF
// wrapper has no "data" chunk); media::filters::kStreamReadFault when a read fails (a source that
// knows why keeps that for its caller).
HRESULT LocateMp3Stream(ByteSource& source, Mp3StreamRange* range);

// The length in bytes of the MPEG audio frame whose header is `h` (4 bytes), or 0 when the header
// is not valid (reserved version, layer, bit rate, sample rate or emphasis; free-format bit rate).
uint32_t MpegFrameLength(const uint8_t* h);

}  // namespace orvik::modules
