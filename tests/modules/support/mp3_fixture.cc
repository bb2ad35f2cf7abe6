/*
 * Builds MP3 test data in memory: encoded tone frames, and the tags and RIFF wrapper that go
 * around them. The builders return separate byte vectors, which Concat joins in file order.
 * Integers are written low byte first, whatever the host's byte order.
 */
#include "mp3_fixture.h"

#include <cstring>

#include "orvik/test/encoded_fixtures.h"

namespace orvik::test {
namespace {

void PutLe32(std::vector<uint8_t>* v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v->push_back(static_cast<uint8_t>(x >> (8 * i)));
}
void PutLe16(std::vector<uint8_t>* v, uint16_t x) {
  v->push_back(static_cast<uint8_t>(x));
  v->push_back(static_cast<uint8_t>(x >> 8));
}
void PutText(std::vector<uint8_t>* v, const char* s) {
  v->insert(v->end(), s, s + std::strlen(s));
}

}  // namespace

std::vector<uint8_t> Mp3ToneFrames(double seconds) {
  Mp3Recipe recipe;
  recipe.tone.sample_rate = 44100;
  recipe.tone.channels = 2;
  recipe.tone.frequency = 440.0;
  recipe.tone.level = 0.5;
  recipe.tone.frames = static_cast<int64_t>(seconds * recipe.tone.sample_rate);
  recipe.bitrate_kbps = 128;
  return MakeMp3(recipe).frames;
}

std::vector<uint8_t> Id3v1Tag() {
  // ID3v1 is a fixed 128 bytes at the end of a file; the title follows the three-byte magic, and
  // the zeroed rest reads as empty fields.
  std::vector<uint8_t> t(128, 0);
  std::memcpy(t.data(), "TAGtitle", 8);
  return t;
}

std::vector<uint8_t> ApeTag(bool with_header) {
  std::vector<uint8_t> item;
  PutLe32(&item, 5);  // value length
  PutLe32(&item, 0);  // flags
  PutText(&item, "Title");
  item.push_back(0);
  PutText(&item, "hello");
  auto header = [&](bool is_header) {
    std::vector<uint8_t> h;
    PutText(&h, "APETAGEX");
    PutLe32(&h, 2000);
    // The item is 4 + 4 + 6 + 5 = 19 bytes, so this is 51; a header's 32 bytes are not counted.
    PutLe32(&h, static_cast<uint32_t>(item.size() + 32));  // items plus footer
    PutLe32(&h, 1);                                        // item count
    // Bit 31 says the tag has a header, so both blocks carry it; bit 29 marks the header itself.
    PutLe32(&h, (with_header ? 0x80000000u : 0) | (is_header ? 0x20000000u : 0));
    h.resize(32, 0);
    return h;
  };
  std::vector<uint8_t> t;
  if (with_header) t = header(true);
  t.insert(t.end(), item.begin(), item.end());
  std::vector<uint8_t> footer = header(false);
  t.insert(t.end(), footer.begin(), footer.end());
  return t;
}

std::vector<uint8_t> RiffWrap(const std::vector<uint8_t>& payload, const char* form) {
  std::vector<uint8_t> fmt;
  PutLe16(&fmt, 0x55);  // MPEG layer III
  PutLe16(&fmt, 2);
  PutLe32(&fmt, 44100);
  PutLe32(&fmt, 16000);
  PutLe16(&fmt, 1);
  PutLe16(&fmt, 0);
  PutLe16(&fmt, 0);
  std::vector<uint8_t> r;
  PutText(&r, "RIFF");
  // A 417-byte payload gives 4 + 8 + 18 + 8 + 417 + 1 = 456: the pad byte counts here but not in
  // the data chunk's size.
  PutLe32(&r, static_cast<uint32_t>(4 + 8 + fmt.size() + 8 + payload.size() + (payload.size() & 1)));
  PutText(&r, form);
  PutText(&r, "fmt ");
  PutLe32(&r, static_cast<uint32_t>(fmt.size()));
  r.insert(r.end(), fmt.begin(), fmt.end());
  PutText(&r, "data");
  PutLe32(&r, static_cast<uint32_t>(payload.size()));
  r.insert(r.end(), payload.begin(), payload.end());
  if (payload.size() & 1) r.push_back(0);
  return r;
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace orvik::test
