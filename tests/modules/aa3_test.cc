// The .aa3 pieces: the fixture writer checked by libavformat's own demuxer, the header parser on
// corrupt headers, and the demuxer on whole, truncated and broken files.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>

#include "aa3_demuxer.h"
#include "aa3_fixture.h"
#include "aa3_header.h"
#include "brell_format.h"
#include "brell_frame_decoder.h"
#include "mp3_fixture.h"
#include "orvik/platform/media/filters/declared_length.h"
#include "orvik/platform/media/status.h"
#include "orvik/test/wave_fixture.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace orvik::modules {
namespace {

using Bytes = std::vector<uint8_t>;

// Takes the writer's defaults for the tag size and the declared length, so the file has its "EA3"
// header at 1024 and declares no length. A second of 16-bit stereo at 44100 Hz is 44100 * 4 =
// 176400 payload bytes.
test::Aa3File LpcmFile(double seconds = 1.0) {
  return test::MakeAa3File(test::Aa3Codec::kLpcm, test::BigEndianTone(seconds, 440, 0.5));
}

// The demuxer over an in-memory image, as the parser runs it over IAsyncReader.
HRESULT OpenMemory(Aa3Demuxer* d, const Bytes& bytes) {
  // The reader holds `bytes` by reference, so the image must outlive every read the demuxer makes,
  // not just this call.
  return d->Open(
      [&bytes](int64_t pos, int32_t length, uint8_t* out) -> HRESULT {
        // Nothing can be copied from a negative position or from the end onwards, so `out` stays
        // untouched. A zero-length read there still counts as complete.
        if (pos < 0 || static_cast<size_t>(pos) >= bytes.size()) return length == 0 ? S_OK : S_FALSE;
        // Caps the copy at the end of the image: 1024 bytes asked for at 1000 in an image of 1120
        // copy 120 and give S_FALSE. The count itself is not returned.
        size_t n = std::min<size_t>(static_cast<size_t>(length), bytes.size() - static_cast<size_t>(pos));
        std::memcpy(out, bytes.data() + pos, n);
        return n == static_cast<size_t>(length) ? S_OK : S_FALSE;
      },
      static_cast<int64_t>(bytes.size()));
}

// What a file looks like to libavformat. The fields keep their empty values when the open or the
// probe fails or there is not exactly one stream, so the failure shows in the caller's
// expectations.
struct ReadBack {
  std::string codec;
  int sample_rate = 0;
  int channels = 0;
  size_t bytes = 0;
};

ReadBack ReadWithLibavformat(const std::string& path) {
  ReadBack r;
  AVFormatContext* ctx = nullptr;
  // A failed open frees the context itself, so this return has nothing to close. From here on the
  // close at the bottom is needed on both ways through the probe.
  if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return r;
  if (avformat_find_stream_info(ctx, nullptr) >= 0 && ctx->nb_streams == 1) {
    r.codec = avcodec_get_name(ctx->streams[0]->codecpar->codec_id);
    r.sample_rate = ctx->streams[0]->codecpar->sample_rate;
    r.channels = ctx->streams[0]->codecpar->ch_layout.nb_channels;
    // Probing has already read into the file; going back to the start lets the byte count cover
    // the stream from its first packet.
    av_seek_frame(ctx, 0, 0, AVSEEK_FLAG_BACKWARD);
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(ctx, pkt) >= 0) {
      // Adds up packet payloads only, which lets the caller compare the sum with the frames it
      // wrote, without the tag and the header.
      r.bytes += static_cast<size_t>(pkt->size);
      // The one packet is reused, so each payload reference has to be dropped before the next
      // read.
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
  }
  avformat_close_input(&ctx);
  return r;
}

TEST(Aa3FixtureTest, LibavformatReadsTheWriterOutputBack) {
  test::Aa3File lpcm = LpcmFile();
  std::string path = test::FixturePath("readback_lpcm.aa3");
  ASSERT_TRUE(test::WriteBytes(path, lpcm.bytes));
  ReadBack r = ReadWithLibavformat(path);
  EXPECT_EQ("pcm_s16be", r.codec);
  EXPECT_EQ(44100, r.sample_rate);
  EXPECT_EQ(2, r.channels);
  // Equality holds only if the frames run from data_offset to the very end of the file, with
  // nothing appended and nothing lost.
  EXPECT_EQ(lpcm.bytes.size() - lpcm.data_offset, r.bytes);

  Bytes frames = test::Mp3ToneFrames();
  ASSERT_FALSE(frames.empty()) << "no MP3 encoder";
  // A tag of 3072 bytes instead of the default moves the header and the frames, so a reader that
  // assumed a fixed offset would fail here.
  test::Aa3File mp3 = test::MakeAa3File(test::Aa3Codec::kMp3, frames, 3072);
  path = test::FixturePath("readback_mp3.aa3");
  ASSERT_TRUE(test::WriteBytes(path, mp3.bytes));
  r = ReadWithLibavformat(path);
  EXPECT_EQ("mp3", r.codec);
  EXPECT_EQ(44100, r.sample_rate);
  EXPECT_EQ(frames.size(), r.bytes);
}

TEST(Aa3HeaderTest, ParsesTheWriterOutput) {
  // The payload is zeros because only the headers are parsed here; no frame is decoded.
  test::Aa3File f = test::MakeAa3File(test::Aa3Codec::kMp3, Bytes(2000, 0), 3072);
  uint32_t tag = 0;
  ASSERT_EQ(S_OK, ParseAa3TagSize(f.bytes, &tag));
  EXPECT_EQ(3072u, tag);
  Aa3Header h;
  // The second parser gets a span that begins at "EA3", plus the tag size and the whole file's
  // size. It needs the tag size because data_offset counts from the start of the file, not of the
  // span.
  ASSERT_EQ(S_OK, ParseEa3Header(std::span(f.bytes).subspan(tag), tag, f.bytes.size(), &h));
  EXPECT_EQ(3u, h.codec_id);
  EXPECT_EQ(f.data_offset, h.data_offset);
}

TEST(Aa3HeaderTest, RefusesCorruptHeaders) {
  struct Bad {
    const char* name;
    size_t at;  // byte to change in a fresh file
    uint8_t value;
    HRESULT expected;
  };
  const size_t h = 1024;  // where "EA3" starts in LpcmFile()
  // The tag size sits in bytes 6 to 9, seven bits in each, so 0x80 in one of them is malformed and
  // 0x7F in the highest means 127 * 2^21 bytes, far past the file. A wrong low byte keeps the size
  // well-formed but ends the tag away from 1024, where no "EA3" stands. The encrypted case has its
  // own code because the file is not malformed, just not playable.
  const Bad bad[] = {
      {"TagMagic", 0, 'E', VFW_E_INVALID_FILE_FORMAT},
      {"TagVersion", 3, 0xFF, VFW_E_INVALID_FILE_FORMAT},
      {"TagSizeNotSyncSafe", 8, 0x80, VFW_E_INVALID_FILE_FORMAT},
      {"TagSizeHuge", 6, 0x7F, VFW_E_INVALID_FILE_FORMAT},
      {"HeaderMagic", h + 1, 'X', VFW_E_INVALID_FILE_FORMAT},
      {"HeaderSize", h + 5, 0x61, VFW_E_INVALID_FILE_FORMAT},
      {"Encrypted", h + 7, 0x00, VFW_E_UNSUPPORTED_STREAM},
      {"TagSizeMissesTheHeader", 9, 0x10, VFW_E_INVALID_FILE_FORMAT},
  };
  for (const Bad& b : bad) {
    // A fresh file for each case leaves exactly one wrong byte, so the result can be pinned on it.
    test::Aa3File f = LpcmFile(0.1);
    f.bytes[b.at] = b.value;
    Aa3Demuxer d;
    EXPECT_EQ(b.expected, OpenMemory(&d, f.bytes)) << b.name;
  }
}

TEST(Aa3DemuxerTest, DeliversEveryPayloadByteWithRisingTimes) {
  test::Aa3File f = LpcmFile(1.0);
  Aa3Demuxer d;
  ASSERT_EQ(S_OK, OpenMemory(&d, f.bytes));
  EXPECT_STREQ("pcm_s16be", d.format().codec_name);
  EXPECT_EQ(44100, d.format().sample_rate);
  // Times are in units of 100 ns, so a second is 10000000 and the 1 % allowed is 10 ms.
  EXPECT_NEAR(10000000.0, static_cast<double>(d.duration()), 10000000.0 * 0.01);
  size_t total = 0;
  // Starts below zero so that a first packet at time 0 passes the strict comparison.
  REFERENCE_TIME last = -1;
  Bytes packet;
  REFERENCE_TIME start, stop;
  while (d.ReadPacket(&packet, &start, &stop) == S_OK) {
    total += packet.size();
    EXPECT_GT(start, last);
    last = start;
  }
  EXPECT_EQ(f.bytes.size() - f.data_offset, total);

  // A seek to the middle starts there (to within one packet).
  ASSERT_EQ(S_OK, d.Seek(5000000));
  // The loop above read to the end, so this packet also shows that a seek gets the demuxer out of
  // its end state.
  ASSERT_EQ(S_OK, d.ReadPacket(&packet, &start, &stop));
  // A packet of 1024 bytes holds 1024 / 4 = 256 frames, about 58050 units or 5.8 ms; the extra 1
  // takes up rounding.
  EXPECT_NEAR(5000000.0, static_cast<double>(start), 1024.0 / 4 / 44100 * 1e7 + 1);
}

TEST(Aa3DemuxerTest, TruncatedFilesFailCleanlyOrEndEarly) {
  test::Aa3File f = LpcmFile(0.2);
  // The cuts fall in the tag, at its end (1024), in the 96-byte header after it, on both sides of
  // the header's end (1120), and in the frames. The last one leaves the final sample frame a byte
  // short.
  const size_t cuts[] = {0, 5, 10, 500, 1024, 1030, 1119, 1120, 1121, 3000, f.bytes.size() - 1};
  for (size_t cut : cuts) {
    Bytes part(f.bytes.begin(), f.bytes.begin() + static_cast<long>(cut));
    Aa3Demuxer d;
    HRESULT hr = OpenMemory(&d, part);
    // Up to data_offset the file holds no frame bytes, so the open must fail. Past it both
    // outcomes are allowed, but the packets may not hold more than the file does.
    if (cut <= f.data_offset) {
      EXPECT_TRUE(FAILED(hr)) << "cut at " << cut;
      continue;
    }
    if (FAILED(hr)) continue;  // too little to tell the stream's parameters
    size_t total = 0;
    Bytes packet;
    REFERENCE_TIME start, stop;
    // Limits the number of packets, so a demuxer that kept returning S_OK could not hang the test.
    int guard = 0;
    while (d.ReadPacket(&packet, &start, &stop) == S_OK && ++guard < 100000) total += packet.size();
    EXPECT_LE(total, cut - f.data_offset) << "cut at " << cut;
  }
}

// How the packets end: where the file does for a whole file, or a file without a declared length;
// with kStreamCutShort for a file that ends before the length its tag declares or that shrank
// while read; with kStreamReadFault when a read fails. Each file holds a second of audio.
TEST(Aa3DemuxerTest, TheEndOfThePacketsTellsACutOrFailedFileFromAWholeOne) {
  const Bytes tone = test::BigEndianTone(1.0, 440, 0.5);
  const int64_t ms = test::LpcmMilliseconds(tone);
  const test::Aa3File declared = test::MakeAa3File(test::Aa3Codec::kLpcm, tone, 1024, ms);
  const test::Aa3File undeclared = test::MakeAa3File(test::Aa3Codec::kLpcm, tone);
  // Worked out from `declared` but used for `undeclared` too, so both files need the same
  // data_offset: the tag size of 1024 passed above has to match the writer's default.
  const size_t half = declared.data_offset + tone.size() / 2;
  // kFailsFromHalf makes reads return an error; kShrinksToHalf makes the data stop at half while
  // the size given to Open stays the full one.
  enum class Fault { kNone, kFailsFromHalf, kShrinksToHalf };
  struct Case {
    const char* name;
    const test::Aa3File* file;
    size_t size;  // bytes of the file kept
    Fault fault;
    HRESULT end;
  };
  // CutNearTheDeclaredEnd drops 4 * 1024 bytes, or 1024 sample frames, about 23 ms. That little is
  // expected to pass as a normal end, so the comparison with the declared length must leave some
  // room. Shrinks uses the undeclared file, where the size given to Open is what shows the loss.
  const Case cases[] = {
      {"WholeDeclared", &declared, declared.bytes.size(), Fault::kNone, S_FALSE},
      {"WholeUndeclared", &undeclared, undeclared.bytes.size(), Fault::kNone, S_FALSE},
      {"CutDeclared", &declared, half, Fault::kNone, media::filters::kStreamCutShort},
      {"CutUndeclared", &undeclared, half, Fault::kNone, S_FALSE},
      {"CutNearTheDeclaredEnd", &declared, declared.bytes.size() - 4 * 1024, Fault::kNone, S_FALSE},
      {"ReadFails", &undeclared, undeclared.bytes.size(), Fault::kFailsFromHalf, media::filters::kStreamReadFault},
      {"Shrinks", &undeclared, undeclared.bytes.size(), Fault::kShrinksToHalf, media::filters::kStreamCutShort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes(c.file->bytes.begin(), c.file->bytes.begin() + static_cast<std::ptrdiff_t>(c.size));
    const Fault fault = c.fault;
    Aa3Demuxer d;
    ASSERT_EQ(S_OK, d.Open(
                        [&bytes, fault, half](int64_t pos, int32_t length, uint8_t* out) -> HRESULT {
                          // Fails a read that reaches past the half, not just one that begins
                          // there, so no byte beyond it is handed out.
                          if (fault == Fault::kFailsFromHalf && pos + length > static_cast<int64_t>(half)) {
                            return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
                          }
                          const size_t end = fault == Fault::kShrinksToHalf ? half : bytes.size();
                          if (pos < 0 || static_cast<size_t>(pos) >= end) return S_FALSE;
                          size_t n = std::min<size_t>(static_cast<size_t>(length), end - static_cast<size_t>(pos));
                          std::memcpy(out, bytes.data() + pos, n);
                          return n == static_cast<size_t>(length) ? S_OK : S_FALSE;
                        },
                        static_cast<int64_t>(bytes.size())));
    Bytes packet;
    REFERENCE_TIME start, stop;
    size_t total = 0;
    HRESULT hr;
    while ((hr = d.ReadPacket(&packet, &start, &stop)) == S_OK) total += packet.size();
    EXPECT_EQ(c.end, hr);
    // Open succeeded in every case, so the audio ahead of the cut or the fault must come out
    // before the end code does.
    EXPECT_GT(total, 0u);
    EXPECT_LE(total, c.size - c.file->data_offset);
  }
}

TEST(Aa3DemuxerTest, AFileWithoutFramesIsRefusedAtTheOpen) {
  const Bytes tone = test::BigEndianTone(0.5, 440, 0.5);
  test::Aa3File f = test::MakeAa3File(test::Aa3Codec::kLpcm, tone, 1024, test::LpcmMilliseconds(tone));
  Bytes header_only(f.bytes.begin(), f.bytes.begin() + static_cast<std::ptrdiff_t>(f.data_offset));
  // The headers alone, and the headers with the first frame unreadable.
  Aa3Demuxer d;
  // The tag still declares half a second here, yet a file with no frames is refused at the open
  // rather than reported later as cut short.
  EXPECT_EQ(VFW_E_FILE_TOO_SHORT, OpenMemory(&d, header_only));
  const int64_t data_offset = static_cast<int64_t>(f.data_offset);
  // The same demuxer is opened again after its failure, so a failed Open must not spoil the next
  // one. The read error has to come through as itself, not as a file that is too short.
  EXPECT_EQ(media::filters::kStreamReadFault,
            d.Open(
                [&f, data_offset](int64_t pos, int32_t length, uint8_t* out) -> HRESULT {
                  // What passes this check lies wholly inside the headers, so the copy below is
                  // complete and needs no branch for a short read.
                  if (pos + length > data_offset) return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
                  std::memcpy(out, f.bytes.data() + pos, static_cast<size_t>(length));
                  return S_OK;
                },
                static_cast<int64_t>(f.bytes.size())));
}

TEST(BrellFormatTest, RefusesMalformedFormatBlocks) {
  test::Aa3File f = LpcmFile(0.1);
  Aa3Demuxer d;
  ASSERT_EQ(S_OK, OpenMemory(&d, f.bytes));
  // Builds the block from a real stream, so the cases below each spoil one thing in a block that
  // is otherwise accepted.
  media::MediaType mt = BrellFramesType(d.format(), d.extradata());
  const Bytes good(mt.get().pbFormat, mt.get().pbFormat + mt.get().cbFormat);
  const BrellCodecFormat* parsed = nullptr;
  const uint8_t* extra = nullptr;
  ASSERT_EQ(S_OK, ParseBrellFormat(good.data(), good.size(), &parsed, &extra));

  struct Bad {
    const char* name;
    std::function<void(Bytes*)> spoil;
  };
  // Copies the value in as bytes, since the block is a plain byte vector and not a
  // BrellCodecFormat object.
  auto field = [](Bytes* b, size_t offset, int32_t v) { std::memcpy(b->data() + offset, &v, sizeof(v)); };
  // NameNotEnded fills the name with 32 letters and leaves no terminator for a string function to
  // stop at. The two extradata cases change only the stated size, not the block: one claims 16
  // bytes, the other -1, which would be huge if taken as unsigned.
  const Bad bad[] = {
      {"Short", [](Bytes* b) { b->resize(40); }},
      {"Version", [&](Bytes* b) { field(b, offsetof(BrellCodecFormat, size), 64); }},
      {"NameNotEnded", [](Bytes* b) { std::memset(b->data() + offsetof(BrellCodecFormat, codec_name), 'a', 32); }},
      {"ZeroRate", [&](Bytes* b) { field(b, offsetof(BrellCodecFormat, sample_rate), 0); }},
      {"AbsurdRate", [&](Bytes* b) { field(b, offsetof(BrellCodecFormat, sample_rate), 100000000); }},
      {"NoChannels", [&](Bytes* b) { field(b, offsetof(BrellCodecFormat, channels), 0); }},
      {"TooManyChannels", [&](Bytes* b) { field(b, offsetof(BrellCodecFormat, channels), 64); }},
      {"ExtradataPastTheBlock", [&](Bytes* b) { field(b, offsetof(BrellCodecFormat, extradata_size), 16); }},
      {"ExtradataHuge", [&](Bytes* b) { field(b, offsetof(BrellCodecFormat, extradata_size), -1); }},
  };
  for (const Bad& b : bad) {
    Bytes block = good;
    b.spoil(&block);
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, ParseBrellFormat(block.data(), block.size(), &parsed, &extra)) << b.name;
  }
  // A well-formed block naming a codec that does not exist.
  Bytes unknown = good;
  std::strcpy(reinterpret_cast<char*>(unknown.data() + offsetof(BrellCodecFormat, codec_name)), "no_such_codec");
  ASSERT_EQ(S_OK, ParseBrellFormat(unknown.data(), unknown.size(), &parsed, &extra));
  BrellFrameDecoder dec;
  // Parsing checks the form of the block and not whether the codec exists, so the unknown name
  // gets through it and is refused when the decoder looks it up.
  EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, dec.Open(*parsed, extra));
}

TEST(BrellFrameDecoderTest, GarbagePacketsNeverCrashAndARunOfThemFails) {
  // Zeroed first, so extradata_size is 0 and agrees with the null extradata passed to Open.
  BrellCodecFormat f{};
  f.size = sizeof(f);
  std::strcpy(f.codec_name, "mp3");
  f.sample_rate = 44100;
  f.channels = 2;
  BrellFrameDecoder dec;
  ASSERT_EQ(S_OK, dec.Open(f, nullptr));
  EXPECT_TRUE(dec.output().is_float);
  Bytes pcm;
  Bytes garbage(700);
  // A fixed seed gives the same garbage on each run. The top byte of each step is used because the
  // low bits of such a generator repeat after short periods.
  uint32_t x = 12345;
  HRESULT last = S_OK;
  // Stops at the first failure. The decoder may let single bad packets pass, but must give up
  // within 200 of them; otherwise `last` is still a success and the check below fails.
  for (int i = 0; i < 200 && SUCCEEDED(last); ++i) {
    for (auto& b : garbage) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 24);
    last = dec.Decode(garbage.data(), garbage.size(), &pcm);
  }
  EXPECT_EQ(VFW_E_INVALID_FILE_FORMAT, last);
  // After the failure a flush must leave the decoder usable: draining it with nothing queued
  // succeeds.
  dec.Flush();
  EXPECT_EQ(S_OK, dec.Drain(&pcm));
}

}  // namespace
}  // namespace orvik::modules
