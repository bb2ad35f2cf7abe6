// MP3 fixtures made at test time: raw MPEG audio frames of a tone from libavcodec's MP3 encoder,
// and the tags and wrappers that real files put around them. Thread-compatible.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orvik/test/id3_tag.h"

namespace orvik::test {

// Raw frames (no tags, no container) of the module tests' tone: 440 Hz at half scale, 44.1 kHz
// stereo, 128 kbit/s, `seconds` long, from the shared MP3 fixture writer. ID3v2 tags come from
// the shared writer too (orvik/test/id3_tag.h).
std::vector<uint8_t> Mp3ToneFrames(double seconds = 1.0);
std::vector<uint8_t> Id3v1Tag();
// An APE tag (footer, with or without its header) of one text item.
std::vector<uint8_t> ApeTag(bool with_header);
// A RIFF file of `form` ("WAVE" or "RMP3") whose "data" chunk holds `payload`, after a fmt chunk.
std::vector<uint8_t> RiffWrap(const std::vector<uint8_t>& payload, const char* form);

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts);

}  // namespace orvik::test
