// MP3 fixtures made at test time: raw MPEG audio frames of a tone from libavcodec's MP3 encoder,
// and the tags and wrappers that real files put around them. Thread-compatible.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvik::test {

struct Mp3Spec {
  int sample_rate = 44100;
  int channels = 2;
  int bit_rate = 128000;
  double seconds = 1.0;
  double frequency = 440.0;
  double level = 0.5;
};

// Raw frames (no tags, no container); empty when the encoder is unavailable.
std::vector<uint8_t> EncodeMp3Frames(const Mp3Spec& recipe);
// An ID3v2.3 tag of exactly `total_size` bytes (header included, at least 21): a title frame and
// zero padding.
std::vector<uint8_t> Id3v2Tag(uint32_t total_size);
std::vector<uint8_t> Id3v1Tag();
// An APE tag (footer, with or without its header) of one text item.
std::vector<uint8_t> ApeTag(bool with_header);
// A RIFF file of `form` ("WAVE" or "RMP3") whose "data" chunk holds `payload`, after a fmt chunk.
std::vector<uint8_t> RiffWrap(const std::vector<uint8_t>& payload, const char* form);

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts);

}  // namespace orvik::test
