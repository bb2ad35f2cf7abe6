#include "analysis/vbr_header_info.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "analysis_fixtures.h"

using namespace analysis_test;

namespace {

struct VbrResult {
  BYTE found;
  LONG kind;
  LONG bitRate;
  LONG durationSec;
};

VbrResult ReadBytes(const Bytes& content, BOOL tagPresent = FALSE, ULONG tagSize = 0) {
  TempFile file(content);
  VbrHeaderInfo info;
  info.Read(file.widePath().c_str(), tagPresent, tagSize);
  return {info.m_bHeaderFound, info.m_lHeaderKind, info.m_lBitRate, info.m_lDurationSec};
}

struct HeaderCase {
  const char* name;
  Bytes content;
  VbrResult expected;
};

class VbrHeaderInfoRead : public testing::TestWithParam<HeaderCase> {};

TEST_P(VbrHeaderInfoRead, DerivesBitRateAndDuration) {
  const HeaderCase& c = GetParam();
  const VbrResult r = ReadBytes(c.content);
  EXPECT_EQ(r.found, c.expected.found);
  EXPECT_EQ(r.kind, c.expected.kind);
  EXPECT_EQ(r.bitRate, c.expected.bitRate);
  EXPECT_EQ(r.durationSec, c.expected.durationSec);
}

// MPEG-1 Layer III, 128 kbit/s, 44100 Hz, joint stereo.
constexpr BYTE kB1 = 0xFB, kB2 = 0x90, kB3 = 0x64;

Bytes WithAudio(const Bytes& first) {
  return Concat({first, Frame(kB1, kB2, kB3, 418), Frame(kB1, kB2, kB3, 418)});
}

INSTANTIATE_TEST_SUITE_P(
    Headers, VbrHeaderInfoRead,
    testing::Values(
        // 44100 x 418 / 144 = 128,012; 418,000 x 8 / 128,012 = 26.
        HeaderCase{"XingMpeg1", WithAudio(XingFrame(kB1, kB2, kB3, 1000, 418000)), {1, VBRHDR_XING, 128012, 26}},
        HeaderCase{"VbriMpeg1", WithAudio(VbriFrame(kB1, kB2, kB3, 1000, 418000)), {1, VBRHDR_VBRI, 128012, 26}},
        HeaderCase{"XingAfterLeadingJunk",
                   Concat({Filler(1000), XingFrame(kB1, kB2, kB3, 1000, 418000)}),
                   {1, VBRHDR_XING, 128012, 26}},
        HeaderCase{"XingZeroFrames", WithAudio(XingFrame(kB1, kB2, kB3, 0, 418000)), {1, VBRHDR_XING, 0, 0}},
        HeaderCase{"VbriZeroFrames", WithAudio(VbriFrame(kB1, kB2, kB3, 0, 418000)), {1, VBRHDR_VBRI, 0, 0}},
        HeaderCase{"MoreFramesThanBytes", WithAudio(XingFrame(kB1, kB2, kB3, 5000, 418)), {1, VBRHDR_XING, 0, 0}},
        // Rate index 3 counts as 99,999 Hz: 99,999 x 418 / 144.
        HeaderCase{"RateIndex3", WithAudio(XingFrame(kB1, 0x9C, kB3, 1000, 418000)), {1, VBRHDR_XING, 290274, 11}},
        // ...and as 49,999 Hz when the ID bit is 0 (here MPEG-2 Layer II, 1,152 samples a frame).
        HeaderCase{
            "RateIndex3IdBitClear", WithAudio(XingFrame(0xF5, 0x9C, kB3, 1000, 418000)), {1, VBRHDR_XING, 145135, 23}},
        // In a single-channel MPEG-1 frame a Xing header stands at offset 21, where it is not looked for.
        HeaderCase{"XingInMonoFrameAtOffset21",
                   [] {
                     Bytes f = Frame(kB1, kB2, 0xC4, 418);
                     const char tag[] = "Xing";
                     std::copy(tag, tag + 4, f.begin() + 21);
                     return WithAudio(f);
                   }(),
                   {0, 0, 0, 0}},
        HeaderCase{"NoHeader", WithAudio(Frame(kB1, kB2, kB3, 418)), {0, 0, 0, 0}},
        HeaderCase{"InfoTagIsNotAVbrHeader",
                   [] {
                     Bytes f = XingFrame(kB1, kB2, kB3, 1000, 418000);
                     const char tag[] = "Info";
                     std::copy(tag, tag + 4, f.begin() + 36);
                     return WithAudio(f);
                   }(),
                   {0, 0, 0, 0}},
        HeaderCase{"NoSync", Filler(5000), {0, 0, 0, 0}}, HeaderCase{"Empty", {}, {0, 0, 0, 0}},
        HeaderCase{"OneByte", {0xFF}, {0, 0, 0, 0}},
        // Counts far beyond 256 MiB: byte count x 8 no longer fits 32 bits, the duration still comes
        // out right (752,566 frames of 418 bytes at 128,012 bit/s).
        HeaderCase{
            "LargeFile", WithAudio(XingFrame(kB1, kB2, kB3, 752566, 314572588)), {1, VBRHDR_XING, 128012, 19658}},
        // The largest byte count that is positive as a signed 32-bit number, at a real frame size.
        HeaderCase{"LargestSignedByteCount",
                   WithAudio(XingFrame(kB1, kB2, kB3, 5137520, 0x7FFFFFFF)),
                   {1, VBRHDR_XING, 128012, 134205}}),
    [](const testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

// Counts are signed 32-bit numbers to the player: 0xFFFFFFFF (what a writer leaves when it does not
// know) and anything with the top bit set are negative, and counts whose bit rate leaves 32 bits are
// not those of a stream. All give bit rate 0 and no duration, so the graph's duration is kept; the
// header itself is still reported found.
Bytes XingCounts(BYTE b1, uint32_t frames, uint32_t bytes) {
  return WithAudio(XingFrame(b1, kB2, kB3, frames, bytes));
}
Bytes VbriCounts(BYTE b1, uint32_t frames, uint32_t bytes) {
  return WithAudio(VbriFrame(b1, kB2, kB3, frames, bytes));
}

INSTANTIATE_TEST_SUITE_P(
    CountsOutOfSignedRange, VbrHeaderInfoRead,
    testing::Values(
        // 38 frames make a second; an unknown byte count once read as 16 s, at 2,147,483,647 bit/s.
        HeaderCase{"XingBytesAllOnes", XingCounts(kB1, 38, 0xFFFFFFFF), {1, VBRHDR_XING, 0, 0}},
        HeaderCase{"VbriBytesAllOnes", VbriCounts(kB1, 38, 0xFFFFFFFF), {1, VBRHDR_VBRI, 0, 0}},
        HeaderCase{"XingFramesAllOnes", XingCounts(kB1, 0xFFFFFFFF, 15884), {1, VBRHDR_XING, 0, 0}},
        HeaderCase{"VbriFramesAllOnes", VbriCounts(kB1, 0xFFFFFFFF, 15884), {1, VBRHDR_VBRI, 0, 0}},
        // Once 306 bit/s and 3.5 years.
        HeaderCase{"XingBothAllOnes", XingCounts(kB1, 0xFFFFFFFF, 0xFFFFFFFF), {1, VBRHDR_XING, 0, 0}},
        HeaderCase{"VbriBothAllOnes", VbriCounts(kB1, 0xFFFFFFFF, 0xFFFFFFFF), {1, VBRHDR_VBRI, 0, 0}},
        HeaderCase{"XingBytesTopBitOnly", XingCounts(kB1, 1000, 0x80000000), {1, VBRHDR_XING, 0, 0}},
        HeaderCase{"VbriFramesTopBitOnly", VbriCounts(kB1, 0x80000000, 418000), {1, VBRHDR_VBRI, 0, 0}},
        // Positive counts whose rate x average frame leaves 32 bits: once clamped to 2,147,483,647.
        HeaderCase{"XingOneFrameOfAllBytes", XingCounts(kB1, 1, 0x7FFFFFFF), {1, VBRHDR_XING, 0, 0}},
        HeaderCase{"VbriOneFrameOfAllBytes", VbriCounts(kB1, 1, 0x7FFFFFFF), {1, VBRHDR_VBRI, 0, 0}},
        // The same on the rows with their own divisors: MPEG-2 Layer III and MPEG-1 Layer I.
        HeaderCase{"Mpeg2Layer3BytesAllOnes", XingCounts(0xF3, 38, 0xFFFFFFFF), {1, VBRHDR_XING, 0, 0}},
        HeaderCase{"Layer1BytesAllOnes", VbriCounts(0xFF, 38, 0xFFFFFFFF), {1, VBRHDR_VBRI, 0, 0}}),
    [](const testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

// Builds a stream of `frames` audio frames of `frameBytes` bytes behind a VBRI header frame, as an
// encoder writes it, and returns the duration the frames really last.
struct LowRateStream {
  Bytes content;
  double seconds;
};

LowRateStream VbriStream(BYTE b1, BYTE b2, BYTE b3, uint32_t frames, size_t frameBytes, int samplesPerFrame, int rate) {
  const uint32_t bytes = static_cast<uint32_t>(frames * frameBytes);
  Bytes content = VbriFrame(b1, b2, b3, frames, bytes, frameBytes);
  for (uint32_t i = 1; i < frames; ++i) {
    const Bytes f = Frame(b1, b2, b3, frameBytes);
    content.insert(content.end(), f.begin(), f.end());
  }
  return {content, static_cast<double>(frames) * samplesPerFrame / rate};
}

// Layer III frames of MPEG-2 hold 576 samples, not 1,152: a VBRI header there must still give the
// stream's real length, as must the other sampling-frequency families.
TEST(VbrHeaderInfoDuration, MatchesTheRealLengthOfTheFrames) {
  struct Case {
    const char* name;
    LowRateStream stream;
    LONG nominalBitRate;
  };
  const Case cases[] = {
      // MPEG-2 Layer III, 64 kbit/s, 22050 Hz: 208-byte frames of 576 samples.
      {"Mpeg2Layer3_22050", VbriStream(0xF3, 0x80, 0x44, 1000, 208, 576, 22050), 64000},
      // MPEG-2 Layer III, 64 kbit/s, 24000 Hz: exactly 192-byte frames.
      {"Mpeg2Layer3_24000", VbriStream(0xF3, 0x84, 0x44, 1500, 192, 576, 24000), 64000},
      // MPEG 2.5 Layer III, 32 kbit/s, 11025 Hz: 208-byte frames of 576 samples.
      {"Mpeg25Layer3_11025", VbriStream(0xE3, 0x40, 0x44, 1000, 208, 576, 11025), 32000},
      // MPEG-1 Layer III, 128 kbit/s, 48000 Hz: exactly 384-byte frames of 1,152 samples.
      {"Mpeg1Layer3_48000", VbriStream(0xFB, 0x94, 0x44, 1000, 384, 1152, 48000), 128000},
      // MPEG-1 Layer I, 384 kbit/s, 48000 Hz: 384 samples in 384 bytes.
      {"Mpeg1Layer1_48000", VbriStream(0xFF, 0xC4, 0x44, 1000, 384, 384, 48000), 384000},
      // MPEG-2 Layer II, 64 kbit/s, 24000 Hz: 1,152 samples in 384 bytes.
      {"Mpeg2Layer2_24000", VbriStream(0xF5, 0x84, 0x44, 1000, 384, 1152, 24000), 64000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VbrResult r = ReadBytes(c.stream.content);
    ASSERT_EQ(r.found, 1);
    EXPECT_EQ(r.kind, VBRHDR_VBRI);
    EXPECT_EQ(r.durationSec, static_cast<LONG>(c.stream.seconds));
    EXPECT_NEAR(r.bitRate, c.nominalBitRate, c.nominalBitRate / 100);
  }
}

TEST(VbrHeaderInfoRead, StartsAtTheTagSizeOnlyWhenATagIsPresent) {
  // A decoy header in the first 300 bytes, the real one after them.
  const Bytes decoy = XingFrame(kB1, kB2, kB3, 10, 4180, 300);
  const Bytes content = WithAudio(Concat({decoy, XingFrame(kB1, kB2, kB3, 1000, 418000)}));
  EXPECT_EQ(ReadBytes(content, TRUE, 300).durationSec, 26);
  EXPECT_EQ(ReadBytes(content, FALSE, 300).durationSec, 0) << "10 frames last well under a second";
  EXPECT_EQ(ReadBytes(content, FALSE, 300).found, 1);
  // Fewer than two bytes after the start: no header.
  EXPECT_EQ(ReadBytes(content, TRUE, static_cast<ULONG>(content.size() - 1)).found, 0);
  EXPECT_EQ(ReadBytes(content, TRUE, static_cast<ULONG>(content.size() + 100)).found, 0);
}

TEST(VbrHeaderInfoRead, HeaderCutOffByTheEndOfTheBytesReadIsNotFound) {
  // Tag present but the counts would lie beyond the end of the file.
  Bytes atFileEnd = Concat({Filler(100), XingFrame(kB1, kB2, kB3, 1000, 418000, 52)});
  atFileEnd.resize(atFileEnd.size() - 1);
  EXPECT_EQ(ReadBytes(atFileEnd).found, 0);
  Bytes vbriAtFileEnd = Concat({Filler(100), VbriFrame(kB1, kB2, kB3, 1000, 418000, 54)});
  EXPECT_EQ(ReadBytes(vbriAtFileEnd).found, 1);
  vbriAtFileEnd.resize(vbriAtFileEnd.size() - 1);
  EXPECT_EQ(ReadBytes(vbriAtFileEnd).found, 0);
  // Sync 48 bytes before the end of the 64 KiB block, its counts in the file but beyond the block.
  const Bytes beyondBlock =
      Concat({Filler(65536 - 48), XingFrame(kB1, kB2, kB3, 1000, 418000), Frame(kB1, kB2, kB3, 418)});
  EXPECT_EQ(ReadBytes(beyondBlock).found, 0);
  const Bytes insideBlock =
      Concat({Filler(65536 - 52), XingFrame(kB1, kB2, kB3, 1000, 418000), Frame(kB1, kB2, kB3, 418)});
  EXPECT_EQ(ReadBytes(insideBlock).durationSec, 26);
}

TEST(VbrHeaderInfoRead, UnopenableFilesAndRereadsLeaveFieldsCleared) {
  VbrHeaderInfo info;
  TempFile good(WithAudio(XingFrame(kB1, kB2, kB3, 1000, 418000)));
  info.Read(good.widePath().c_str(), FALSE, 0);
  ASSERT_EQ(info.m_bHeaderFound, 1);

  info.ClearHeaderFound();
  EXPECT_EQ(info.m_bHeaderFound, 0);
  EXPECT_EQ(info.m_lHeaderKind, VBRHDR_XING);
  EXPECT_EQ(info.m_lDurationSec, 26);

  info.Read(good.widePath().c_str(), FALSE, 0);
  ASSERT_EQ(info.m_bHeaderFound, 1);
  info.Read(L"/nonexistent/dir/file.mp3", FALSE, 0);
  EXPECT_EQ(info.m_bHeaderFound, 0);
  EXPECT_EQ(info.m_lHeaderKind, 0);
  EXPECT_EQ(info.m_lBitRate, 0);
  EXPECT_EQ(info.m_lDurationSec, 0);

  info.Read(good.widePath().c_str(), FALSE, 0);
  const std::string dir = testing::TempDir();
  info.Read(std::wstring(dir.begin(), dir.end()).c_str(), FALSE, 0);
  EXPECT_EQ(info.m_bHeaderFound, 0);
  info.Read(nullptr, FALSE, 0);
  EXPECT_EQ(info.m_lDurationSec, 0);
}

}  // namespace

namespace {

TEST(VbrHeaderInfoRead, FileWithoutReadPermissionIsNotRead) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not restrict root";
  TempFile file(XingFrame(0xFB, 0x90, 0x64, 1000, 418000));
  ASSERT_EQ(chmod(file.path().c_str(), 0), 0);
  VbrHeaderInfo info;
  info.Read(file.widePath().c_str(), FALSE, 0);
  EXPECT_EQ(info.m_bHeaderFound, 0);
  EXPECT_EQ(info.m_lDurationSec, 0);
}

}  // namespace
