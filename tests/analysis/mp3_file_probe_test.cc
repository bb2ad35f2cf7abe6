#include "analysis/mp3_file_probe.h"

#include <gtest/gtest.h>

#include "analysis_fixtures.h"

using namespace analysis_test;

namespace {

const Bytes kFrame = Frame(0xFB, 0x90, 0x64, 418);

struct ProbeResult {
  HRESULT hr;
  Mp3FileProbe probe;
};

ProbeResult ProbeBytes(const Bytes& content) {
  TempFile file(content);
  ProbeResult r{E_UNEXPECTED, {}};
  r.hr = r.probe.Probe(file.Open());
  return r;
}

struct LocateCase {
  const char* name;
  Bytes content;
  ULONG offset;
  ULONG tagSize;
  BOOL id3, fixed, noSync, rmp3, otherRiff;
};

class Mp3FileProbeLocate : public testing::TestWithParam<LocateCase> {};

TEST_P(Mp3FileProbeLocate, FindsFirstFrameAndTagFacts) {
  const LocateCase& c = GetParam();
  ProbeResult r = ProbeBytes(c.content);
  ASSERT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.probe.m_ulFirstFrameOffset, c.offset);
  ULONG tagSize = 0xDEAD;
  ASSERT_EQ(r.probe.GetId3TagSize(&tagSize), S_OK);
  EXPECT_EQ(tagSize, c.tagSize);
  EXPECT_EQ(r.probe.m_bId3Present, c.id3);
  EXPECT_EQ(r.probe.m_bFixedSizeTag, c.fixed);
  EXPECT_EQ(r.probe.m_bNoSyncAtStart, c.noSync);
  EXPECT_EQ(r.probe.m_bRmp3, c.rmp3);
  EXPECT_EQ(r.probe.m_bOtherRiff, c.otherRiff);
}

// RIFF "WAVE" holding MPEG audio: a sync inside the format chunk must not be taken for the audio.
Bytes WaveWithMpegData() {
  Bytes fmt = FormatFields(0x55, 2, 44100, 0, {0xFF, 0xFB});
  return Riff("WAVE", {Chunk("fmt ", fmt), Chunk("LIST", Filler(6)), Chunk("data", Concat({kFrame, kFrame}))});
}
// 12 + (8 + 18) + (8 + 6) = 52 is where the data chunk header starts.
constexpr ULONG kWaveDataChunk = 52;

// Two tags in a row, the second one carrying bytes that look like a sync (cover-art data does),
// then a stretch of non-audio before the first frame.
Bytes TwoTagsThenGap() {
  Bytes second = Id3Tag(50);
  second[20] = 0xFF;
  second[21] = 0xFB;
  return Concat({Id3Tag(100), second, Filler(20), kFrame});
}

Bytes TagWithHighBits() {
  Bytes tag = Id3Tag(0x81 + 10);  // size field 00 00 01 01
  for (int i = 6; i <= 9; ++i) tag[i] |= 0x80;
  return Concat({tag, kFrame});
}

Bytes FixedSizeTag() {
  Bytes header = {0x49, 0x44, 0x33, 0x03, 0x00, 0x00, 0x00, 0x03, 0x7F, 0x75};
  return Concat({header, Zeros(65525), kFrame});
}

Bytes TagWithFlags(uint8_t version, uint8_t flags, uint32_t payload) {
  return Concat({Id3v2Header(payload, version, 0, flags), Zeros(payload), kFrame});
}

// RIFF size 0x0000FFFF: its little-endian bytes FF FF form a sync at offset 4.
Bytes Rmp3WithSyncInHeader() {
  Bytes b;
  AppendText(b, "RIFF");
  AppendLe32(b, 0xFFFF);
  AppendText(b, "RMP3");
  return Concat({b, Chunk("data", Concat({kFrame, kFrame}))});
}

Bytes Rmp3Plain() {
  return Riff("RMP3", {Chunk("data", Concat({kFrame, kFrame}))});
}

// A sync only inside the tag; after the tag there is no audio at all.
Bytes SyncOnlyBeforeSearchStart() {
  Bytes tag = Id3Tag(200);
  tag[77] = 0xFF;
  tag[78] = 0xE2;
  return Concat({tag, Filler(300)});
}

// `count` empty tags in a row, then a frame.
Bytes TagChain(int count) {
  Bytes b;
  for (int i = 0; i < count; ++i) {
    const Bytes tag = Id3Tag(10);
    b.insert(b.end(), tag.begin(), tag.end());
  }
  return Concat({b, kFrame});
}

// A tag of 40,000 bytes gives an 80,000-byte window, read in blocks of 64 KiB: the sync's first
// byte ends the first block and its second byte starts the next.
Bytes SyncSplitBetweenSearchBlocks() {
  return Concat({Id3Tag(40000), Filler(65535), Bytes{0xFF, 0xF3}, Filler(40)});
}

INSTANTIATE_TEST_SUITE_P(
    Files, Mp3FileProbeLocate,
    testing::Values(
        LocateCase{"FrameAtStart", Concat({kFrame, kFrame}), 0, 0, 0, 0, 0, 0, 0},
        LocateCase{"ExactlyThirtyTwoBytesOfFrame", Frame(0xFB, 0x90, 0x64, 32), 0, 0, 0, 0, 0, 0, 0},
        LocateCase{"TagThenFrame", Concat({Id3Tag(1999), kFrame}), 1999, 1999, 1, 0, 0, 0, 0},
        LocateCase{"TagThenGapThenFrame", Concat({Id3Tag(2000), Filler(333), kFrame}), 2333, 2000, 1, 0, 1, 0, 0},
        LocateCase{"TagSizeHighBitsIgnored", TagWithHighBits(), 0x81 + 10, 0x81 + 10, 1, 0, 0, 0, 0},
        LocateCase{"FixedSizeTag", FixedSizeTag(), 65535, 65535, 1, 1, 0, 0, 0},
        LocateCase{"SameSizeOtherVersion", TagWithFlags(4, 0, 65525), 65535, 65535, 1, 0, 0, 0, 0},
        LocateCase{"SameSizeWithFlags", TagWithFlags(3, 0x40, 65525), 65535, 65535, 1, 0, 0, 0, 0},
        LocateCase{"OtherSizeV23", TagWithFlags(3, 0, 65524), 65534, 65534, 1, 0, 0, 0, 0},
        LocateCase{"FixedTagThenOrdinaryTag", Concat({Id3v2Header(65525), Zeros(65525), Id3Tag(40), kFrame}), 65575, 40,
                   1, 0, 0, 0, 0},
        LocateCase{"SearchStartsAfterAllTags", TwoTagsThenGap(), 170, 50, 1, 0, 1, 0, 0},
        LocateCase{"Rmp3SearchedFromStart", Rmp3Plain(), 20, 0, 0, 0, 0, 1, 0},
        LocateCase{"Rmp3SyncInsideRiffHeader", Rmp3WithSyncInHeader(), 4, 0, 0, 0, 0, 1, 0},
        LocateCase{"WaveSearchedFromDataPayload", WaveWithMpegData(), kWaveDataChunk + 8, 0, 0, 0, 0, 0, 1},
        LocateCase{"RiffWithoutDataSearchedFromStart", Riff("ABCD", {Chunk("junk", Concat({Filler(8), kFrame}))}), 28,
                   0, 0, 0, 0, 0, 1},
        LocateCase{"SyncOnlyBeforeSearchStart", SyncOnlyBeforeSearchStart(), 77, 200, 1, 0, 1, 0, 0},
        LocateCase{"SyncSplitBetweenSearchBlocks", SyncSplitBetweenSearchBlocks(), 40000 + 65535, 40000, 1, 0, 1, 0, 0},
        LocateCase{"MostTagsInARow", TagChain(1024), 10240, 10, 1, 0, 0, 0, 0},
        LocateCase{"SyncAtEndOfWindow", Concat({Filler(65534, 0x11), Bytes{0xFF, 0xF3}, Filler(40)}), 65534, 0, 0, 0, 1,
                   0, 0}),
    [](const testing::TestParamInfo<LocateCase>& info) { return std::string(info.param.name); });

struct FailCase {
  const char* name;
  Bytes content;
  HRESULT hr;
};

class Mp3FileProbeFails : public testing::TestWithParam<FailCase> {};

TEST_P(Mp3FileProbeFails, ReportsFailure) {
  const FailCase& c = GetParam();
  EXPECT_EQ(ProbeBytes(c.content).hr, c.hr);
}

// A chunk header cut short by the end of the file.
Bytes RiffWithTruncatedChunk() {
  Bytes b = Riff("WAVE", {Chunk("fmt ", FormatFields(1, 2, 44100, 16)), Chunk("LIST", Filler(40))});
  b.resize(b.size() - 44);  // leaves 4 bytes of the LIST chunk header
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Files, Mp3FileProbeFails,
    testing::Values(FailCase{"Empty", {}, E_FAIL}, FailCase{"OneByte", {0xFF}, E_FAIL},
                    FailCase{"ThirtyOneBytes", Frame(0xFB, 0x90, 0x64, 31), E_FAIL},
                    FailCase{"ThirtyTwoBytesOfTag", Concat({Id3v2Header(22), Zeros(22)}), E_FAIL},
                    FailCase{"TagFollowedByTooFewBytes", Concat({Id3Tag(100), Frame(0xFB, 0x90, 0x64, 31)}), E_FAIL},
                    FailCase{"TagLargerThanFile", Concat({Id3v2Header(0x0FFFFFFF), Filler(100)}), E_FAIL},
                    FailCase{"NoSyncAnywhere", Filler(100000), E_FAIL},
                    // The window is 64 KiB without a tag: a sync whose second byte lies beyond it is not seen.
                    FailCase{"SyncStraddlingEndOfWindow", Concat({Filler(65535), Bytes{0xFF, 0xF3}, Filler(40)}),
                             E_FAIL},
                    // Each tag costs a read however small it is; a chain longer than writers make ends the probe.
                    FailCase{"MoreTagsInARowThanWritersMake", TagChain(1025), E_FAIL},
                    FailCase{"TagBeforeOtherRiff", Concat({Id3Tag(64), WaveWithMpegData()}), E_FAIL},
                    FailCase{"RiffChunkHeaderCutShort", RiffWithTruncatedChunk(), E_FAIL}),
    [](const testing::TestParamInfo<FailCase>& info) { return std::string(info.param.name); });

TEST(Mp3FileProbeFailsOnHandle, InvalidHandleIsInvalidArgAndLeavesFieldsAlone) {
  Mp3FileProbe probe;
  probe.m_ulFirstFrameOffset = 1234;
  EXPECT_EQ(probe.Probe(INVALID_HANDLE_VALUE), E_INVALIDARG);
  EXPECT_EQ(probe.m_ulFirstFrameOffset, 1234u);
}

TEST(Mp3FileProbeFailsOnHandle, UnreadableHandleFailsWithoutTouchingFields) {
  TempFile file(Concat({kFrame, kFrame}));
  Mp3FileProbe probe;
  probe.m_bRmp3 = TRUE;
  EXPECT_EQ(probe.Probe(file.Open(0x40000000u /* GENERIC_WRITE only */)), E_FAIL);
  EXPECT_EQ(probe.m_bRmp3, TRUE);
}

TEST(Mp3FileProbeHelpers, FindSyncScansEveryPairInRange) {
  Mp3FileProbe p;
  ULONG index = 99;
  const BYTE data[] = {0x00, 0xFF, 0xDF, 0xFF, 0xE0, 0x12};
  EXPECT_EQ(p.FindSync(data, sizeof data, &index), S_OK);
  EXPECT_EQ(index, 3u);
  EXPECT_EQ(p.FindSync(data, 4, &index), E_FAIL) << "the second sync byte lies outside the range";
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(p.FindSync(data, 1, &index), E_INVALIDARG);
  EXPECT_EQ(p.FindSync(nullptr, 4, &index), E_INVALIDARG);
  EXPECT_EQ(p.FindSync(data, 4, nullptr), E_INVALIDARG);
}

TEST(Mp3FileProbeHelpers, ParseId3SizeAndChunkSize) {
  Mp3FileProbe p;
  ULONG size = 0;
  const BYTE maxTag[10] = {'I', 'D', '3', 4, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(p.ParseId3Size(maxTag, &size), S_OK);
  EXPECT_EQ(size, 0x0FFFFFFFu + 10);
  const BYTE notTag[10] = {'I', 'D', '2', 3, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(p.ParseId3Size(notTag, &size), E_FAIL);
  EXPECT_EQ(p.ParseId3Size(nullptr, &size), E_INVALIDARG);
  EXPECT_EQ(p.ParseId3Size(maxTag, nullptr), E_INVALIDARG);

  const BYTE chunk[8] = {'d', 'a', 't', 'a', 0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(p.GetChunkSize(chunk, &size), S_OK);
  EXPECT_EQ(size, 0x12345678u);
  EXPECT_EQ(p.GetChunkSize(nullptr, &size), E_INVALIDARG);
  EXPECT_EQ(p.GetId3TagSize(nullptr), E_INVALIDARG);
}

TEST(Mp3FileProbeHelpers, ReadAtAndFindSyncAtStayWithinTheFile) {
  TempFile file(Concat({Filler(10), kFrame}));
  HANDLE h = file.Open();
  Mp3FileProbe p;
  BYTE buf[16] = {};
  EXPECT_EQ(p.ReadAt(h, 10, 4, buf), S_OK);
  EXPECT_EQ(buf[0], 0xFF);
  EXPECT_EQ(p.ReadAt(h, 420, 16, buf), E_FAIL) << "short read";
  EXPECT_EQ(p.ReadAt(h, 0, 4, nullptr), E_INVALIDARG);

  ULONG pos = 0;
  EXPECT_EQ(p.FindSyncAt(h, 3, buf, sizeof buf, &pos), S_OK);
  EXPECT_EQ(pos, 10u);
  EXPECT_EQ(p.FindSyncAt(h, 427, buf, sizeof buf, &pos), E_INVALIDARG) << "only one byte left";
  EXPECT_EQ(p.FindSyncAt(h, 11, buf, sizeof buf, &pos), E_FAIL);
}

TEST(Mp3FileProbeHelpers, FindRiffDataChunkWalksChunksWithoutPadding) {
  Mp3FileProbe p;
  ULONG offset = 77;
  {
    // An odd-sized chunk is followed directly by the next header, not after a pad byte.
    TempFile file(Riff("WAVE", {Chunk("odd ", Filler(3)), Chunk("data", Filler(4))}));
    EXPECT_EQ(p.FindRiffDataChunk(file.Open(), &offset), S_OK);
    EXPECT_EQ(offset, 12u + 11u + 8u);
  }
  {
    // A size that would carry the walk past 4 GiB ends it instead of wrapping to the front.
    TempFile file(Riff("WAVE", {ChunkWithSize("huge", 0xFFFFFFF0u, Filler(8)), Chunk("data", Filler(4))}));
    EXPECT_EQ(p.FindRiffDataChunk(file.Open(), &offset), S_OK);
    EXPECT_EQ(offset, 0u);
  }
  {
    // The walk gives up at the 1,024th chunk before a "data" chunk, as it does at the end of a file.
    auto behindEmptyChunks = [](int count) {
      Bytes chunks;
      const Bytes empty = Chunk("pad ", {});
      for (int i = 0; i < count; ++i) chunks.insert(chunks.end(), empty.begin(), empty.end());
      return Riff("WAVE", {chunks, Chunk("data", Filler(4))});
    };
    TempFile most(behindEmptyChunks(1023));
    EXPECT_EQ(p.FindRiffDataChunk(most.Open(), &offset), S_OK);
    EXPECT_EQ(offset, 12u + 1023u * 8u + 8u);
    TempFile tooMany(behindEmptyChunks(1024));
    EXPECT_EQ(p.FindRiffDataChunk(tooMany.Open(), &offset), E_FAIL);
    EXPECT_EQ(offset, 0u);
  }
  {
    TempFile file(Concat({Id3Tag(20)}));
    EXPECT_EQ(p.FindRiffDataChunk(file.Open(), &offset), E_FAIL);
  }
}

}  // namespace
