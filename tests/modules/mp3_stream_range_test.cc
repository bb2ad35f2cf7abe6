// The MP3 stream locator on byte images: leading tags of any size and number, RIFF wrappers,
// trailing tags, junk before the first frame, and the inputs it must refuse.
#include "mp3_stream_range.h"

#include <gtest/gtest.h>

#include <functional>

#include "mp3_fixture.h"
#include "orvik/platform/media/filters/declared_length.h"
#include "orvik/platform/media/status.h"

namespace orvik::modules {
namespace {

using Bytes = std::vector<uint8_t>;

// MPEG-1 layer III, 128 kbit/s, 44.1 kHz, no padding: 417 bytes per frame.
constexpr uint8_t kHeader[4] = {0xFF, 0xFB, 0x90, 0x64};
// 144 × 128000 / 44100 = 417.96, cut down to whole bytes as there is no padding.
constexpr size_t kFrame = 417;

// Only the headers carry meaning; the payload stays zero. Headers sit exactly one frame length
// apart, so each one is confirmed by its successor.
Bytes Frames(size_t n) {
  Bytes b(n * kFrame, 0);
  for (size_t i = 0; i < n; ++i) std::copy(kHeader, kHeader + 4, b.begin() + static_cast<long>(i * kFrame));
  return b;
}

Bytes Zeros(size_t n) {
  return Bytes(n, 0);
}

// `make` is a function so that the image is built when its test runs, not while the table is
// initialised at program start. `start` counts from the beginning of the file, past tags and
// wrapper alike.
struct RangeCase {
  const char* name;
  std::function<Bytes()> make;
  uint64_t start;
  int64_t end_from_size;  // end = size + this (0: the whole file)
  uint32_t tags;
};

void PrintTo(const RangeCase& c, std::ostream* os) {
  *os << c.name;
}

const RangeCase kRanges[] = {
    {"PlainFrames", [] { return Frames(10); }, 0, 0, 0},
    {"OneMebibyteTag",
     [] {
       return test::Concat({test::Id3v2Tag(1 << 20), Frames(10)});
     },
     1 << 20, 0, 1},
    {"ThreeTagsInARow",
     [] {
       // The size passed to the helper includes the tag's own header, so the audio starts at 100 +
       // 5000 + 2000 = 7100.
       return test::Concat({test::Id3v2Tag(100), test::Id3v2Tag(5000), test::Id3v2Tag(2000), Frames(10)});
     },
     7100, 0, 3},
    {"TagWithFooter",
     [] {
       // The size field of an ID3v2 tag does not count the footer. A locator that ignored the flag
       // would go on at 64 instead of 64 + 10 = 74.
       Bytes t = test::Id3v2Tag(64);
       t[3] = 4;
       t[5] = 0x10;  // footer present: ten more bytes
       return test::Concat({t, Zeros(10), Frames(5)});
     },
     74, 0, 1},
    {"PaddingAfterTheTag",
     [] {
       return test::Concat({test::Id3v2Tag(300), Zeros(37), Frames(6)});
     },
     337, 0, 1},
    // A sync pattern whose successor does not confirm it is passed over.
    {"FalseSyncBeforeTheFirstFrame",
     [] {
       // The lone header promises a successor 417 bytes on, but that offset falls in the zero
       // payload of the first real frame, which starts at 7 + 20 = 27.
       return test::Concat({Bytes{0xFF, 0xFB, 0x90, 0x64, 1, 2, 3}, Zeros(20), Frames(6)});
     },
     27, 0, 0},
    {"RiffWave",
     [] {
       // The audio starts at 46: 8 bytes of RIFF id and size, 4 of form type, 8 of format chunk
       // header, 18 of format, 8 of data chunk header.
       Bytes r = test::RiffWrap(Frames(8), "WAVE");
       return r;
     },
     8 + 4 + 8 + 18 + 8, 0, 0},
    {"RiffDataFollowedByAnotherChunk",
     [] {
       // The 12-byte LIST chunk is not audio, so the range has to end with the data chunk and not
       // with the file. The RIFF size is rewritten to take in the new chunk; it leaves out the
       // first 8 bytes and is stored little-endian.
       Bytes r = test::RiffWrap(Frames(8), "RMP3");
       Bytes list = {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N', 'F', 'O'};
       r.insert(r.end(), list.begin(), list.end());
       uint32_t riff = static_cast<uint32_t>(r.size() - 8);
       for (int i = 0; i < 4; ++i) r[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
       return r;
     },
     46, -12, 0},
    {"TagBeforeRiff",
     [] {
       return test::Concat({test::Id3v2Tag(500), test::RiffWrap(Frames(4), "RMP3")});
     },
     546, 0, 1},
    {"TrailingId3v1",
     [] {
       return test::Concat({Frames(5), test::Id3v1Tag()});
     },
     0, -128, 0},
    {"TrailingApeWithHeaderAndId3v1",
     [] {
       // An APE footer sits directly before the ID3v1 tag, so the locator has to take off the last
       // 128 bytes before it can find it.
       return test::Concat({Frames(5), test::ApeTag(true), test::Id3v1Tag()});
     },
     0, -static_cast<int64_t>(128 + test::ApeTag(true).size()), 0},
    {"TrailingApeFooterOnly",
     [] {
       return test::Concat({Frames(5), test::ApeTag(false)});
     },
     0, -static_cast<int64_t>(test::ApeTag(false).size()), 0},
};

class Mp3RangeTest : public ::testing::TestWithParam<RangeCase> {};

// The sum for the end is done in signed arithmetic because the offset may be negative. The bound
// is asserted before the byte at `start` is read, and that byte is checked on its own: it must
// begin a sync pattern whatever the table says.
TEST_P(Mp3RangeTest, FindsTheAudioBetweenTheTags) {
  const RangeCase& c = GetParam();
  Bytes file = c.make();
  MemoryByteSource src(file);
  Mp3StreamRange r;
  ASSERT_EQ(S_OK, LocateMp3Stream(src, &r));
  EXPECT_EQ(c.start, r.start);
  EXPECT_EQ(static_cast<uint64_t>(static_cast<int64_t>(file.size()) + c.end_from_size), r.end);
  EXPECT_EQ(c.tags, r.leading_tags);
  ASSERT_LT(r.start + 4, file.size());
  EXPECT_EQ(0xFF, file[r.start]);
}

INSTANTIATE_TEST_SUITE_P(Table, Mp3RangeTest, ::testing::ValuesIn(kRanges),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Mp3RangeTest, RefusesFilesWithoutAudio) {
  struct Bad {
    const char* name;
    Bytes bytes;
  };
  Bytes huge_tag = test::Id3v2Tag(64);
  // Each of these bytes carries seven bits of the tag size, so 7F four times is the largest value
  // the field can hold, far past the end of this small file.
  huge_tag[6] = huge_tag[7] = huge_tag[8] = huge_tag[9] = 0x7F;  // 256 MiB claimed
  Bytes riff_without_data = test::RiffWrap(Frames(2), "WAVE");
  // Offset 12 + 8 + 18 = 38 holds the id of the data chunk. With it renamed, a walk over the
  // chunks finds no audio although the frames are still there.
  std::copy_n("junk", 4, riff_without_data.begin() + 12 + 8 + 18);
  Bytes reserved_emphasis = Frames(5);
  // The lowest two bits of the fourth header byte are the emphasis, so 0x64 becomes 0x66. All five
  // headers are changed, or the locator could settle on a later frame.
  for (size_t i = 0; i < 5; ++i) reserved_emphasis[i * kFrame + 3] = 0x66;  // emphasis 2 is reserved
  const Bad bad[] = {
      {"Empty", {}},
      {"OnlyZeros", Zeros(70000)},
      {"TagOnly", test::Id3v2Tag(200)},
      {"TagClaimsPastTheEnd", test::Concat({huge_tag, Frames(3)})},
      {"RiffWithoutData", riff_without_data},
      {"ReservedHeadersOnly", Bytes(5000, 0xFF)},
      {"ReservedEmphasisOnly", reserved_emphasis},
  };
  for (const Bad& b : bad) {
    MemoryByteSource src(b.bytes);
    Mp3StreamRange r;
    EXPECT_EQ(VFW_E_INVALID_FILE_FORMAT, LocateMp3Stream(src, &r)) << b.name;
  }
}

// The source claims 100000 bytes, so it does not pass for an empty file, and then fails each read.
// The caller must get the read fault and not the "invalid format" answer, which would blame the
// file's contents.
TEST(Mp3RangeTest, ReadFailuresArePassedOn) {
  class Failing final : public ByteSource {
   public:
    int64_t Size() override { return 100000; }
    int64_t ReadAt(int64_t, std::span<uint8_t>) override { return -1; }
  } failing;
  Mp3StreamRange r;
  EXPECT_EQ(media::filters::kStreamReadFault, LocateMp3Stream(failing, &r));
}

TEST(Mp3RangeTest, FrameLengthsFollowTheHeaderFields) {
  struct Case {
    uint8_t b1, b2;
    uint32_t length;
  };
  const Case cases[] = {
      {0xFB, 0x90, 417},   // MPEG-1 layer III 128 kbit/s 44.1 kHz
      {0xFB, 0x92, 418},   // the same, padded
      {0xFB, 0xE0, 1044},  // 320 kbit/s
      {0xF3, 0x90, 261},   // MPEG-2 layer III 80 kbit/s 22.05 kHz: 72 × 80000 / 22050
      {0xFD, 0x90, 522},   // MPEG-1 layer II 160 kbit/s: 144 × 160000 / 44100
      {0xFF, 0x90, 312},   // MPEG-1 layer I 288 kbit/s: (12 × 288000 / 44100) × 4
      {0xFB, 0xF0, 0},     // bit rate index 15
      {0xFB, 0x00, 0},     // free format
      {0xFB, 0x9C, 0},     // sample rate index 3
      {0xEB, 0x90, 0},     // reserved version
      {0xF9, 0x90, 0},     // reserved layer
  };
  for (const Case& c : cases) {
    uint8_t h[4] = {0xFF, c.b1, c.b2, 0x64};
    EXPECT_EQ(c.length, MpegFrameLength(h)) << std::hex << int(c.b1) << " " << int(c.b2);
  }
}

}  // namespace
}  // namespace orvik::modules
