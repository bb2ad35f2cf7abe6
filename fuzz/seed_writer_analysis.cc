// Writes the seed corpora of the analysis fuzz targets and of the engine's WAVE parser, which reads
// the same WAVE files: small valid files of each kind the parsers read, and a few damaged ones. Usage:
// seed_writer_analysis CORPUS_ROOT; each target's seeds go to CORPUS_ROOT/<target>.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void Le32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}
void Le16(Bytes& b, uint16_t v) {
  b.push_back(v & 0xFF);
  b.push_back(v >> 8);
}
void Be32(Bytes& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back((v >> (8 * i)) & 0xFF);
}
void Text(Bytes& b, const char* s) {
  while (*s) b.push_back(static_cast<uint8_t>(*s++));
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Id3(uint32_t payload, uint8_t version = 3) {
  Bytes b;
  Text(b, "ID3");
  b.insert(b.end(), {version, 0, 0});
  b.insert(b.end(), {static_cast<uint8_t>((payload >> 21) & 0x7F), static_cast<uint8_t>((payload >> 14) & 0x7F),
                     static_cast<uint8_t>((payload >> 7) & 0x7F), static_cast<uint8_t>(payload & 0x7F)});
  b.resize(b.size() + payload, 0);
  return b;
}

Bytes Frame(uint8_t b1, uint8_t b2, uint8_t b3, size_t n) {
  Bytes b = {0xFF, b1, b2, b3};
  b.resize(n, 0);
  return b;
}

Bytes VbrFrame(const char* tag, uint8_t b1, uint8_t b2, uint32_t frames, uint32_t bytes) {
  Bytes b = Frame(b1, b2, 0x64, 36);
  Text(b, tag);
  if (tag[0] == 'X') {
    Be32(b, 0x0F);
    Be32(b, frames);
    Be32(b, bytes);
  } else {
    b.insert(b.end(), {0x00, 0x01, 0x0F, 0xA0, 0x00, 0x4B});
    Be32(b, bytes);
    Be32(b, frames);
  }
  b.resize(418, 0);
  return b;
}

Bytes Chunk(const char* id, const Bytes& payload) {
  Bytes b;
  Text(b, id);
  Le32(b, static_cast<uint32_t>(payload.size()));
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

Bytes Riff(const char* form, std::initializer_list<Bytes> chunks) {
  Bytes body;
  Text(body, form);
  for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
  Bytes b;
  Text(b, "RIFF");
  Le32(b, static_cast<uint32_t>(body.size()));
  return Cat({b, body});
}

Bytes Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, const Bytes& extra = {}) {
  Bytes b;
  Le16(b, tag);
  Le16(b, channels);
  Le32(b, rate);
  Le32(b, rate * channels * bits / 8);
  Le16(b, static_cast<uint16_t>(channels * bits / 8));
  Le16(b, bits);
  b.insert(b.end(), extra.begin(), extra.end());
  return b;
}

// The extensible format's tail: cbSize 22, valid bits, channel mask and the sub-format GUID
// {0000000X-0000-0010-8000-00AA00389B71} (1 for PCM, 3 for float).
Bytes Extensible(uint16_t valid_bits, uint32_t channel_mask, uint16_t subformat) {
  Bytes b;
  Le16(b, 22);
  Le16(b, valid_bits);
  Le32(b, channel_mask);
  Le32(b, subformat);
  Le16(b, 0x0000);
  Le16(b, 0x0010);
  b.insert(b.end(), {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
  return b;
}

// A data chunk whose size field claims `claimed` bytes while only `payload` follow.
Bytes LongData(uint32_t claimed, const Bytes& payload) {
  Bytes b;
  Text(b, "data");
  Le32(b, claimed);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

bool Write(const std::string& dir, const std::string& name, const Bytes& content) {
  mkdir(dir.c_str(), 0755);
  const std::string path = dir + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_ROOT\n", argv[0]);
    return 2;
  }
  const std::string root = argv[1];
  mkdir(root.c_str(), 0755);
  const Bytes frame = Frame(0xFB, 0x90, 0x64, 418);
  const Bytes mp3Files[] = {
      Cat({frame, frame}),
      Cat({Id3(200), frame, frame}),
      Cat({Id3(100), Id3(50, 4), Bytes(20, 0x55), frame}),
      Cat({Id3(300), VbrFrame("Xing", 0xFB, 0x90, 1000, 418000), frame}),
      Cat({VbrFrame("VBRI", 0xF3, 0x80, 1000, 208000), Frame(0xF3, 0x80, 0x44, 208)}),
      Riff("RMP3", {Chunk("data", Cat({frame, frame}))}),
      Riff("WAVE", {Chunk("fmt ", Fmt(0x55, 2, 44100, 0, {0, 0})), Chunk("data", Cat({frame, frame}))}),
  };
  const Bytes waveFiles[] = {
      Riff("WAVE", {Chunk("fmt ", Fmt(1, 2, 44100, 16)), Chunk("data", Bytes(64, 0))}),
      Riff("WAVE", {Chunk("LIST", Bytes(26, 'a')), Chunk("fmt ", Fmt(1, 1, 22050, 8, {0, 0})),
                    Chunk("fact", {0x10, 0, 0, 0}), Chunk("data", Bytes(32, 0x80))}),
      Riff("WAVE", {Chunk("fmt ", Fmt(0xFFFE, 2, 96000, 24, Cat({{22, 0, 24, 0, 3, 0, 0, 0}, Bytes(16, 0xAB)}))),
                    Chunk("data", Bytes(48, 0))}),
      // Each PCM width and both float widths, plain.
      Riff("WAVE", {Chunk("fmt ", Fmt(1, 1, 8000, 8)), Chunk("data", Bytes(40, 0x80))}),
      Riff("WAVE", {Chunk("fmt ", Fmt(1, 2, 48000, 24)), Chunk("data", Bytes(60, 0))}),
      Riff("WAVE", {Chunk("fmt ", Fmt(1, 2, 44100, 32)), Chunk("data", Bytes(64, 0))}),
      Riff("WAVE",
           {Chunk("fmt ", Fmt(3, 2, 44100, 32, {0, 0})), Chunk("fact", {0x08, 0, 0, 0}), Chunk("data", Bytes(64, 0))}),
      Riff("WAVE", {Chunk("fmt ", Fmt(3, 1, 96000, 64, {0, 0})), Chunk("data", Bytes(64, 0))}),
      // Extensible PCM (20 valid bits in 24) and extensible float, 5.1 and stereo.
      Riff("WAVE", {Chunk("fmt ", Fmt(0xFFFE, 6, 48000, 24, Extensible(20, 0x3F, 1))), Chunk("data", Bytes(72, 0))}),
      Riff("WAVE", {Chunk("fmt ", Fmt(0xFFFE, 2, 44100, 32, Extensible(32, 0x3, 3))), Chunk("fact", {4, 0, 0, 0}),
                    Chunk("data", Bytes(32, 0))}),
      // Odd-sized chunks with their pad byte: an info list before the format, an 8-bit data chunk.
      Riff("WAVE", {Chunk("LIST", {'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 3, 0, 0, 0, 'a', 'b', 'c'}), Bytes(1, 0),
                    Chunk("fmt ", Fmt(1, 1, 11025, 8)), Chunk("data", Bytes(33, 0x80))}),
      Riff("WAVE", {Chunk("junk", Bytes(7, 'j')), Bytes(1, 0), Chunk("fmt ", Fmt(1, 2, 44100, 16)),
                    Chunk("data", Bytes(64, 0))}),
      // A data chunk that claims far more than the file holds, cut mid-frame.
      Riff("WAVE", {Chunk("fmt ", Fmt(1, 2, 44100, 16)), LongData(0x7FFFFFFF, Bytes(61, 0x11))}),
      // A format chunk with a cbSize beyond it, and a second format chunk after a first.
      Riff("WAVE", {Chunk("fmt ", Fmt(1, 2, 22050, 16, {0x40, 0})), Chunk("data", Bytes(16, 0))}),
      Riff("WAVE",
           {Chunk("fmt ", Fmt(1, 1, 8000, 8)), Chunk("fmt ", Fmt(1, 2, 16000, 16)), Chunk("data", Bytes(32, 0))}),
  };
  bool ok = true;
  int n = 0;
  for (const Bytes& f : mp3Files) {
    const std::string name = "seed_" + std::to_string(n++);
    ok &= Write(root + "/fuzz_mp3_file_probe", name, f);
    ok &= Write(root + "/fuzz_vbr_header_info", name, f);
    ok &= Write(root + "/fuzz_mpeg_audio_header", name, Bytes(f.begin(), f.begin() + 4));
  }
  // The analysis reader and the engine's WAVE parser read the same files.
  for (const Bytes& f : waveFiles) {
    const std::string name = "seed_" + std::to_string(n++);
    ok &= Write(root + "/fuzz_wave_header_reader", name, f);
    ok &= Write(root + "/fuzz_wave_parser", name, f);
  }
  if (!ok) {
    std::fprintf(stderr, "seed_writer_analysis: cannot write under %s\n", root.c_str());
    return 1;
  }
  return 0;
}
