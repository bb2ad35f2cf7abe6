// libavformat over a byte source and libavcodec decoding, on fixtures of every container the
// generic parser and the Windows Media and .m4a sources read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

#include "orvik/platform/media/filters/av_audio_decoder.h"
#include "orvik/platform/media/filters/av_demuxer.h"
#include "orvik/platform/media/filters/declared_length.h"
#include "orvik/platform/media/filters/file_byte_source.h"
#include "orvik/platform/media/status.h"
#include "orvik/test/encoded_fixtures.h"
#include "orvik/test/wave_fixture.h"
#include "signal.h"

namespace orvik::media::filters {
namespace {

using test::Container;

struct Decoded {
  std::vector<int16_t> pcm;
  int rate = 0, channels = 0;
  int frame_size = 0;
  std::string format;
};

bool DecodeFile(const std::vector<uint8_t>& bytes, Decoded* out, std::string* error) {
  MemoryByteSource source(bytes);
  auto demux = AvDemuxer::OpenSource(&source, "", error);
  if (!demux) return false;
  out->format = demux->FormatName();
  const AudioStreamInfo info = demux->AudioStreams().front();
  auto dec = AvAudioDecoder::Create(info, error);
  if (!dec) return false;
  out->rate = dec->sample_rate();
  out->channels = dec->channels();
  out->frame_size = info.frame_size;
  DemuxedPacket pkt;
  while (demux->ReadPacket(&pkt) == AvDemuxer::Result::kOk) {
    if (pkt.stream_index != info.index) continue;
    if (!dec->Decode(pkt.data, &out->pcm, pkt.skip_start, pkt.skip_end)) return false;
  }
  return dec->Drain(&out->pcm);
}

struct ContainerCase {
  const char* name;
  Container container;
  int rate, channels;
  const char* format;  // what libavformat calls the container (a prefix)
  int frame;           // the codec's frame length in samples, the tolerance on the length
};

const ContainerCase kContainers[] = {
    {"wma2", Container::kAsfWma2, 44100, 2, "asf", 2048},     {"wma1", Container::kAsfWma1, 22050, 1, "asf", 2048},
    {"m4a", Container::kM4aAac, 44100, 2, "mov", 1024},       {"flac", Container::kFlac, 48000, 2, "flac", 4608},
    {"vorbis", Container::kOggVorbis, 44100, 2, "ogg", 2048}, {"opus", Container::kOggOpus, 48000, 2, "ogg", 960},
    {"aiff", Container::kAiff, 44100, 2, "aiff", 1},          {"adts", Container::kAdtsAac, 44100, 1, "aac", 2048},
};

TEST(AvCore, EveryContainerDecodesToTheToneWithinOneCodecFrame) {
  for (const ContainerCase& c : kContainers) {
    SCOPED_TRACE(c.name);
    if (!test::HaveEncoderFor(c.container)) {
      std::fprintf(stderr, "no encoder for %s in this FFmpeg build\n", c.name);
      continue;
    }
    test::EncodedRecipe recipe;
    recipe.container = c.container;
    recipe.tone = {c.rate, c.channels, 1000.0, 0.5, c.rate * 2 + 77};
    const std::string path = test::FixturePath(std::string("core.") + c.name);
    ASSERT_TRUE(test::WriteEncoded(recipe, path));
    Decoded d;
    std::string error;
    ASSERT_TRUE(DecodeFile(test::ReadBytes(path), &d, &error)) << error;
    EXPECT_EQ(d.format.rfind(c.format, 0), 0u) << d.format;
    EXPECT_EQ(d.rate, c.rate);
    EXPECT_EQ(d.channels, c.channels);
    const int64_t frames = static_cast<int64_t>(d.pcm.size()) / c.channels;
    EXPECT_NEAR(static_cast<double>(frames), static_cast<double>(recipe.tone.frames), c.frame) << frames;
    // Measured inside the tone: codecs pad its end with a little silence.
    std::vector<int16_t> inner(d.pcm.begin(),
                               d.pcm.begin() + std::min<size_t>(d.pcm.size(), c.rate * 9 / 5 * c.channels));
    EXPECT_NEAR(test::ZeroCrossingHz(inner, c.channels, c.rate, c.rate / 5), 1000.0, 5.0);
    EXPECT_NEAR(test::Rms16(inner, c.channels, 0, c.rate / 5), 0.5 / std::sqrt(2.0), 0.05);
  }
}

TEST(AvCore, OpensAFileThroughThePlatformFileApiAndSeeksToTheMiddle) {
  test::EncodedRecipe recipe;
  recipe.container = Container::kM4aAac;
  recipe.tone.frames = 44100 * 4;
  const std::string path = test::FixturePath("seek.m4a");
  ASSERT_TRUE(test::WriteEncoded(recipe, path));
  std::unique_ptr<FileByteSource> file;
  ASSERT_EQ(S_OK, FileByteSource::Open(std::wstring(path.begin(), path.end()).c_str(), &file));
  std::string error;
  auto demux = AvDemuxer::OpenSource(file.get(), "", &error);
  ASSERT_TRUE(demux) << error;
  ASSERT_EQ(demux->AudioStreams().size(), 1u);
  EXPECT_NEAR(static_cast<double>(demux->AudioStreams()[0].duration_100ns), 4e7, 1e6);
  ASSERT_TRUE(demux->Seek(20000000));
  DemuxedPacket pkt;
  ASSERT_EQ(demux->ReadPacket(&pkt), AvDemuxer::Result::kOk);
  // Within one AAC frame (1024 samples, 232,200 units) before the asked time.
  EXPECT_LE(pkt.start_100ns, 20000000);
  EXPECT_GE(pkt.start_100ns, 20000000 - 232200 * 2);
}

std::vector<uint8_t> WriteAndRead(Container c, const char* name, int64_t frames = 44100) {
  test::EncodedRecipe recipe;
  recipe.container = c;
  recipe.tone.frames = frames;
  const std::string path = test::FixturePath(name);
  EXPECT_TRUE(test::WriteEncoded(recipe, path));
  return test::ReadBytes(path);
}

// Replaces every occurrence of `from` by `to` (same length).
void ReplaceAll(std::vector<uint8_t>& bytes, const std::vector<uint8_t>& from, const std::vector<uint8_t>& to) {
  for (auto it = bytes.begin(); (it = std::search(it, bytes.end(), from.begin(), from.end())) != bytes.end();) {
    std::copy(to.begin(), to.end(), it);
    it += static_cast<std::ptrdiff_t>(from.size());
  }
}

TEST(AvCore, DamagedInputFailsOrEndsWithoutCrashing) {
  std::string error;
  Decoded d;
  // Nothing readable.
  EXPECT_FALSE(DecodeFile(std::vector<uint8_t>(200000, 0), &d, &error));
  EXPECT_FALSE(DecodeFile({}, &d, &error));
  // An ASF file whose only stream is not audio: the audio stream-type GUID {F8699E40-5B4D-11CF-
  // A8FD-00805F5C442B} turned into another one.
  auto asf = WriteAndRead(Container::kAsfWma2, "noaudio.asf");
  ReplaceAll(asf, {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11, 0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B},
             {0x41, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11, 0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B});
  EXPECT_FALSE(DecodeFile(asf, &d, &error));
  // An MP4 whose sample table is damaged, and one cut short: each either fails at open or decodes
  // what is there, never more than the whole tone.
  auto m4a = WriteAndRead(Container::kM4aAac, "damaged.m4a");
  auto stsz = std::search(m4a.begin(), m4a.end(), std::begin("stsz"), std::end("stsz") - 1);
  ASSERT_NE(stsz, m4a.end());
  std::fill(stsz + 8, std::min(stsz + 40, m4a.end()), 0xFF);
  d = {};
  if (DecodeFile(m4a, &d, &error)) {
    EXPECT_LE(d.pcm.size(), 44100u * 2 + 2048 * 2);
  }
  for (Container c : {Container::kM4aAac, Container::kAsfWma2, Container::kFlac, Container::kOggVorbis}) {
    auto bytes = WriteAndRead(c, "cut.bin");
    bytes.resize(bytes.size() / 2);
    d = {};
    if (DecodeFile(bytes, &d, &error)) {
      EXPECT_LE(d.pcm.size(), 44100u * 2 + 4608 * 2);
    }
  }
}

// A window of a byte image with a fault from `fault_at` on: reads there fail, or find the end as
// though the file had shrunk since its length was taken.
class FaultySource final : public ByteSource {
 public:
  enum class Fault { kNone, kReadFails, kShrinks };
  FaultySource(std::span<const uint8_t> bytes, Fault fault, int64_t fault_at)
      : bytes_(bytes), fault_(fault), fault_at_(fault_at) {}
  int64_t Size() override { return static_cast<int64_t>(bytes_.size()); }
  int64_t ReadAt(int64_t offset, std::span<uint8_t> out) override {
    // A read that reaches the fault gets what lies before it; the next one meets the fault.
    int64_t end = Size();
    if (fault_ != Fault::kNone && offset + static_cast<int64_t>(out.size()) > fault_at_) {
      if (fault_ == Fault::kReadFails && offset >= fault_at_) return -1;
      end = fault_at_;
    }
    if (offset < 0) return -1;
    if (offset >= end) return 0;
    const size_t n = std::min<size_t>(out.size(), static_cast<size_t>(end - offset));
    std::memcpy(out.data(), bytes_.data() + offset, n);
    return static_cast<int64_t>(n);
  }

 private:
  std::span<const uint8_t> bytes_;
  Fault fault_;
  int64_t fault_at_;
};

// Where the first page starting at or after `from` lies in an Ogg file.
size_t OggPageAtOrAfter(const std::vector<uint8_t>& b, size_t from) {
  static constexpr uint8_t kMagic[4] = {'O', 'g', 'g', 'S'};
  return static_cast<size_t>(std::search(b.begin() + static_cast<std::ptrdiff_t>(from), b.end(), kMagic, kMagic + 4) -
                             b.begin());
}

// The demuxer's last word after the packets, and how far they reached against the declared length:
// a whole file ends with kEnd within the tolerance; a cut file with kCut (its structure or a
// shrinking source says so) or kEnd short of the declared length; a failing source with
// kReadError, never kEnd. Each fixture holds four seconds of audio, far more than the reads ahead.
TEST(AvCore, TheEndOfThePacketsTellsACutOrFailedFileFromAWholeOne) {
  struct Case {
    const char* name;
    Container container;
    // Bytes kept of the whole file `b`.
    std::function<size_t(const std::vector<uint8_t>& b)> keep;
    FaultySource::Fault fault;
    std::vector<AvDemuxer::Result> ends;  // any of these
    bool short_of_declared;
  };
  using R = AvDemuxer::Result;
  using F = FaultySource::Fault;
  auto whole = [](const std::vector<uint8_t>& b) { return b.size(); };
  auto half = [](const std::vector<uint8_t>& b) { return b.size() / 2; };
  const Case cases[] = {
      {"flac_whole", Container::kFlac, whole, F::kNone, {R::kEnd}, false},
      {"flac_cut", Container::kFlac, half, F::kNone, {R::kEnd}, true},
      {"wma_whole", Container::kAsfWma2, whole, F::kNone, {R::kEnd}, false},
      {"wma_cut", Container::kAsfWma2, half, F::kNone, {R::kEnd, R::kError}, true},
      {"ogg_whole", Container::kOggVorbis, whole, F::kNone, {R::kEnd}, false},
      {"ogg_cut_mid_page", Container::kOggVorbis, half, F::kNone, {R::kCut}, false},
      {"ogg_cut_at_a_page",
       Container::kOggVorbis,
       [](const std::vector<uint8_t>& b) { return OggPageAtOrAfter(b, b.size() / 2); },
       F::kNone,
       {R::kCut},
       false},
      {"flac_shrinks", Container::kFlac, whole, F::kShrinks, {R::kCut}, false},
      {"ogg_shrinks", Container::kOggVorbis, whole, F::kShrinks, {R::kCut}, false},
      {"flac_read_fails", Container::kFlac, whole, F::kReadFails, {R::kReadError}, false},
      {"wma_read_fails", Container::kAsfWma2, whole, F::kReadFails, {R::kReadError}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!test::HaveEncoderFor(c.container)) continue;
    // Long enough that half the file is more than libavformat reads ahead at the open (Ogg Vorbis
    // of a tone is small).
    const int64_t seconds = c.container == Container::kOggVorbis ? 40 : 8;
    static std::map<Container, std::vector<uint8_t>> made;
    if (!made.count(c.container)) made[c.container] = WriteAndRead(c.container, "ends.bin", 44100 * seconds);
    const std::vector<uint8_t>& all = made[c.container];
    const std::vector<uint8_t> bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(c.keep(all)));
    FaultySource source(bytes, c.fault, static_cast<int64_t>(bytes.size() / 2));
    std::string error;
    auto demux = AvDemuxer::OpenSource(&source, "", &error);
    ASSERT_TRUE(demux) << error;
    const AudioStreamInfo info = demux->AudioStreams().front();
    ASSERT_EQ(R::kOk, demux->Prime(info.index));
    StreamEnd end(info.declared_100ns);
    DemuxedPacket pkt;
    R r;
    int packets = 0;
    while ((r = demux->ReadPacket(&pkt)) == R::kOk) {
      if (pkt.stream_index != info.index) continue;
      end.Saw(pkt.start_100ns, pkt.duration_100ns);
      ++packets;
    }
    EXPECT_GT(packets, 0);
    EXPECT_NE(std::find(c.ends.begin(), c.ends.end(), r), c.ends.end()) << static_cast<int>(r);
    if (c.container != Container::kOggVorbis) {
      EXPECT_NEAR(static_cast<double>(end.declared()), seconds * 1e7, 1e6);
    }
    if (r == R::kEnd) {
      EXPECT_EQ(c.short_of_declared, end.FellShort());
    }
  }
}

// The lengths the containers declare, read by our own walks: right on a whole file, and on every
// cut of its first bytes either the same or none, never a read past what is there.
TEST(DeclaredLength, AsfHeaderAndOggLastPageOnWholeAndCutFiles) {
  if (test::HaveEncoderFor(Container::kAsfWma2)) {
    const std::vector<uint8_t> wma = WriteAndRead(Container::kAsfWma2, "declared.wma", 44100 * 2);
    MemoryByteSource whole(wma);
    const int64_t declared = AsfDeclaredDuration100ns(whole);
    EXPECT_NEAR(static_cast<double>(declared), 2e7, 1e6);
    for (size_t cut = 0; cut < std::min<size_t>(wma.size(), 1024); ++cut) {
      // Each cut in a buffer of exactly its size, so that a read past it shows under ASan.
      std::vector<uint8_t> part(wma.begin(), wma.begin() + static_cast<std::ptrdiff_t>(cut));
      MemoryByteSource source(part);
      const int64_t got = AsfDeclaredDuration100ns(source);
      EXPECT_TRUE(got == -1 || got == declared) << cut;
    }
    std::vector<uint8_t> broadcast = wma;
    // The broadcast flag: 88 bytes into the File Properties object, found by its GUID.
    static constexpr uint8_t kFileProperties[4] = {0xA1, 0xDC, 0xAB, 0x8C};
    auto at = std::search(broadcast.begin(), broadcast.end(), kFileProperties, kFileProperties + 4);
    ASSERT_NE(at, broadcast.end());
    at[88] |= 0x01;
    MemoryByteSource flagged(broadcast);
    EXPECT_EQ(-1, AsfDeclaredDuration100ns(flagged));
  }
  if (test::HaveEncoderFor(Container::kOggVorbis)) {
    const std::vector<uint8_t> ogg = WriteAndRead(Container::kOggVorbis, "declared.ogg", 44100 * 20);
    MemoryByteSource whole(ogg);
    EXPECT_TRUE(OggEndsWithEndOfStream(whole));
    std::vector<uint8_t> damaged = ogg;
    damaged[damaged.size() - 3] ^= 0x20;  // the last page's checksum no longer holds
    MemoryByteSource flipped(damaged);
    EXPECT_FALSE(OggEndsWithEndOfStream(flipped));
    for (size_t cut : {size_t{0}, size_t{26}, size_t{27}, ogg.size() / 2, OggPageAtOrAfter(ogg, ogg.size() / 2),
                       OggPageAtOrAfter(ogg, ogg.size() / 2) + 20, ogg.size() - 1}) {
      std::vector<uint8_t> part(ogg.begin(), ogg.begin() + static_cast<std::ptrdiff_t>(cut));
      MemoryByteSource source(part);
      EXPECT_FALSE(OggEndsWithEndOfStream(source)) << cut;
    }
  }
}

// StreamEnd's tolerance: the larger of 250 ms and two packets.
TEST(DeclaredLength, StreamEndAllowsRoundingButNotACut) {
  struct Case {
    const char* name;
    int64_t declared, packet, packets;
    bool short_of_it;
  };
  const Case cases[] = {
      {"Exact", 10000000, 230000, 43, false},  // 43 × 23 ms = 0.989 s of 1 s
      {"WithinQuarterSecond", 10000000, 100000, 76, false},
      {"PastQuarterSecond", 10000000, 100000, 74, true},
      {"WithinTwoLongPackets", 100000000, 10000000, 9, false},  // 1 s packets: 2 s allowed
      {"BeyondTwoLongPackets", 100000000, 10000000, 7, true},
      {"NothingDeclared", -1, 100000, 1, false},
  };
  for (const Case& c : cases) {
    StreamEnd end(c.declared);
    for (int64_t i = 0; i < c.packets; ++i) end.Saw(i * c.packet, c.packet);
    EXPECT_EQ(c.short_of_it, end.FellShort()) << c.name;
  }
}

// A file that cannot be read at random is refused at once, never waited on.
TEST(FileByteSourceTest, RefusesAFifoAndReadsARegularFile) {
  const std::string fifo = test::FixturePath("source.fifo");
  ::unlink(fifo.c_str());
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  std::unique_ptr<FileByteSource> file;
  EXPECT_TRUE(FAILED(FileByteSource::Open(std::wstring(fifo.begin(), fifo.end()).c_str(), &file)));
  EXPECT_FALSE(file);
  ::unlink(fifo.c_str());

  const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7};
  const std::string path = test::FixturePath("source.bin");
  ASSERT_TRUE(test::WriteBytes(path, bytes));
  ASSERT_EQ(S_OK, FileByteSource::Open(std::wstring(path.begin(), path.end()).c_str(), &file));
  EXPECT_EQ(7, file->Size());
  uint8_t out[5] = {};
  EXPECT_EQ(3, file->ReadAt(4, out));
  EXPECT_EQ(5, out[0]);
  EXPECT_EQ(5, file->ReadAt(0, out));
  EXPECT_EQ(0, file->ReadAt(7, out));
  EXPECT_EQ(-1, file->ReadAt(-1, out));
  // Cut shorter after the open: the reads find the end before the length.
  ASSERT_EQ(0, ::truncate(path.c_str(), 2));
  EXPECT_EQ(0, file->ReadAt(4, out));
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
            FileByteSource::Open(std::wstring(path.begin(), path.end()).append(L".none").c_str(), &file));
}

TEST(AvCore, DecoderRefusesParametersOutOfRange) {
  std::string error;
  AudioStreamInfo info;
  info.codec_id = 86018;  // AV_CODEC_ID_AAC
  info.sample_rate = 44100;
  info.channels = 200;
  EXPECT_FALSE(AvAudioDecoder::Create(info, &error));
  info.channels = 2;
  info.sample_rate = 0;
  EXPECT_FALSE(AvAudioDecoder::Create(info, &error));
  info.sample_rate = 44100;
  info.codec_id = -5;
  EXPECT_FALSE(AvAudioDecoder::Create(info, &error));
}

}  // namespace
}  // namespace orvik::media::filters
