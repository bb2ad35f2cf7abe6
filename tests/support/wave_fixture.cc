/*
 * Synthesises sine tones, wraps them in RIFF WAVE headers and measures sample bytes read back. The
 * Put helpers append little-endian fields to a byte vector, from which MakeWaveFile builds the
 * format chunk first, because its length goes into the headers before it. MakeToneSamples and
 * SampleAt use the same scaling, so a level written can be compared with one measured. Fixture
 * files share one directory per process, created on the first FixturePath call.
 */
#include "orvik/test/wave_fixture.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "orvik/test/temp_dir.h"

namespace orvik::test {
namespace {

void Put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(x & 0xFF);
  v.push_back(x >> 8);
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back((x >> (8 * i)) & 0xFF);
}
void PutTag(std::vector<uint8_t>& v, const char* tag) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(tag[i]));
}
void PutBytes(std::vector<uint8_t>& v, const uint8_t* p, size_t n) {
  size_t at = v.size();
  v.resize(at + n);
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (n) std::memcpy(v.data() + at, p, n);
}

}  // namespace

std::vector<uint8_t> MakeToneSamples(const WaveRecipe& s) {
  const size_t bps = s.bits / 8;
  std::vector<uint8_t> out(static_cast<size_t>(s.frames) * s.channels * bps);
  uint8_t* p = out.data();
  for (uint32_t n = 0; n < s.frames; ++n) {
    double v = s.level * std::sin(2.0 * M_PI * s.frequency * n / s.sample_rate);
    for (uint16_t c = 0; c < s.channels; ++c) {
      if (s.is_float && s.bits == 32) {
        float f = static_cast<float>(v);
        std::memcpy(p, &f, 4);
      } else if (s.is_float) {
        std::memcpy(p, &v, 8);
      } else if (s.bits == 8) {
        // 8-bit WAVE samples are unsigned with silence at 128: 0.5 gives 63.5, rounded to 64,
        // stored as 192.
        p[0] = static_cast<uint8_t>(std::lround(v * 127.0) + 128);
      } else {
        // Full scale is the largest positive value, 32767 for 16 bits, so 0.5 becomes 16384 and is
        // stored as 00 40. A level above 1.0 would not fit, as nothing clamps it.
        int64_t full = (int64_t{1} << (s.bits - 1)) - 1;
        int64_t x = std::llround(v * static_cast<double>(full));
        for (size_t b = 0; b < bps; ++b) p[b] = static_cast<uint8_t>((static_cast<uint64_t>(x) >> (8 * b)) & 0xFF);
      }
      p += bps;
    }
  }
  return out;
}

std::vector<uint8_t> MakeWaveFile(const WaveRecipe& s, const std::vector<uint8_t>& samples) {
  std::vector<uint8_t> fmt;
  // Bytes per frame over all channels: 2 channels of 16 bits give 4, and so 176400 bytes per
  // second at 44100 Hz.
  uint16_t block = static_cast<uint16_t>(s.channels * (s.bits / 8));
  Put16(fmt, s.extensible ? 0xFFFE : (s.is_float ? 3 : 1));
  Put16(fmt, s.channels);
  Put32(fmt, s.sample_rate);
  Put32(fmt, s.sample_rate * block);
  Put16(fmt, block);
  Put16(fmt, s.bits);
  if (s.extensible) {
    // Length of the extension that follows: 2 + 4 + 16 bytes, which makes the whole chunk 40 bytes
    // against 16 for plain PCM.
    Put16(fmt, 22);
    Put16(fmt, s.bits);                                               // valid bits
    Put32(fmt, s.channels == 2 ? 0x3 : (s.channels == 1 ? 0x4 : 0));  // channel mask
    Put32(fmt, s.is_float ? 3 : 1);                                   // subformat GUID: tag-0000-0010-8000-00AA00389B71
    const uint8_t tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    PutBytes(fmt, tail, 12);
  } else if (s.is_float) {
    Put16(fmt, 0);
  }
  std::vector<uint8_t> file;
  PutTag(file, "RIFF");
  // Counts everything after this field, including the pad byte. The default recipe gives 4 + 8 +
  // 16 + 8 + 176400 = 176436.
  Put32(file, static_cast<uint32_t>(4 + 8 + fmt.size() + 8 + samples.size() + (samples.size() & 1)));
  PutTag(file, "WAVE");
  PutTag(file, "fmt ");
  Put32(file, static_cast<uint32_t>(fmt.size()));
  PutBytes(file, fmt.data(), fmt.size());
  PutTag(file, "data");
  Put32(file, static_cast<uint32_t>(samples.size()));
  PutBytes(file, samples.data(), samples.size());
  // RIFF chunks start at even offsets; the data size above leaves this pad byte out.
  if (samples.size() & 1) file.push_back(0);
  return file;
}

std::vector<uint8_t> MakeWaveFile(const WaveRecipe& s) {
  return MakeWaveFile(s, MakeToneSamples(s));
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Closing comes first so that it happens even after a short write, and its result counts because
  // buffered bytes may fail only then.
  return std::fclose(f) == 0 && ok;
}

// An unopenable file and an empty one both give an empty vector.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) PutBytes(out, buf, n);
  std::fclose(f);
  return out;
}

std::string FixturePath(const std::string& name) {
  static const TempDir dir("orvik-fixtures");
  // mkdtemp makes the directory for its owner only; some tests run a program as another user
  // that must reach the fixtures, as in a directory made with the usual mode.
  static const bool shared = [] {
    std::error_code ignored;
    std::filesystem::permissions(dir.path(),
                                 std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                                     std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add, ignored);
    return true;
  }();
  (void)shared;
  return dir.Join(name);
}

// The caller keeps `index` within `bytes`; it is not checked.
double SampleAt(const std::vector<uint8_t>& bytes, uint16_t bits, bool is_float, size_t index) {
  const size_t bps = bits / 8;
  const uint8_t* p = bytes.data() + index * bps;
  if (is_float && bits == 32) {
    float f;
    std::memcpy(&f, p, 4);
    return f;
  }
  if (is_float) {
    double d;
    std::memcpy(&d, p, 8);
    return d;
  }
  if (bits == 8) return (static_cast<int>(p[0]) - 128) / 127.0;
  uint64_t u = 0;
  for (size_t b = 0; b < bps; ++b) u |= static_cast<uint64_t>(p[b]) << (8 * b);
  int shift = 64 - bits;
  // Moves the sign bit to the top and back to extend it: 16-bit C000 becomes -16384, about -0.5.
  auto x = static_cast<int64_t>(u << shift) >> shift;
  return static_cast<double>(x) / static_cast<double>((int64_t{1} << (bits - 1)) - 1);
}

double ChannelRms(const std::vector<uint8_t>& bytes, uint16_t bits, bool is_float, uint16_t channels,
                  uint16_t channel) {
  // Integer division drops an incomplete last frame.
  size_t frames = bytes.size() / (bits / 8) / channels;
  if (frames == 0) return 0;
  double sum = 0;
  for (size_t f = 0; f < frames; ++f) {
    double v = SampleAt(bytes, bits, is_float, f * channels + channel);
    sum += v * v;
  }
  return std::sqrt(sum / frames);
}

}  // namespace orvik::test
