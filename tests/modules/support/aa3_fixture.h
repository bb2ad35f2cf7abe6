// .aa3 fixtures made at test time: the "ea3" tag, the 96-byte "EA3" header naming the codec, then
// the codec's frames. Holds codecs libavcodec both encodes and decodes: linear PCM (16-bit
// big-endian stereo at 44.1 kHz) and MP3. Thread-compatible.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvik::test {

enum class Aa3Codec : uint8_t { kMp3 = 3, kLpcm = 4 };

struct Aa3File {
  std::vector<uint8_t> bytes;
  size_t header_offset = 0;  // where the "EA3" header starts
  size_t data_offset = 0;    // where the frames start
};

// `payload` is the codec data: big-endian 16-bit stereo samples for kLpcm, raw MP3 frames for
// kMp3. `tag_size` is the total size of the leading "ea3" tag (at least 10, and room for the
// length frame when one is written). `declared_ms` >= 0 puts the track's length in milliseconds
// into the tag as a "TLEN" text frame, as files from the format's own tools carry it.
Aa3File MakeAa3File(Aa3Codec codec, const std::vector<uint8_t>& payload, uint32_t tag_size = 1024,
                    int64_t declared_ms = -1);
// The length of 16-bit stereo samples at 44.1 kHz in whole milliseconds, for `declared_ms`.
int64_t LpcmMilliseconds(const std::vector<uint8_t>& payload);

// 16-bit big-endian stereo samples of a tone.
std::vector<uint8_t> BigEndianTone(double seconds, double frequency, double level, int sample_rate = 44100);

}  // namespace orvik::test
