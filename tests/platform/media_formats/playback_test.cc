// Every format plays to its end through RenderFile into the capture renderer: the PCM that arrives
// has the source's length, frequency and level.
#include <chrono>
#include <cmath>

#include "format_graph.h"
#include "orvik/platform/media/filters/format_filters.h"
#include "orvik/platform/media/filters/format_ids.h"
#include "orvik/test/watchdog.h"
#include "signal.h"

namespace orvik::test {
namespace {

using namespace std::chrono_literals;

// RenderAndPlay fills this and ExpectTone reads it. The samples are interleaved, so a frame count
// is pcm.size() / channels. Rate and channels are taken from the renderer's connected type rather
// than from the recipe, which is what makes comparing them with the recipe a real check.
struct Played {
  std::vector<int16_t> pcm;
  int rate = 0, channels = 0;
};

::testing::AssertionResult RenderAndPlay(const std::string& path, Played* out, FormatGraph* g) {
  // Tested with FAILED rather than against S_OK, so a partial success still goes on to be played.
  HRESULT hr = g->builder->RenderFile(Wide(path).c_str(), nullptr);
  if (FAILED(hr)) return ::testing::AssertionFailure() << "RenderFile " << std::hex << hr;
  media::MediaType mt = g->capture->ConnectedType();
  const WAVEFORMATEX* wfx = mt.WaveFormat();
  // The samples are handled as int16_t from here on, so any other depth stops here instead of
  // being measured as noise.
  if (!wfx || wfx->wBitsPerSample != 16) return ::testing::AssertionFailure() << "capture not fed 16-bit PCM";
  out->rate = static_cast<int>(wfx->nSamplesPerSec);
  out->channels = wfx->nChannels;
  if (!g->PlayToEnd()) return ::testing::AssertionFailure() << "no EC_COMPLETE";
  out->pcm = g->Pcm();
  if (g->capture->EndOfStreamCount() != 1) return ::testing::AssertionFailure() << "end of stream count";
  return ::testing::AssertionSuccess();
}

void ExpectTone(const Played& p, const ToneRecipe& tone) {
  EXPECT_EQ(p.rate, tone.sample_rate);
  EXPECT_EQ(p.channels, tone.channels);
  // Only the first 90% of the tone is measured, or less if fewer frames arrived, to keep the
  // codec's padded end out of the level. A tone of 88533 frames gives 79679.
  const size_t inner_frames = std::min<size_t>(p.pcm.size() / p.channels, static_cast<size_t>(tone.frames * 9 / 10));
  std::vector<int16_t> inner(p.pcm.begin(), p.pcm.begin() + inner_frames * p.channels);
  const size_t skip = static_cast<size_t>(tone.sample_rate / 10);
  EXPECT_NEAR(ZeroCrossingHz(inner, p.channels, p.rate, skip), tone.frequency, tone.frequency * 0.005);
  // A sine's RMS is its peak over the square root of two: level 0.5 gives about 0.354, so 0.314 to
  // 0.394 passes.
  EXPECT_NEAR(Rms16(inner, p.channels, 0, skip), tone.level / std::sqrt(2.0), 0.04);
}

struct Mp3Case {
  const char* name;
  int rate, channels, kbps;
  bool vbr;
  VbrHeader header;
  bool exact;  // delay and padding recorded: exactly the tone's length
};

// The sample rates span the MPEG versions: 44100 and 48000 Hz are MPEG-1, 22050 Hz is MPEG-2 and
// 11025 Hz is MPEG-2.5.
TEST(FormatPlayback, Mp3PlaysThroughSplitterAndDecoderWithTheToneLength) {
  Watchdog dog(60s, "mp3 playback");
  const Mp3Case cases[] = {
      {"cbr128_lame", 44100, 2, 128, false, VbrHeader::kXing, true},
      {"vbr_lame", 44100, 2, 0, true, VbrHeader::kXing, true},
      {"cbr320_plain", 48000, 2, 320, false, VbrHeader::kNone, false},
      {"mpeg2_vbri", 22050, 1, 64, false, VbrHeader::kVbri, false},
      {"mpeg25", 11025, 2, 32, false, VbrHeader::kXing, true},
  };
  for (const Mp3Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mp3Recipe s;
    // The odd 333 frames keep the tone from filling whole codec frames. At 44100 Hz, 88533 samples
    // are 76 frames of 1152 with 981 over, so an untrimmed end shows up in the exact rows.
    s.tone = {c.rate, c.channels, 1000.0, 0.5, c.rate * 2 + 333};
    s.bitrate_kbps = c.kbps;
    s.vbr = c.vbr;
    s.header = c.header;
    s.id3_sizes = {1500};
    Mp3Fixture fx = MakeMp3(s);
    const std::string path = FixturePath(std::string(c.name) + ".mp3");
    ASSERT_TRUE(WriteBytes(path, fx.bytes));
    FormatGraph g;
    Played p;
    ASSERT_TRUE(RenderAndPlay(path, &p, &g));
    EXPECT_TRUE(g.Has(CLSID_MPEG1Splitter));
    EXPECT_TRUE(g.Has(CLSID_CMpegAudioCodec));
    const int64_t frames = static_cast<int64_t>(p.pcm.size()) / c.channels;
    if (c.exact) {
      EXPECT_EQ(frames, fx.samples);
    } else {
      // Without a recorded delay and padding there is nothing to trim by, so the full content of
      // each audio frame is expected: 1152 samples a frame at 48000 Hz, 576 at 22050 Hz.
      EXPECT_EQ(frames, fx.audio_frames * fx.samples_per_frame);
    }
    LONGLONG duration = 0;
    ASSERT_EQ(S_OK, g.seeking->GetDuration(&duration));
    // Duration is in units of 100 ns and must match the frames that really arrived to within one
    // unit; 88533 frames at 44100 Hz are about 20075510.
    EXPECT_NEAR(static_cast<double>(duration), frames * 1e7 / c.rate, 1.0);
    ExpectTone(p, s.tone);
  }
}

TEST(FormatPlayback, WrappedMp3FilesPlayThroughTheGenericParser) {
  Watchdog dog(30s, "wrapped mp3");
  Mp3Recipe s;
  s.tone.frames = 44100;
  Mp3Fixture fx = MakeMp3(s);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {{"riff_wave.wav", WrapRiffWave(fx.bytes, 44100, 2, 128)}, {"garbage_front.mp3", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = c.bytes;
    // Empty bytes mark the row built here: 3000 bytes of 0x55 ahead of the MP3. An MPEG frame
    // header starts with eleven set bits, which this filler cannot contain, so the parser has to
    // search past it.
    if (bytes.empty()) {
      bytes.assign(3000, 0x55);
      bytes.insert(bytes.end(), fx.bytes.begin(), fx.bytes.end());
    }
    const std::string path = FixturePath(c.name);
    ASSERT_TRUE(WriteBytes(path, bytes));
    FormatGraph g;
    Played p;
    ASSERT_TRUE(RenderAndPlay(path, &p, &g));
    const int64_t frames = static_cast<int64_t>(p.pcm.size()) / 2;
    // The expected value is the untrimmed length; two frames, 2304 samples, leave room for
    // trimming at the ends.
    EXPECT_NEAR(static_cast<double>(frames), static_cast<double>(fx.audio_frames * fx.samples_per_frame), 1152 * 2);
    ExpectTone(p, s.tone);
  }
}

// The tolerance is 1 for AIFF because PCM has no codec frame to round to.
struct ContainerCase {
  const char* file;
  Container container;
  int rate, channels;
  int frame;  // codec frame: the tolerance on the length
};

// RenderFile takes ASF files through the Windows Media source and every other container through
// the file source and the generic parser.
TEST(FormatPlayback, ContainersPlayThroughTheirSourceAndDecoder) {
  Watchdog dog(60s, "container playback");
  const ContainerCase cases[] = {
      {"tone.wma", Container::kAsfWma2, 44100, 2, 2048}, {"tone.m4a", Container::kM4aAac, 44100, 2, 1024},
      {"tone.flac", Container::kFlac, 48000, 1, 4608},   {"tone.ogg", Container::kOggVorbis, 44100, 2, 2048},
      {"tone.opus", Container::kOggOpus, 48000, 2, 960}, {"tone.aiff", Container::kAiff, 22050, 2, 1},
      {"tone.aac", Container::kAdtsAac, 44100, 2, 2048},
  };
  for (const ContainerCase& c : cases) {
    SCOPED_TRACE(c.file);
    // Where the encoder is absent the row is passed over and does not count as a failure.
    if (!HaveEncoderFor(c.container)) continue;
    EncodedRecipe recipe;
    recipe.container = c.container;
    recipe.tone = {c.rate, c.channels, 1000.0, 0.5, c.rate * 2 + 99};
    const std::string path = FixturePath(c.file);
    ASSERT_TRUE(WriteEncoded(recipe, path));
    FormatGraph g;
    Played p;
    ASSERT_TRUE(RenderAndPlay(path, &p, &g));
    EXPECT_TRUE(g.Has(c.container == Container::kAsfWma2 ? CLSID_WMAsfReader : media::CLSID_OrvikGenericParser));
    const int64_t frames = static_cast<int64_t>(p.pcm.size()) / c.channels;
    EXPECT_NEAR(static_cast<double>(frames), static_cast<double>(recipe.tone.frames), c.frame);
    ExpectTone(p, recipe.tone);
  }
}

}  // namespace
}  // namespace orvik::test
