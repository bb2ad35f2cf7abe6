// libmpg123 feed-mode decoding: exact gapless length, tone, and damaged input.
#include "orvik/platform/media/filters/mpg123_decoder.h"

#include <gtest/gtest.h>

#include "orvik/test/encoded_fixtures.h"
#include "signal.h"

namespace orvik::media::filters {
namespace {

// Feeds the stream to one decoder in slices of `piece` bytes, the last one shorter if need be, and
// gathers the output of all calls in one vector. `piece` must not be zero, or the loop would not
// advance.
std::vector<int16_t> DecodeAll(const std::vector<uint8_t>& bytes, bool gapless, size_t piece,
                               Mpg123Decoder** keep = nullptr) {
  std::string error;
  auto d = Mpg123Decoder::Create(gapless, &error);
  EXPECT_TRUE(d) << error;
  std::vector<int16_t> pcm;
  // EXPECT_TRUE does not stop the function, so this return keeps a failed creation from being
  // dereferenced below.
  if (!d) return pcm;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    const size_t n = std::min(piece, bytes.size() - at);
    EXPECT_TRUE(d->Decode(std::span<const uint8_t>(bytes.data() + at, n), &pcm)) << d->error();
  }
  return pcm;
}

TEST(Mpg123Decoder, GaplessOutputHasTheToneLengthFrequencyAndLevel) {
  struct Case {
    int rate, channels, kbps;
    bool vbr;
  };
  const Case cases[] = {{44100, 2, 128, false},
                        {44100, 2, 320, false},
                        {48000, 1, 0, true},
                        {22050, 2, 64, false},
                        {11025, 1, 32, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz " << c.kbps << " kbit/s vbr " << c.vbr);
    test::Mp3Recipe s;
    // The extra 123 keeps the length off a frame boundary: 44100 Hz gives 66273 samples, about
    // 57.5 frames of 1152, so the exact length comes out only if the end padding is trimmed.
    s.tone = {c.rate, c.channels, 440.0, 0.5, c.rate * 3 / 2 + 123};
    s.bitrate_kbps = c.kbps;
    s.vbr = c.vbr;
    s.header = test::VbrHeader::kXing;
    auto fx = test::MakeMp3(s);
    // The first size hands over the whole stream in one call; 333 bytes is less than a 128 kbit/s
    // frame at 44.1 kHz (417 or 418 bytes), so frames are split across calls.
    for (size_t piece : {size_t{1} << 20, size_t{333}}) {
      auto pcm = DecodeAll(fx.bytes, /*gapless=*/true, piece);
      ASSERT_EQ(static_cast<int64_t>(pcm.size()), fx.samples * c.channels) << "piece " << piece;
    }
    auto pcm = DecodeAll(fx.bytes, true, 4096);
    EXPECT_NEAR(test::ZeroCrossingHz(pcm, c.channels, c.rate, c.rate / 10), 440.0, 2.0);
    // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354.
    EXPECT_NEAR(test::Rms16(pcm, c.channels, 0, c.rate / 10), 0.5 / std::sqrt(2.0), 0.03);
  }
}

// A header frame without delay and padding drops only the decoder's own delay (529 samples); with
// no header frame at all every frame is decoded whole.
TEST(Mpg123Decoder, WithoutTheLameTagNothingOfTheToneIsTrimmed) {
  test::Mp3Recipe s;
  s.tone.frames = 30000;
  s.header = test::VbrHeader::kXing;
  s.lame_tag = false;
  auto fx = test::MakeMp3(s);
  // The 529 samples are per channel, so they come off before doubling for stereo.
  const int64_t expected = (fx.audio_frames * fx.samples_per_frame - 529) * 2;
  auto pcm = DecodeAll(fx.bytes, true, 4096);
  EXPECT_EQ(static_cast<int64_t>(pcm.size()), expected);
  pcm = DecodeAll(fx.frames, true, 4096);
  EXPECT_EQ(static_cast<int64_t>(pcm.size()), fx.audio_frames * fx.samples_per_frame * 2);
}

TEST(Mpg123Decoder, ResetStartsANewStreamAndGarbageIsSurvived) {
  test::Mp3Recipe s;
  s.tone.frames = 44100;
  auto fx = test::MakeMp3(s);
  std::string error;
  auto d = Mpg123Decoder::Create(true, &error);
  ASSERT_TRUE(d);
  std::vector<int16_t> pcm;
  std::vector<uint8_t> junk(5000);
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i * 7919 + (i >> 3));
  // The result is ignored because junk may be refused or skipped; what matters is that the decoder
  // still takes real frames afterwards.
  d->Decode(junk, &pcm);
  const size_t half = fx.frames.size() / 2;
  // Half the bytes can end inside a frame, which leaves Reset a partly fed stream to drop.
  ASSERT_TRUE(d->Decode(std::span<const uint8_t>(fx.frames.data(), half), &pcm));
  ASSERT_TRUE(d->Reset());
  // Decode appends, so the earlier output has to go before the count below.
  pcm.clear();
  ASSERT_TRUE(d->Decode(std::span<const uint8_t>(fx.frames.data(), fx.frames.size()), &pcm));
  EXPECT_EQ(d->sample_rate(), 44100);
  EXPECT_EQ(d->channels(), 2);
  // A lower bound only: up to two frames, 4608 values at 1152 stereo samples each, may be missing.
  EXPECT_GE(static_cast<int64_t>(pcm.size()), (fx.audio_frames - 2) * fx.samples_per_frame * 2);
}

}  // namespace
}  // namespace orvik::media::filters
