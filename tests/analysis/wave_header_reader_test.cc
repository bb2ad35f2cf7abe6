/*
 * Builds small WAVE files in memory, writes each to a temporary file and checks what
 * WaveHeaderReader::Parse returns and stores for it. ParseBytes is the shared path for file
 * contents: it fills the record with a marker byte before parsing, so a test can tell a field the
 * reader wrote from one it left alone. Two parameterised suites list layouts that must be
 * accepted, with the expected format, and layouts that must be refused. The remaining tests cut a
 * header at each byte position and pass unusable handles or a null record straight to Parse.
 */
#include "analysis/wave_header_reader.h"

#include <gtest/gtest.h>

#include <cstring>

#include "analysis_fixtures.h"

using namespace analysis_test;

namespace {

const Bytes kPcm16 = FormatFields(WAVE_FORMAT_PCM, 2, 44100, 16);
const Bytes kSamples = Filler(64, 0x10);

struct ParseResult {
  BOOL ok;
  WaveHeaderRecord record;
};

ParseResult ParseBytes(const Bytes& content) {
  TempFile file(content);
  ParseResult r{};
  // The 0xEE fill makes untouched fields recognisable: a DWORD that Parse never writes reads back
  // as 0xEEEEEEEE. The accept cases without a fact chunk rely on this, so a changed fill byte must
  // be changed in their expected values too.
  std::memset(&r.record, 0xEE, sizeof r.record);
  r.ok = WaveHeaderReader().Parse(file.Open(), &r.record);
  return r;
}

Bytes Canonical() {
  return Riff("WAVE", {Chunk("fmt ", kPcm16), Chunk("data", kSamples)});
}

// Builds a 40-byte format payload: 16 bytes of basic fields, 2 for cbSize, and the 22 bytes cbSize
// announces (2 valid bits + 4 mask + 16 GUID). Valid bits are 20 while the basic field says 24, so
// the case expecting 24 proves that the basic field is the one reported.
Bytes Extensible24() {
  Bytes extra;
  AppendLe16(extra, 22);                // cbSize
  AppendLe16(extra, 20);                // valid bits
  AppendLe32(extra, 3);                 // channel mask
  extra.insert(extra.end(), 16, 0xAB);  // sub-format GUID
  return FormatFields(WAVE_FORMAT_EXTENSIBLE, 2, 96000, 24, extra);
}

Bytes FactPayload(uint32_t samples) {
  Bytes b;
  AppendLe32(b, samples);
  return b;
}

TEST(WaveHeaderReaderParse, CanonicalFileFillsTheRecord) {
  const Bytes content = Canonical();
  // 44 is the 12-byte RIFF header, the 8-byte fmt chunk header, its 16 bytes of fields and the
  // 8-byte data chunk header. With 64 sample bytes the file has 108, so the RIFF size checked
  // below is 100.
  ASSERT_EQ(content.size(), 44u + kSamples.size());
  const ParseResult r = ParseBytes(content);
  ASSERT_EQ(r.ok, TRUE);
  EXPECT_EQ(std::memcmp(r.record.szRiffId, "RIFF", 4), 0);
  EXPECT_EQ(r.record.dwRiffSize, content.size() - 8);
  EXPECT_EQ(std::memcmp(r.record.szWaveId, "WAVE", 4), 0);
  EXPECT_EQ(std::memcmp(r.record.szFmtId, "fmt ", 4), 0);
  EXPECT_EQ(r.record.dwFmtSize, 16u);
  EXPECT_EQ(r.record.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(r.record.nChannels, 2);
  EXPECT_EQ(r.record.nSamplesPerSec, 44100u);
  // 44100 frames a second times 4 bytes a frame (2 channels of 2 bytes each).
  EXPECT_EQ(r.record.nAvgBytesPerSec, 176400u);
  EXPECT_EQ(r.record.nBlockAlign, 4);
  EXPECT_EQ(r.record.wBitsPerSample, 16);
  EXPECT_EQ(r.record.dwDataSize, kSamples.size());
}

struct AcceptCase {
  const char* name;
  Bytes content;
  WORD bits;
  DWORD rate;
  WORD channels;
  DWORD factSamples;  // 0xEEEEEEEE when no fact chunk was read
};

class WaveHeaderReaderAccepts : public testing::TestWithParam<AcceptCase> {};

TEST_P(WaveHeaderReaderAccepts, ReportsTheFormat) {
  const AcceptCase& c = GetParam();
  const ParseResult r = ParseBytes(c.content);
  ASSERT_EQ(r.ok, TRUE);
  EXPECT_EQ(r.record.wBitsPerSample, c.bits);
  EXPECT_EQ(r.record.nSamplesPerSec, c.rate);
  EXPECT_EQ(r.record.nChannels, c.channels);
  EXPECT_EQ(r.record.dwFactSamples, c.factSamples);
  // When other chunks come before the format, the id left in the record must be the format chunk's
  // and not that of a skipped one.
  EXPECT_EQ(std::memcmp(r.record.szFmtId, "fmt ", 4), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, WaveHeaderReaderAccepts,
    testing::Values(
        AcceptCase{"Canonical", Canonical(), 16, 44100, 2, 0xEEEEEEEE},
        AcceptCase{"ListBeforeFormat",
                   Riff("WAVE", {Chunk("LIST", Filler(26)), Chunk("fmt ", kPcm16), Chunk("data", kSamples)}), 16, 44100,
                   2, 0xEEEEEEEE},
        AcceptCase{"ListBetweenFormatAndData",
                   Riff("WAVE", {Chunk("fmt ", kPcm16), Chunk("LIST", Filler(26)), Chunk("data", kSamples)}), 16, 44100,
                   2, 0xEEEEEEEE},
        // An odd chunk size is used as it stands: the next chunk follows without a pad byte.
        AcceptCase{"OddSizedChunkWithoutPad",
                   Riff("WAVE", {Chunk("junk", Filler(3)), Chunk("fmt ", kPcm16), Chunk("data", kSamples)}), 16, 44100,
                   2, 0xEEEEEEEE},
        AcceptCase{
            "Format18Bytes",
            Riff("WAVE", {Chunk("fmt ", FormatFields(WAVE_FORMAT_PCM, 1, 22050, 8, {0, 0})), Chunk("data", kSamples)}),
            8, 22050, 1, 0xEEEEEEEE},
        AcceptCase{"Extensible40Bytes", Riff("WAVE", {Chunk("fmt ", Extensible24()), Chunk("data", kSamples)}), 24,
                   96000, 2, 0xEEEEEEEE},
        AcceptCase{"FactBeforeData",
                   Riff("WAVE", {Chunk("fmt ", kPcm16), Chunk("fact", FactPayload(12345)), Chunk("data", kSamples)}),
                   16, 44100, 2, 12345},
        // The walk stops at the data chunk's size: what follows is never looked at.
        AcceptCase{"DataSizeLargerThanFile",
                   Riff("WAVE", {Chunk("fmt ", kPcm16), ChunkWithSize("data", 0x7FFFFFFF, kSamples)}), 16, 44100, 2,
                   0xEEEEEEEE}),
    [](const testing::TestParamInfo<AcceptCase>& info) { return std::string(info.param.name); });

// Overwrites bytes 4 to 7, the RIFF size, in little-endian order: 100 becomes 64 00 00 00 in hex.
// The content must hold at least 8 bytes. It is taken by value, so the caller's copy stays as it
// was.
Bytes WithRiffSize(Bytes content, uint32_t size) {
  for (int i = 0; i < 4; ++i) content[4 + i] = (size >> (8 * i)) & 0xFF;
  return content;
}

struct RejectCase {
  const char* name;
  Bytes content;
};

class WaveHeaderReaderRejects : public testing::TestWithParam<RejectCase> {};

TEST_P(WaveHeaderReaderRejects, ReturnsFalse) {
  EXPECT_EQ(ParseBytes(GetParam().content).ok, FALSE);
}

// The RIFF size has to match exactly: the canonical file has 108 bytes and needs 100, and the two
// size cases store 101 and 99. In the huge chunk cases, 0xFFFFFFF8 read as a signed 32-bit number
// is -8, the length of a chunk header.
INSTANTIATE_TEST_SUITE_P(
    Files, WaveHeaderReaderRejects,
    testing::Values(
        RejectCase{"Empty", {}}, RejectCase{"RiffIdOnly", {'R', 'I', 'F', 'F'}},
        RejectCase{"RiffSizeOneTooLarge", WithRiffSize(Canonical(), static_cast<uint32_t>(Canonical().size() - 7))},
        RejectCase{"RiffSizeOneTooSmall", WithRiffSize(Canonical(), static_cast<uint32_t>(Canonical().size() - 9))},
        RejectCase{"LowercaseRiff",
                   [] {
                     Bytes b = Canonical();
                     // One changed letter is enough, since the id comparison is case-sensitive.
                     b[0] = 'r';
                     return b;
                   }()},
        RejectCase{"FloatFormat",
                   Riff("WAVE", {Chunk("fmt ", FormatFields(3, 2, 48000, 32)), Chunk("data", kSamples)})},
        RejectCase{"MpegLayer3Format",
                   Riff("WAVE", {Chunk("fmt ", FormatFields(0x55, 2, 44100, 0, {0, 0})), Chunk("data", kSamples)})},
        RejectCase{"FormatWithoutData", Riff("WAVE", {Chunk("fmt ", kPcm16), Chunk("LIST", Filler(26))})},
        RejectCase{"NoFormatChunk", Riff("WAVE", {Chunk("LIST", Filler(26)), Chunk("data", kSamples)})},
        RejectCase{"Rmp3Form", Riff("RMP3", {Chunk("data", Frame(0xFB, 0x90, 0x64, 418))})},
        RejectCase{"Mp3File", Concat({Id3Tag(100), Frame(0xFB, 0x90, 0x64, 418)})},
        // A chunk size above 2 GiB moves forward past the end of the file; taken as a negative
        // distance it would move back onto the chunk header and walk forever.
        RejectCase{"HugeChunkBeforeFormat",
                   Riff("WAVE", {ChunkWithSize("junk", 0xFFFFFFF8u, {}), Chunk("fmt ", kPcm16), Chunk("data", {})})},
        RejectCase{"HugeChunkBeforeData",
                   Riff("WAVE", {Chunk("fmt ", kPcm16), ChunkWithSize("junk", 0xFFFFFFF8u, {}), Chunk("data", {})})},
        // A format chunk declaring fewer than 16 bytes moves the walk back into its own fields.
        RejectCase{"FormatChunkShorterThanItsFields",
                   Riff("WAVE", {ChunkWithSize("fmt ", 4, kPcm16), Chunk("data", kSamples)})}),
    [](const testing::TestParamInfo<RejectCase>& info) { return std::string(info.param.name); });

TEST(WaveHeaderReaderTruncation, EveryCutOfAHeaderIsRefused) {
  // Cut the file inside every header field, with the RIFF size matching each cut so the walk gets
  // as far as the bytes allow.
  const Bytes full =
      Riff("WAVE", {Chunk("LIST", Filler(4)), Chunk("fmt ", kPcm16), Chunk("fact", FactPayload(9)), Chunk("data", {})});
  // The full file has 68 bytes: 12 for the RIFF header, then chunks of 12, 24, 12 and 8. The last
  // cut, at 67, lacks only the final byte of the data chunk's size.
  for (size_t cut = 0; cut < full.size(); ++cut) {
    Bytes part(full.begin(), full.begin() + cut);
    // Below 8 bytes the size field is not complete and writing it would run past the end of the
    // vector, so those cuts are parsed as they are.
    if (cut >= 8) part = WithRiffSize(part, static_cast<uint32_t>(cut - 8));
    EXPECT_EQ(ParseBytes(part).ok, FALSE) << "cut at " << cut;
  }
  // The uncut file must pass, which ties the refusals above to the cuts. It also shows that a data
  // chunk of size zero is accepted.
  EXPECT_EQ(ParseBytes(full).ok, TRUE);
}

TEST(WaveHeaderReaderHandles, UnreadableHandleNullRecordAndInvalidHandleAreRefused) {
  TempFile file(Canonical());
  WaveHeaderRecord record{};
  EXPECT_EQ(WaveHeaderReader().Parse(file.Open(0x40000000u /* GENERIC_WRITE only */), &record), FALSE);
  EXPECT_EQ(WaveHeaderReader().Parse(file.Open(), nullptr), FALSE);
  EXPECT_EQ(WaveHeaderReader().Parse(INVALID_HANDLE_VALUE, &record), FALSE);
  // The same file and record succeed with a readable handle, so the refusals above come from the
  // arguments and not from the content.
  EXPECT_EQ(WaveHeaderReader().Parse(file.Open(), &record), TRUE) << "the reader positions the file itself";
}

}  // namespace
