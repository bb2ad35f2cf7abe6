// The MPEG audio frame parser and stream walk against encoded fixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "orvik/platform/media/filters/mpeg_audio_frame.h"
#include "orvik/test/encoded_fixtures.h"

namespace orvik::media::filters {
namespace {

using test::MakeMp3;
using test::Mp3Recipe;
using test::VbrHeader;

// The sample count is rate times seconds, truncated: 44100 at 0.5 s gives 22050. VBR callers pass
// 0 for `kbps` and set `vbr` on the result themselves, as this helper leaves that field alone.
Mp3Recipe Recipe(int rate, int kbps, int channels = 2, double seconds = 1.0) {
  Mp3Recipe s;
  s.tone.sample_rate = rate;
  s.tone.channels = channels;
  s.tone.frames = static_cast<int64_t>(rate * seconds);
  s.bitrate_kbps = kbps;
  return s;
}

// The source lives only for this one call, which is enough for a whole walk. Tests that feed a
// source in pieces or walk on from an earlier result build their own source.
MpegScanResult Scan(const std::vector<uint8_t>& bytes, MpegStreamIndex* index) {
  MemoryByteSource source(bytes);
  return ScanMpegStream(source, index);
}

struct HeaderCase {
  uint8_t b[4];
  MpegVersion version;
  int layer, kbps, rate, channels, frame_bytes, spf;
};

TEST(MpegFrameHeader, DecodesFieldsAndRejectsReservedValues) {
  const HeaderCase cases[] = {
      {{0xFF, 0xFB, 0x90, 0x00}, MpegVersion::kMpeg1, 3, 128, 44100, 2, 417, 1152},
      {{0xFF, 0xFB, 0x92, 0xC0}, MpegVersion::kMpeg1, 3, 128, 44100, 1, 418, 1152},
      {{0xFF, 0xFB, 0xE4, 0x40}, MpegVersion::kMpeg1, 3, 320, 48000, 2, 960, 1152},
      {{0xFF, 0xF3, 0x80, 0x00}, MpegVersion::kMpeg2, 3, 64, 22050, 2, 208, 576},
      {{0xFF, 0xE3, 0x48, 0xC0}, MpegVersion::kMpeg25, 3, 32, 8000, 1, 288, 576},
      {{0xFF, 0xFD, 0xA0, 0x00}, MpegVersion::kMpeg1, 2, 192, 44100, 2, 626, 1152},
      {{0xFF, 0xFF, 0x90, 0x00}, MpegVersion::kMpeg1, 1, 288, 44100, 2, 312, 384},
  };
  const uint8_t invalid[][4] = {
      {0xFF, 0xFB, 0x00, 0x00},  // free format
      {0xFF, 0xFB, 0xF0, 0x00},  // bit-rate index 15
      {0xFF, 0xFB, 0x9C, 0x00},  // rate index 3
      {0xFF, 0xEB, 0x90, 0x00},  // reserved version
      {0xFF, 0xF9, 0x90, 0x00},  // reserved layer
      {0xFF, 0xFB, 0x90, 0x02},  // reserved emphasis
      {0xFE, 0xFB, 0x90, 0x00},  // no sync
  };
  // `b` is a reference to a four-byte array, so its length reaches the parser with it; a plain
  // `auto` would decay to a pointer and lose the length.
  for (const auto& b : invalid) {
    MpegFrameHeader h;
    EXPECT_FALSE(ParseMpegFrameHeader(b, &h)) << std::hex << int(b[0]) << " " << int(b[1]) << " " << int(b[2]);
  }
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.b[0]) << " " << int(c.b[1]) << " " << int(c.b[2]) << " "
                                    << int(c.b[3]));
    MpegFrameHeader h;
    ASSERT_TRUE(ParseMpegFrameHeader(c.b, &h));
    EXPECT_EQ(h.version, c.version);
    EXPECT_EQ(h.layer, c.layer);
    EXPECT_EQ(h.bitrate_kbps, c.kbps);
    EXPECT_EQ(h.sample_rate, c.rate);
    EXPECT_EQ(h.channels, c.channels);
    EXPECT_EQ(h.frame_bytes, c.frame_bytes);
    EXPECT_EQ(h.samples_per_frame, c.spf);
  }
  MpegFrameHeader h;
  // The first three bytes of a header accepted above: only the missing fourth byte can be the
  // reason for the rejection.
  const uint8_t short_input[3] = {0xFF, 0xFB, 0x90};
  EXPECT_FALSE(ParseMpegFrameHeader(short_input, &h));
}

TEST(MpegStreamScan, CountsEveryFrameOfCbrVbrAndLowRateStreams) {
  struct Case {
    const char* name;
    Mp3Recipe recipe;
  };
  std::vector<Case> cases = {{"cbr128", Recipe(44100, 128)}, {"cbr224", Recipe(44100, 224)},
                             {"cbr256", Recipe(48000, 256)}, {"cbr320", Recipe(44100, 320)},
                             {"mpeg2", Recipe(22050, 64)},   {"mpeg25", Recipe(8000, 32, 1)},
                             {"vbr", Recipe(44100, 0)}};
  // Changes the last entry, so "vbr" has to stay at the end of the list. Its recipe was built with
  // a bit rate of 0 because no single rate applies.
  cases.back().recipe.vbr = true;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fx = MakeMp3(c.recipe);
    MpegStreamIndex index;
    ASSERT_EQ(Scan(fx.bytes, &index), MpegScanResult::kOk);
    EXPECT_EQ(index.FrameCount(), fx.audio_frames);
    EXPECT_EQ(index.first.sample_rate, c.recipe.tone.sample_rate);
    EXPECT_EQ(index.first.samples_per_frame, fx.samples_per_frame);
    // With no VBR header there is no encoder delay or padding to trim, so the playable length is
    // whole frames: 10 frames of 1152 samples would give 11520.
    EXPECT_EQ(index.vbr.kind, MpegVbrInfo::kNone);
    EXPECT_FALSE(index.Gapless());
    EXPECT_EQ(index.PlayableSamples(), fx.audio_frames * fx.samples_per_frame);
    EXPECT_EQ(index.resyncs, 0);
  }
}

// Xing and Info frames share one layout and differ in their tag word, so the same `kXing` recipe
// must be read as Info for a constant bit rate and as Xing for a variable one.
TEST(MpegStreamScan, ReadsXingLameAndVbriHeaderFrames) {
  for (bool vbr : {false, true}) {
    Mp3Recipe s = Recipe(44100, 128);
    s.vbr = vbr;
    s.header = VbrHeader::kXing;
    auto fx = MakeMp3(s);
    MpegStreamIndex index;
    ASSERT_EQ(Scan(fx.bytes, &index), MpegScanResult::kOk);
    EXPECT_EQ(index.vbr.kind, vbr ? MpegVbrInfo::kXing : MpegVbrInfo::kInfo);
    EXPECT_EQ(index.header_frame_offset, 0);
    // Two separate counts have to agree with the fixture: the one the header states and the one
    // the walk finds.
    EXPECT_EQ(index.vbr.frames, fx.audio_frames);
    EXPECT_EQ(index.FrameCount(), fx.audio_frames);
    EXPECT_EQ(index.vbr.encoder_delay, fx.encoder_delay);
    EXPECT_EQ(index.vbr.padding, fx.padding);
    // Here the delay and padding are known, so the length must equal the fixture's own sample
    // count, not frames times samples per frame as for a stream without a header.
    EXPECT_EQ(index.PlayableSamples(), fx.samples);
  }
  Mp3Recipe s = Recipe(22050, 64);
  s.header = VbrHeader::kVbri;
  auto fx = MakeMp3(s);
  MpegStreamIndex index;
  ASSERT_EQ(Scan(fx.bytes, &index), MpegScanResult::kOk);
  EXPECT_EQ(index.vbr.kind, MpegVbrInfo::kVbri);
  EXPECT_EQ(index.vbr.frames, fx.audio_frames);
  EXPECT_EQ(index.FrameCount(), fx.audio_frames);
  // A VBRI header supplies a frame count, but the stream is still not treated as gapless.
  EXPECT_FALSE(index.Gapless());
}

TEST(MpegStreamScan, SkipsLeadingTagsUpToTheLimit) {
  struct Case {
    std::vector<size_t> tags;
    bool fixed;
    MpegScanResult result;
  };
  // The limit is inclusive and applies to the tags together: exactly `kMaxSkippedTagBytes` passes
  // and one byte more fails. Two tags of 40000 bytes fail as well, although each alone would be
  // within it.
  const Case cases[] = {
      {{10}, false, MpegScanResult::kOk},
      {{1999}, false, MpegScanResult::kOk},
      {{2000, 300, 4096}, false, MpegScanResult::kOk},
      {{}, true, MpegScanResult::kOk},  // 65,535 bytes: within the limit
      {{static_cast<size_t>(kMaxSkippedTagBytes)}, false, MpegScanResult::kOk},
      {{static_cast<size_t>(kMaxSkippedTagBytes) + 1}, false, MpegScanResult::kTagTooLarge},
      {{40000, 40000}, false, MpegScanResult::kTagTooLarge},
  };
  for (const Case& c : cases) {
    Mp3Recipe s = Recipe(44100, 128, 2, 0.3);
    s.id3_sizes = c.tags;
    s.fixed_65535_tag = c.fixed;
    auto fx = MakeMp3(s);
    MpegStreamIndex index;
    ASSERT_EQ(Scan(fx.bytes, &index), c.result) << fx.first_frame_offset;
    // After a refused tag only the result is checked; the index has no frames to compare.
    if (c.result != MpegScanResult::kOk) continue;
    EXPECT_EQ(index.tag_bytes, static_cast<int64_t>(fx.first_frame_offset));
    ASSERT_FALSE(index.frames.empty());
    EXPECT_EQ(index.frames[0].offset, static_cast<int64_t>(fx.first_frame_offset));
    EXPECT_EQ(index.FrameCount(), fx.audio_frames);
  }
}

// Bytes that look like frame headers but are not followed by a frame of the same stream.
std::vector<uint8_t> Garbage(size_t n, unsigned seed) {
  // The standard fixes the output of `mt19937` for a given seed, so each run scans the same bytes
  // and a failure can be repeated.
  std::mt19937 rng(seed);
  std::vector<uint8_t> g(n);
  for (auto& b : g) b = static_cast<uint8_t>(rng());
  // Never a header right at the start: contiguous frames are taken without confirmation.
  for (size_t i = 5; i + 4 < n; i += 97) {
    // The planted header announces a frame of 417 bytes, so a confirming header would have to
    // stand 417 bytes on. Plants are 97 apart, and 417 is not a multiple of 97 (4 * 97 is 388, 5 *
    // 97 is 485), so one plant never confirms another. Keep that in mind when changing the step or
    // the header.
    g[i] = 0xFF;
    g[i + 1] = 0xFB;
    g[i + 2] = 0x90;
    g[i + 3] = 0x00;
  }
  return g;
}

TEST(MpegStreamScan, ResynchronisesAfterGarbageAndConfirmsEachSync) {
  auto fx = MakeMp3(Recipe(44100, 128, 2, 1.0));
  MpegStreamIndex clean;
  ASSERT_EQ(Scan(fx.bytes, &clean), MpegScanResult::kOk);
  // Garbage in front of the first frame, and between two frames in the middle.
  std::vector<uint8_t> bytes = Garbage(1500, 1);
  const size_t lead = bytes.size();
  // `mid.offset` counts from the start of `fx.bytes`, not of the assembled `bytes`, so it is used
  // only to cut the fixture in two at a frame boundary.
  const auto& mid = clean.frames[clean.frames.size() / 2];
  bytes.insert(bytes.end(), fx.bytes.begin(), fx.bytes.begin() + mid.offset);
  auto junk = Garbage(3000, 2);
  bytes.insert(bytes.end(), junk.begin(), junk.end());
  bytes.insert(bytes.end(), fx.bytes.begin() + mid.offset, fx.bytes.end());
  MpegStreamIndex index;
  ASSERT_EQ(Scan(bytes, &index), MpegScanResult::kOk);
  // A planted header taken for a frame would show up here as an extra frame, or below as a first
  // offset of less than 1500.
  EXPECT_EQ(index.FrameCount(), clean.FrameCount());
  EXPECT_EQ(index.frames[0].offset, static_cast<int64_t>(lead));
  // Only the gap in the middle counts as a resync; searching through the garbage before the first
  // frame does not.
  EXPECT_EQ(index.resyncs, 1);
}

// Answers at most `piece` bytes per read, as a slow source may.
class PieceSource final : public ByteSource {
 public:
  PieceSource(const std::vector<uint8_t>& b, size_t piece) : inner_(b), piece_(piece) {}
  int64_t Size() override { return inner_.Size(); }
  int64_t ReadAt(int64_t offset, std::span<uint8_t> out) override {
    // Shortens the request, not the stream: a reader gets fewer bytes than it asked for while more
    // remain, so a short answer must not be taken for the end. The `min` keeps `first` within the
    // span.
    return inner_.ReadAt(offset, out.first(std::min(out.size(), piece_)));
  }

 private:
  MemoryByteSource inner_;
  size_t piece_;
};

TEST(MpegStreamScan, SameResultWhenTheSourceAnswersInOddPieces) {
  Mp3Recipe s = Recipe(44100, 128);
  s.id3_sizes = {777};
  s.header = VbrHeader::kXing;
  auto fx = MakeMp3(s);
  // A piece of 1 splits every four-byte header, 7 splits headers and tags at shifting places, 417
  // is the length of an unpadded frame of this stream, and 4093 spans several frames without
  // matching their boundaries.
  for (size_t piece : {1u, 7u, 417u, 4093u}) {
    PieceSource source(fx.bytes, piece);
    MpegStreamIndex index;
    ASSERT_EQ(ScanMpegStream(source, &index), MpegScanResult::kOk) << piece;
    EXPECT_EQ(index.FrameCount(), fx.audio_frames) << piece;
    EXPECT_TRUE(index.Gapless());
  }
}

TEST(MpegStreamScan, DamagedStreamsEndCleanly) {
  auto fx = MakeMp3(Recipe(44100, 128, 2, 0.5));
  // One index serves all the scans below. After `kNoSync` only the result is checked, not what the
  // index holds.
  MpegStreamIndex index;
  // Cut inside the last frame: that frame is dropped.
  std::vector<uint8_t> cut(fx.bytes.begin(), fx.bytes.end() - 100);
  ASSERT_EQ(Scan(cut, &index), MpegScanResult::kOk);
  EXPECT_EQ(index.FrameCount(), fx.audio_frames - 1);
  // Nothing that is MPEG audio.
  EXPECT_EQ(Scan(std::vector<uint8_t>(100000, 0), &index), MpegScanResult::kNoSync);
  // Empty input gives the same result as input without any audio, not an error of its own.
  EXPECT_EQ(Scan({}, &index), MpegScanResult::kNoSync);
  EXPECT_EQ(Scan(Garbage(20000, 3), &index), MpegScanResult::kNoSync);
  // A tag that claims more than the file holds, then nothing.
  auto tag = test::Id3v2Tag(5000);
  tag.resize(100);
  EXPECT_EQ(Scan(tag, &index), MpegScanResult::kNoSync);
  // A lone header with nothing after it.
  std::vector<uint8_t> lone = {0xFF, 0xFB, 0x90, 0x00};
  // The header is valid by itself but announces 417 bytes where only 4 exist, so it does not count
  // as a frame.
  EXPECT_EQ(Scan(lone, &index), MpegScanResult::kNoSync);
}

TEST(MpegVbrHeader, NeverReadsPastTheFrame) {
  Mp3Recipe s = Recipe(44100, 128);
  s.header = VbrHeader::kXing;
  auto fx = MakeMp3(s);
  MpegFrameHeader h;
  ASSERT_TRUE(ParseMpegFrameHeader(fx.bytes, &h));
  // Every prefix of the header frame: the fields it holds are read, the others stay unknown.
  for (size_t n = 0; n <= static_cast<size_t>(h.frame_bytes); n += 13) {
    // A copy rather than a view of the file: reading beyond `n` leaves the vector instead of
    // quietly finding the real bytes that follow.
    std::vector<uint8_t> prefix(fx.bytes.begin(), fx.bytes.begin() + n);
    MpegVbrInfo info = ParseMpegVbrHeader(prefix, h);
    // A negative delay means unknown, which is a correct answer for a short prefix. A value built
    // from half-present bytes is not.
    if (info.encoder_delay >= 0) {
      EXPECT_EQ(info.encoder_delay, fx.encoder_delay);
    }
  }
}

}  // namespace
}  // namespace orvik::media::filters

namespace orvik::media::filters {
namespace {

// A Xing header is a hint, not a promise: a file of a few frames that claims four billion of them
// must not make the walk reserve room for them.
TEST(MpegStreamScan, AHugeXingFrameCountReservesOnlyWhatTheStreamCanHold) {
  const uint8_t header[4] = {0xFF, 0xFB, 0x90, 0x00};  // MPEG-1 layer III, 128 kbit/s, 44.1 kHz, 417 bytes
  std::vector<uint8_t> bytes;
  for (int frame = 0; frame < 3; ++frame) {
    std::vector<uint8_t> f(417, 0);
    std::copy(header, header + 4, f.begin());
    if (frame == 0) {
      // After the tag word come big-endian flags, where 1 says that a frame count follows, and
      // then the count itself, 4,294,967,295.
      const uint8_t xing[12] = {'X', 'i', 'n', 'g', 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF};
      // The tag follows the 4 header bytes and the 32 bytes of side information of an MPEG-1
      // stereo frame, hence 36.
      std::copy(xing, xing + 12, f.begin() + 36);
    }
    bytes.insert(bytes.end(), f.begin(), f.end());
  }
  MpegStreamIndex index;
  ASSERT_EQ(Scan(bytes, &index), MpegScanResult::kOk);
  EXPECT_EQ(index.vbr.kind, MpegVbrInfo::kXing);
  // Checks the capacity because a reservation does not show in the size. Three frames of 417 bytes
  // make 1251, so room for at most 1251 / 24 + 1 = 53 entries is accepted.
  EXPECT_LE(index.frames.capacity(), bytes.size() / 24 + 1);
}

}  // namespace
}  // namespace orvik::media::filters

namespace orvik::media::filters {
namespace {

// An APEv2 tag with a header and one item, as taggers append it (before an ID3v1 block).
std::vector<uint8_t> ApeTag() {
  const std::string key = "Title";
  const std::string value = "tone";
  std::vector<uint8_t> item;
  // APE tags store numbers with the low byte first: 2000 is 0x7D0 and becomes D0 07 00 00.
  auto le32 = [](std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
  };
  // An item is the value's length, its flags, the key ended by a zero byte, and the value with no
  // terminator: 4 + 4 + 5 + 1 + 4 = 18 bytes here.
  le32(item, static_cast<uint32_t>(value.size()));
  le32(item, 0);
  item.insert(item.end(), key.begin(), key.end());
  item.push_back(0);
  item.insert(item.end(), value.begin(), value.end());
  // Header and footer are the same 32-byte block (8 + 4 * 4 + 8) apart from one flag bit.
  auto block = [&](bool header) {
    std::vector<uint8_t> b = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
    le32(b, 2000);
    // The stored size leaves out the header: 18 + 32 = 50, while the whole tag takes 82 bytes. A
    // reader that starts from the footer must add the header's 32 to find where the audio ends.
    le32(b, static_cast<uint32_t>(item.size() + 32));  // items and footer
    le32(b, 1);
    le32(b, 0x80000000u | (header ? 0x20000000u : 0));  // has a header; this is it
    b.resize(b.size() + 8, 0);
    return b;
  };
  std::vector<uint8_t> tag = block(true);
  tag.insert(tag.end(), item.begin(), item.end());
  const auto footer = block(false);
  tag.insert(tag.end(), footer.begin(), footer.end());
  return tag;
}

// An ID3v1 tag is a fixed block of 128 bytes at the end of a file, known by its first three; the
// text fields stay empty.
std::vector<uint8_t> Id3v1Tag() {
  std::vector<uint8_t> tag(128, 0);
  tag[0] = 'T';
  tag[1] = 'A';
  tag[2] = 'G';
  return tag;
}

// The open reads the headers and the first frames only, and declares the frame count the whole
// walk finds: from the VBR header, or for a constant-bit-rate stream from its length less the
// tags at its end. A stream that declares nothing (VBR without a header) is walked whole at once.
TEST(MpegStreamOpen, DeclaresTheFrameCountTheWholeWalkFinds) {
  struct Case {
    const char* name;
    Mp3Recipe recipe;
    std::vector<std::vector<uint8_t>> trailer;
    bool declares;
  };
  // Takes the recipe by value, so the changes stay in the copy it returns.
  auto with_header = [](Mp3Recipe s, VbrHeader h, bool vbr = false) {
    s.header = h;
    s.vbr = vbr;
    return s;
  };
  Mp3Recipe vbr = Recipe(44100, 0);
  vbr.vbr = true;
  const Case cases[] = {
      {"cbr128", Recipe(44100, 128), {}, true},
      {"cbr320_48k", Recipe(48000, 320), {}, true},
      {"cbr_32k_mono", Recipe(32000, 96, 1), {}, true},
      {"mpeg2", Recipe(22050, 64, 2, 2.3), {}, true},
      {"mpeg25", Recipe(8000, 32, 1, 3.1), {}, true},
      {"cbr_id3v1", Recipe(44100, 128, 2, 1.7), {Id3v1Tag()}, true},
      {"cbr_ape_id3v1", Recipe(44100, 192), {ApeTag(), Id3v1Tag()}, true},
      {"cbr_two_id3v1", Recipe(44100, 112), {Id3v1Tag(), Id3v1Tag()}, true},
      {"info", with_header(Recipe(44100, 128), VbrHeader::kXing), {Id3v1Tag()}, true},
      {"xing_vbr", with_header(Recipe(44100, 0, 2, 2.0), VbrHeader::kXing, true), {}, true},
      {"vbri", with_header(Recipe(22050, 64), VbrHeader::kVbri), {}, true},
      {"vbr_no_header", vbr, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fx = MakeMp3(c.recipe);
    for (const auto& t : c.trailer) fx.bytes.insert(fx.bytes.end(), t.begin(), t.end());
    // The stream must be longer than what the open walks, or the open would reach the end and the
    // checks for an incomplete index would mean nothing.
    ASSERT_GT(fx.audio_frames, kOpenWalkFrames);
    MpegStreamIndex whole;
    ASSERT_EQ(Scan(fx.bytes, &whole), MpegScanResult::kOk);
    ASSERT_EQ(whole.FrameCount(), fx.audio_frames);
    MemoryByteSource source(fx.bytes);
    MpegStreamIndex index;
    ASSERT_EQ(OpenMpegStream(source, &index), MpegScanResult::kOk);
    if (!c.declares) {
      EXPECT_TRUE(index.complete);
      EXPECT_EQ(index.declared_frames, -1);
      EXPECT_EQ(index.FrameCount(), fx.audio_frames);
      continue;
    }
    EXPECT_FALSE(index.complete);
    EXPECT_EQ(index.FrameCount(), kOpenWalkFrames);
    // The declared count covers the whole stream although only `kOpenWalkFrames` entries are in
    // the index so far; `KnownFrameCount` must give the declared one.
    EXPECT_EQ(index.declared_frames, fx.audio_frames);
    EXPECT_EQ(index.KnownFrameCount(), fx.audio_frames);
    EXPECT_EQ(index.first.bitrate_kbps, whole.first.bitrate_kbps);
    // Walked on in steps, the index ends as the whole walk's.
    for (int64_t until = 11; !index.complete; until += 13) {
      ASSERT_EQ(ExtendMpegStream(source, &index, until), MpegScanResult::kOk);
      ASSERT_LE(index.FrameCount(), until);
    }
    ASSERT_EQ(index.FrameCount(), whole.FrameCount());
    // Equal counts could hide a frame found twice or at a wrong place where steps meet, so each
    // offset is compared too.
    for (size_t i = 0; i < whole.frames.size(); ++i) {
      ASSERT_EQ(index.frames[i].offset, whole.frames[i].offset) << i;
    }
    EXPECT_EQ(index.PlayableSamples(), whole.PlayableSamples());
  }
}

}  // namespace
}  // namespace orvik::media::filters
