#include "aa3_fixture.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

namespace orvik::test {

Aa3File MakeAa3File(Aa3Codec codec, const std::vector<uint8_t>& payload, uint32_t tag_size, int64_t declared_ms) {
  Aa3File f;
  std::vector<uint8_t>& b = f.bytes;
  // The leading tag: ID3v2 layout under its own magic, version 3, no flags, a sync-safe size.
  const uint32_t body = tag_size - 10;
  b = {'e',
       'a',
       '3',
       3,
       0,
       0,
       static_cast<uint8_t>((body >> 21) & 0x7F),
       static_cast<uint8_t>((body >> 14) & 0x7F),
       static_cast<uint8_t>((body >> 7) & 0x7F),
       static_cast<uint8_t>(body & 0x7F)};
  if (declared_ms >= 0) {
    // An ID3v2.3 text frame: id, 32-bit size (not sync-safe in version 3), two flag bytes, then
    // the text encoding (0: ISO-8859-1) and the digits.
    const std::string digits = std::to_string(declared_ms);
    const uint32_t size = static_cast<uint32_t>(digits.size() + 1);
    b.insert(b.end(), {'T', 'L', 'E', 'N', static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                       static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size), 0, 0, 0});
    b.insert(b.end(), digits.begin(), digits.end());
  }
  b.resize(tag_size, 0);
  f.header_offset = b.size();
  // The 96-byte header: magic, a version byte, its own size as 16 bits, the encryption id
  // (0xFFFF: none), the codec at byte 32 with 24 bits of codec parameters after it.
  uint8_t h[96] = {};
  std::memcpy(h, "EA3", 3);
  h[3] = 1;
  h[4] = 0;
  h[5] = 96;
  h[6] = 0xFF;
  h[7] = 0xFF;
  h[32] = static_cast<uint8_t>(codec);
  if (codec == Aa3Codec::kMp3) {
    h[33] = 0x00;
  }
  b.insert(b.end(), h, h + sizeof(h));
  f.data_offset = b.size();
  b.insert(b.end(), payload.begin(), payload.end());
  return f;
}

int64_t LpcmMilliseconds(const std::vector<uint8_t>& payload) {
  return static_cast<int64_t>(payload.size() / 4) * 1000 / 44100;
}

std::vector<uint8_t> BigEndianTone(double seconds, double frequency, double level, int sample_rate) {
  const size_t frames = static_cast<size_t>(seconds * sample_rate);
  std::vector<uint8_t> out(frames * 4);
  for (size_t i = 0; i < frames; ++i) {
    int16_t v = static_cast<int16_t>(
        std::lround(level * 32767.0 * std::sin(2 * std::numbers::pi * frequency * i / sample_rate)));
    for (int c = 0; c < 2; ++c) {
      out[i * 4 + c * 2] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
      out[i * 4 + c * 2 + 1] = static_cast<uint8_t>(v & 0xFF);
    }
  }
  return out;
}

}  // namespace orvik::test
