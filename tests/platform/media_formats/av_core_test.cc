// libavformat over a byte source and libavcodec decoding, on fixtures of every container the
// generic parser and the Windows Media and .m4a sources read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "orvik/platform/media/formats/av_audio_decoder.h"
#include "orvik/platform/media/formats/av_demuxer.h"
#include "orvik/test/encoded_fixtures.h"
#include "orvik/test/wave_fixture.h"
#include "signal.h"

namespace orvik::media::formats {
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
    test::EncodedSpec recipe;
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

TEST(AvCore, OpensByPathAndSeeksToTheMiddle) {
  test::EncodedSpec recipe;
  recipe.container = Container::kM4aAac;
  recipe.tone.frames = 44100 * 4;
  const std::string path = test::FixturePath("seek.m4a");
  ASSERT_TRUE(test::WriteEncoded(recipe, path));
  std::string error;
  auto demux = AvDemuxer::OpenPath(path, &error);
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
  test::EncodedSpec recipe;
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
}  // namespace orvik::media::formats
