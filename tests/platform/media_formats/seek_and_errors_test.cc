// Seeking to the middle of compressed files, and damaged input through the whole graph: errors,
// never a crash or a hang; a stream that fails while running queues EC_ERRORABORT.
#include <chrono>
#include <cmath>
#include <filesystem>

#include "format_graph.h"
#include "orvik/platform/media/filters/declared_length.h"
#include "orvik/platform/media/filters/format_filters.h"
#include "orvik/test/watchdog.h"
#include "signal.h"

namespace orvik::test {
namespace {

using namespace std::chrono_literals;

struct SeekCase {
  const char* file;
  bool mp3;
  Container container;
  int frame;  // codec frame in samples
};

TEST(FormatSeeking, PlayingFromTheMiddleDeliversTheRestWithinOneFrame) {
  Watchdog dog(60s, "seeking");
  const SeekCase cases[] = {{"seek.mp3", true, Container::kM4aAac, 1152},
                            {"seek.m4a", false, Container::kM4aAac, 1024},
                            {"seek.wma", false, Container::kAsfWma2, 2048},
                            {"seek.flac", false, Container::kFlac, 4608},
                            {"seek.ogg", false, Container::kOggVorbis, 2048}};
  for (const SeekCase& c : cases) {
    SCOPED_TRACE(c.file);
    const int64_t total = 44100 * 4;
    const std::string path = FixturePath(c.file);
    if (c.mp3) {
      Mp3Recipe s;
      s.tone.frames = total;
      s.header = VbrHeader::kXing;
      Mp3Fixture fx = MakeMp3(s);
      ASSERT_TRUE(WriteBytes(path, fx.bytes));
    } else {
      EncodedRecipe recipe;
      recipe.container = c.container;
      recipe.tone.frames = total;
      if (c.container == Container::kFlac) recipe.tone.sample_rate = 44100;
      ASSERT_TRUE(WriteEncoded(recipe, path));
    }
    FormatGraph g;
    ASSERT_EQ(S_OK, g.builder->RenderFile(Wide(path).c_str(), nullptr));
    LONGLONG duration = 0;
    ASSERT_EQ(S_OK, g.seeking->GetDuration(&duration));
    EXPECT_NEAR(static_cast<double>(duration), 4e7, c.frame * 1e7 / 44100 + 1);
    LONGLONG middle = 20000000;
    ASSERT_EQ(S_OK,
              g.seeking->SetPositions(&middle, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
    ASSERT_TRUE(g.PlayToEnd());
    auto pcm = g.Pcm();
    const double frames = static_cast<double>(pcm.size()) / 2;
    EXPECT_NEAR(frames, total / 2.0, c.frame * 1.5);
    // The length says where playing began; the tone (not silence or noise) is measured inside it,
    // away from the codec's padded end.
    pcm.resize(std::min<size_t>(pcm.size(), 44100 * 3 / 2 * 2));
    EXPECT_NEAR(ZeroCrossingHz(pcm, 2, 44100, 2205), 1000.0, 5.0);
    EXPECT_NEAR(Rms16(pcm, 2, 0, 2205), 0.5 / std::sqrt(2.0), 0.05);
  }
}

TEST(FormatSeeking, SeekingWhilePlayingRestartsFromTheNewPosition) {
  Watchdog dog(30s, "seek while playing");
  Mp3Recipe s;
  s.tone.frames = 44100 * 4;
  s.header = VbrHeader::kXing;
  Mp3Fixture fx = MakeMp3(s);
  const std::string path = FixturePath("seek_running.mp3");
  ASSERT_TRUE(WriteBytes(path, fx.bytes));
  FormatGraph g;
  ASSERT_EQ(S_OK, g.builder->RenderFile(Wide(path).c_str(), nullptr));
  g.capture->SetSampleDelay(5ms);
  ASSERT_EQ(S_OK, g.control->Run());
  ASSERT_TRUE(g.capture->WaitForBytes(20000, 5000ms));
  LONGLONG pos = 30000000;
  ASSERT_EQ(S_OK, g.seeking->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
  g.capture->SetSampleDelay(0ms);
  ASSERT_TRUE(g.WaitForEvent(EC_COMPLETE, 10000));
  auto segments = g.capture->Segments();
  ASSERT_GE(segments.size(), 2u);
  const size_t tail = g.capture->ByteCount() - segments.back().byte_offset;
  EXPECT_NEAR(static_cast<double>(tail) / 4, 44100.0, 1152 * 1.5);
}

// A gapless MP3 played from a seek point ends where the encoder's padding begins, just as it does
// when played from the start: the PCM after the seek is the playable length minus the seek point.
// The tone lengths vary the padding; one seek point lies inside the last frame.
TEST(FormatSeeking, GaplessMp3PlayedFromASeekPointEndsAtThePlayableEnd) {
  Watchdog dog(60s, "gapless seek");
  struct Case {
    const char* name;
    int rate, channels;
    bool vbr;
    int64_t tone_frames;
    int64_t seek_sample;  // negative: counted back from the playable end
  };
  const Case cases[] = {
      {"middle", 44100, 2, false, 44100 * 4, 44100 * 2},
      {"vbr_middle", 44100, 2, true, 44100 * 3 + 1000, 44100},
      {"mono", 44100, 1, false, 44100 * 2 + 700, 30000},
      {"early", 44100, 2, false, 44100 * 2 + 100, 50000},
      {"inside_last_frame", 44100, 2, false, 44100 * 2, -400},
      {"mpeg2_middle", 22050, 1, false, 22050 * 3 + 123, 22050},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mp3Recipe s;
    s.tone = {c.rate, c.channels, 1000.0, 0.5, c.tone_frames};
    s.vbr = c.vbr;
    s.bitrate_kbps = c.rate < 32000 ? 64 : 128;
    s.header = VbrHeader::kXing;
    Mp3Fixture fx = MakeMp3(s);
    SCOPED_TRACE(::testing::Message() << "padding " << fx.padding << ", delay " << fx.encoder_delay);
    const std::string path = FixturePath(std::string("gapless_seek_") + c.name + ".mp3");
    ASSERT_TRUE(WriteBytes(path, fx.bytes));
    const int64_t seek_sample = c.seek_sample >= 0 ? c.seek_sample : fx.samples + c.seek_sample;
    FormatGraph g;
    ASSERT_EQ(S_OK, g.builder->RenderFile(Wide(path).c_str(), nullptr));
    LONGLONG position = seek_sample * 10000000 / c.rate;
    ASSERT_EQ(S_OK,
              g.seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
    ASSERT_TRUE(g.PlayToEnd());
    const int64_t frames = static_cast<int64_t>(g.Pcm().size()) / c.channels;
    EXPECT_NEAR(static_cast<double>(frames), static_cast<double>(fx.samples - seek_sample), 1.0);
  }
}

TEST(FormatBadInput, DamagedFilesFailOrEndWithoutCrashOrHang) {
  Watchdog dog(60s, "bad input");
  Mp3Recipe s;
  s.tone.frames = 44100;
  Mp3Fixture fx = MakeMp3(s);
  std::vector<uint8_t> garbage_between = fx.bytes;
  std::vector<uint8_t> junk(2000);
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>((i * 131) ^ 0xFF);
  garbage_between.insert(garbage_between.begin() + static_cast<std::ptrdiff_t>(fx.bytes.size() / 2), junk.begin(),
                         junk.end());
  auto encoded = [](Container c, const char* name) {
    EncodedRecipe recipe;
    recipe.container = c;
    recipe.tone.frames = 44100;
    const std::string path = FixturePath(name);
    EXPECT_TRUE(WriteEncoded(recipe, path));
    return ReadBytes(path);
  };
  auto half = [](std::vector<uint8_t> v) {
    v.resize(v.size() / 2);
    return v;
  };
  std::vector<uint8_t> bad_header = encoded(Container::kM4aAac, "bad_header_src.m4a");
  for (size_t i = 0; i + 4 < bad_header.size() && i < 4096; i += 7) bad_header[i] ^= 0x5A;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool must_fail;  // RenderFile must refuse it
    bool must_play;  // it must play to EC_COMPLETE
  };
  const Case cases[] = {
      {"zeros.mp3", std::vector<uint8_t>(200000, 0), true, false},
      {"empty.mp3", {}, true, false},
      {"random.mp3", junk, true, false},
      {"truncated.mp3", std::vector<uint8_t>(fx.bytes.begin(), fx.bytes.begin() + fx.bytes.size() / 2 + 77), false,
       true},
      {"garbage_between.mp3", garbage_between, false, true},
      {"truncated.m4a", half(encoded(Container::kM4aAac, "t.m4a")), false, false},
      {"bad_header.m4a", bad_header, false, false},
      {"truncated.wma", half(encoded(Container::kAsfWma2, "t.wma")), false, false},
      {"truncated.flac", half(encoded(Container::kFlac, "t.flac")), false, false},
      {"truncated.ogg", half(encoded(Container::kOggVorbis, "t.ogg")), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = FixturePath(c.name);
    ASSERT_TRUE(WriteBytes(path, c.bytes));
    FormatGraph g;
    HRESULT hr = g.builder->RenderFile(Wide(path).c_str(), nullptr);
    if (c.must_fail) {
      EXPECT_TRUE(FAILED(hr));
      continue;
    }
    if (FAILED(hr)) {
      EXPECT_FALSE(c.must_play);
      continue;
    }
    ASSERT_EQ(S_OK, g.control->Run());
    LONG code = 0;
    LONG_PTR p1, p2;
    bool ended = false;
    while (g.events->GetEvent(&code, &p1, &p2, 10000) == S_OK) {
      g.events->FreeEventParams(code, p1, p2);
      if (code == EC_COMPLETE || code == EC_ERRORABORT) {
        ended = true;
        break;
      }
    }
    ASSERT_TRUE(ended) << "neither completion nor an error";
    if (c.must_play) {
      EXPECT_EQ(EC_COMPLETE, code);
      EXPECT_GT(g.capture->ByteCount(), 0u);
    }
    // Never more than the whole tone, plus a frame.
    EXPECT_LE(g.capture->ByteCount(), (44100u + 4608u) * 4u);
  }
}

// Every format indexed or opened whole, then cut to a quarter before it runs: the stream ends with
// EC_ERRORABORT (the cut, not a completion) after the audio that was still there. The compressed
// files are long enough that the readers cannot have taken them in whole at the open.
TEST(FormatBadInput, FileThatShrinksWhileRunningQueuesErrorAbort) {
  Watchdog dog(60s, "shrinking file");
  struct Case {
    const char* file;
    bool mp3;
    Container container;
    int64_t seconds;
  };
  const Case cases[] = {{"shrinks.mp3", true, Container::kM4aAac, 3},
                        {"shrinks.flac", false, Container::kFlac, 12},
                        {"shrinks.ogg", false, Container::kOggVorbis, 60},
                        {"shrinks.wma", false, Container::kAsfWma2, 20},
                        {"shrinks.m4a", false, Container::kM4aAac, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = FixturePath(c.file);
    if (c.mp3) {
      Mp3Recipe s;
      s.tone.frames = 44100 * c.seconds;
      ASSERT_TRUE(WriteBytes(path, MakeMp3(s).bytes));
    } else {
      if (!HaveEncoderFor(c.container)) continue;
      EncodedRecipe recipe;
      recipe.container = c.container;
      recipe.tone.frames = 44100 * c.seconds;
      ASSERT_TRUE(WriteEncoded(recipe, path));
    }
    const auto size = std::filesystem::file_size(path);
    FormatGraph g;
    ASSERT_EQ(S_OK, g.builder->RenderFile(Wide(path).c_str(), nullptr));
    // The splitter has indexed what it reads at connection, the demuxers their headers; now most
    // of the file is gone.
    std::filesystem::resize_file(path, size / 4);
    ASSERT_EQ(S_OK, g.control->Run());
    LONG_PTR hr = 0;
    EXPECT_TRUE(g.WaitForEvent(EC_ERRORABORT, 10000, &hr));
    if (!c.mp3) {
      EXPECT_EQ(media::filters::kStreamCutShort, static_cast<HRESULT>(hr));
    }
  }
}

}  // namespace
}  // namespace orvik::test
