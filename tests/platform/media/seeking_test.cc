// Seeking and positions: a seek made while stopped, paused or running lands where asked (the first
// sample after it starts within 1 ms of the position), a stop position ends the stream there with
// EC_COMPLETE, and rates 0.25..4 play at that speed while others are refused.
#include <chrono>
#include <cmath>

#include "graph_helpers.h"
#include "orvik/test/watchdog.h"

namespace orvik::test {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kRate = 44100;

// Writes a tone to a wave file and builds a graph that plays it into a capturing renderer, keeping
// the written bytes in `samples` for comparison. The capture is added before RenderFile, because
// rendering tries filters already in the graph before it looks for new ones.
struct CaptureGraph {
  Graph g;
  ComPtr<CaptureRenderer> capture = CaptureRenderer::Create();
  WaveRecipe tone;
  std::vector<uint8_t> samples;

  explicit CaptureGraph(const std::string& name, uint32_t frames = kRate * 5) {
    tone.sample_rate = kRate;
    tone.frames = frames;
    samples = MakeToneSamples(tone);
    std::string path = FixturePath(name);
    EXPECT_TRUE(WriteBytes(path, MakeWaveFile(tone, samples)));
    EXPECT_EQ(S_OK, g.builder->AddFilter(capture->filter(), L"Capture"));
    EXPECT_EQ(S_OK, g.builder->RenderFile(Wide(path).c_str(), nullptr));
  }
  size_t FrameBytes() const { return tone.channels * tone.bits / 8; }
};

enum class SeekWhen { kStopped, kPaused, kRunning };

struct SeekCase {
  const char* name;
  SeekWhen when;
  REFERENCE_TIME position;  // deliberately not on a frame boundary
};

void PrintTo(const SeekCase& c, std::ostream* os) {
  *os << c.name;
}

class SeekLandingTest : public ::testing::TestWithParam<SeekCase> {};

TEST_P(SeekLandingTest, FirstSampleAfterTheSeekStartsWithinOneMillisecond) {
  Watchdog dog(20s, "seek landing");
  const SeekCase& c = GetParam();
  CaptureGraph cg(std::string("seek_") + c.name + ".wav");
  LONGLONG pos = c.position;
  if (c.when == SeekWhen::kPaused) {
    ASSERT_EQ(S_OK, cg.g.control->Pause());
    OAFilterState fs;
    // Waits up to 5 s for the pause to complete, so that the seek meets a settled paused graph and
    // not one still changing state.
    ASSERT_EQ(S_OK, cg.g.control->GetState(5000, &fs));
  } else if (c.when == SeekWhen::kRunning) {
    // The delay slows the capture so that the file is still being delivered when the seek comes;
    // the wait for one byte makes sure data has begun to flow.
    cg.capture->SetSampleDelay(5ms);
    ASSERT_EQ(S_OK, cg.g.control->Run());
    ASSERT_TRUE(cg.capture->WaitForBytes(1, 5s));
  }
  ASSERT_EQ(S_OK, cg.g.seeking->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
  // A running position moves on between the two calls, so only a stopped or paused graph is held
  // to the exact value.
  if (c.when != SeekWhen::kRunning) {
    LONGLONG now = 0;
    ASSERT_EQ(S_OK, cg.g.seeking->GetCurrentPosition(&now));
    EXPECT_EQ(c.position, now);
  }
  if (c.when != SeekWhen::kRunning) {
    ASSERT_EQ(S_OK, cg.g.control->Run());
  }
  ASSERT_TRUE(cg.g.WaitForEvent(EC_COMPLETE, 10000));

  std::vector<CapturedSegment> segs = cg.capture->Segments();
  ASSERT_FALSE(segs.empty());
  // A paused or running graph may have captured a segment before the seek, so the last one is the
  // one to check.
  const CapturedSegment& s = segs.back();
  EXPECT_EQ(c.position, s.start);
  ASSERT_TRUE(s.has_first_sample);
  // Sample times count from the segment start in stream time, and the rate scales them to media
  // time: at rate 2 a stamp of 5,000,000 would lie 10,000,000 units into the segment.
  double first_media_time = static_cast<double>(s.start) + static_cast<double>(s.first_sample_start) * s.rate;
  EXPECT_NEAR(static_cast<double>(c.position), first_media_time, Ms(1));

  // The bytes from the seek on are the file's from the asked frame (within one frame) to its end.
  std::vector<uint8_t> bytes = cg.capture->Bytes();
  std::vector<uint8_t> after(bytes.begin() + static_cast<std::ptrdiff_t>(s.byte_offset), bytes.end());
  // Truncates to the frame that holds the position: 12345678 × 44100 / 10^7 = 54444.44 gives frame
  // 54444. Of 220500 frames 166056 then remain, and the bounds below accept 166056 or 166055, so
  // the seek may be rounded down or up.
  auto asked_frame = static_cast<size_t>(c.position * kRate / kUnitsPerSecond);
  size_t total_frames = cg.samples.size() / cg.FrameBytes();
  size_t got_frames = after.size() / cg.FrameBytes();
  ASSERT_GE(got_frames + 1, total_frames - asked_frame);
  ASSERT_LE(got_frames, total_frames - asked_frame);
  // Counted back from the end of the file, so the byte comparison lines up whichever way the seek
  // was rounded: 166055 frames received means the first was 54445.
  size_t first_frame = total_frames - got_frames;
  EXPECT_TRUE(std::equal(after.begin(), after.end(), cg.samples.begin() + first_frame * cg.FrameBytes()));
}

INSTANTIATE_TEST_SUITE_P(Seeks, SeekLandingTest,
                         ::testing::Values(SeekCase{"stopped", SeekWhen::kStopped, 12345678},
                                           SeekCase{"paused", SeekWhen::kPaused, 23456789},
                                           SeekCase{"running", SeekWhen::kRunning, 31234567},
                                           SeekCase{"stopped_at_zero", SeekWhen::kStopped, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SeekingPositions, StopPositionEndsTheStreamThereWithOneCompletion) {
  Watchdog dog(20s, "stop position");
  CaptureGraph cg("stoppos.wav");
  LONGLONG start = Ms(1000), stop = Ms(2000);
  ASSERT_EQ(S_OK,
            cg.g.seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning));
  LONGLONG got_stop = 0;
  ASSERT_EQ(S_OK, cg.g.seeking->GetStopPosition(&got_stop));
  EXPECT_EQ(stop, got_stop);
  ASSERT_EQ(S_OK, cg.g.control->Run());
  ASSERT_TRUE(cg.g.WaitForEvent(EC_COMPLETE, 10000));
  // One second at 44100 Hz lies between the two positions, and both fall on a frame boundary, so
  // the count needs no tolerance.
  EXPECT_EQ(kRate * cg.FrameBytes(), cg.capture->ByteCount());
  std::vector<uint8_t> bytes = cg.capture->Bytes();
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), cg.samples.begin() + kRate * cg.FrameBytes()));
  LONGLONG pos = 0;
  ASSERT_EQ(S_OK, cg.g.seeking->GetCurrentPosition(&pos));
  EXPECT_EQ(stop, pos);
  // The wait above has taken the first EC_COMPLETE, so one found here would be a second.
  for (LONG code : cg.g.DrainEvents(100)) EXPECT_NE(EC_COMPLETE, code);
}

TEST(SeekingPositions, StopPositionSetWhileRunningEndsTheStreamThere) {
  Watchdog dog(20s, "stop position running");
  setenv("ORVIK_AUDIO_OUTPUT", "null", 1);
  WaveRecipe tone;
  tone.frames = kRate * 3;
  std::string path = WriteTone("stoprun.wav", tone);
  Graph g;
  ASSERT_EQ(S_OK, g.builder->RenderFile(Wide(path).c_str(), nullptr));
  ASSERT_EQ(S_OK, g.control->Run());
  std::this_thread::sleep_for(100ms);
  // About 300 ms of play are left to this stop, while the whole 3 s file would need some 2.9 s
  // more; the 1500 ms limit below tells the two apart.
  LONGLONG stop = Ms(400);
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(S_OK, g.seeking->SetPositions(nullptr, AM_SEEKING_NoPositioning, &stop, AM_SEEKING_AbsolutePositioning));
  ASSERT_TRUE(g.WaitForEvent(EC_COMPLETE, 5000));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
  LONGLONG pos = 0;
  ASSERT_EQ(S_OK, g.seeking->GetCurrentPosition(&pos));
  EXPECT_EQ(stop, pos);
}

TEST(SeekingPositions, SeekWhileRunningMovesTheClockPosition) {
  Watchdog dog(20s, "running seek position");
  setenv("ORVIK_AUDIO_OUTPUT", "null", 1);
  WaveRecipe tone;
  // The recipe's sample rate is left at its default, and the exact 10 s duration below holds only
  // while that default equals kRate.
  tone.frames = kRate * 10;
  std::string path = WriteTone("runseek.wav", tone);
  Graph g;
  ASSERT_EQ(S_OK, g.builder->RenderFile(Wide(path).c_str(), nullptr));
  LONGLONG duration = 0;
  ASSERT_EQ(S_OK, g.seeking->GetDuration(&duration));
  EXPECT_EQ(Ms(10000), duration);
  ASSERT_EQ(S_OK, g.control->Run());
  std::this_thread::sleep_for(100ms);
  LONGLONG target = Ms(7000);
  ASSERT_EQ(S_OK, g.seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
  LONGLONG pos = 0;
  ASSERT_EQ(S_OK, g.seeking->GetCurrentPosition(&pos));
  EXPECT_GE(pos, target);
  EXPECT_LT(pos, target + Ms(250));
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(S_OK, g.seeking->GetCurrentPosition(&pos));
  // After another 300 ms the position must have moved on from the target; the wide range leaves
  // room for a slow start or a late wake-up.
  EXPECT_GT(pos, target + Ms(100));
  EXPECT_LT(pos, target + Ms(1000));
}

TEST(SeekingRate, RatesOutsideTheTempoRangeAreRefused) {
  CaptureGraph cg("rates.wav", kRate);
  // 0.2 and 4.5 lie just outside the two limits. NaN compares false with any bound, so a plain
  // check for too low or too high would let it through.
  for (double bad : {0.0, -1.0, 0.2, 4.5, 10.0, std::nan("")}) {
    EXPECT_EQ(E_INVALIDARG, cg.g.seeking->SetRate(bad)) << bad;
  }
  double rate = 0;
  ASSERT_EQ(S_OK, cg.g.seeking->GetRate(&rate));
  EXPECT_EQ(1.0, rate);
  for (double good : {0.25, 0.5, 2.0, 4.0}) {
    EXPECT_EQ(S_OK, cg.g.seeking->SetRate(good)) << good;
    ASSERT_EQ(S_OK, cg.g.seeking->GetRate(&rate));
    EXPECT_EQ(good, rate);
  }
}

TEST(SeekingRate, DoubleRatePlaysInHalfTheTime) {
  Watchdog dog(20s, "rate 2");
  setenv("ORVIK_AUDIO_OUTPUT", "null", 1);
  WaveRecipe tone;
  tone.frames = kRate * 2;  // 2 s of media: 1 s at double rate
  std::string path = WriteTone("rate2.wav", tone);
  Graph g;
  ASSERT_EQ(S_OK, g.builder->RenderFile(Wide(path).c_str(), nullptr));
  ASSERT_EQ(S_OK, g.seeking->SetRate(2.0));
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(S_OK, g.control->Run());
  std::this_thread::sleep_for(250ms);
  LONGLONG pos = 0;
  ASSERT_EQ(S_OK, g.seeking->GetCurrentPosition(&pos));
  // After 250 ms about 500 ms of media have played; at rate 1 it would be about 250, short of this
  // bound.
  EXPECT_GT(pos, Ms(300));  // media time runs twice as fast as the clock
  ASSERT_TRUE(g.WaitForEvent(EC_COMPLETE, 5000));
  auto elapsed = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(elapsed, 900ms);
  EXPECT_LT(elapsed, 1800ms);
}

TEST(SeekingRate, RateChangeWhileRunningKeepsThePosition) {
  Watchdog dog(20s, "rate change running");
  CaptureGraph cg("ratechange.wav");
  cg.capture->SetSampleDelay(5ms);
  ASSERT_EQ(S_OK, cg.g.control->Run());
  ASSERT_TRUE(cg.capture->WaitForBytes(cg.FrameBytes() * kRate / 2, 5s));
  ASSERT_EQ(S_OK, cg.g.seeking->SetRate(0.5));
  ASSERT_TRUE(cg.g.WaitForEvent(EC_COMPLETE, 10000));
  std::vector<CapturedSegment> segs = cg.capture->Segments();
  ASSERT_GE(segs.size(), 2u);
  EXPECT_EQ(0.5, segs.back().rate);
  // The change came after half a second had been captured, so a restart from the beginning of the
  // file would show here.
  EXPECT_GE(segs.back().start, Ms(400));
  // The capture sees the file's samples (a capture does not stretch), with no gap or repeat
  // beyond the restart point.
  size_t after_restart = cg.capture->ByteCount() - segs.back().byte_offset;
  // A start of 5,000,000 gives frame 22050, leaving 198450 frames to the end; the tolerance of one
  // frame covers the truncation.
  size_t restart_frame = static_cast<size_t>(segs.back().start * kRate / kUnitsPerSecond);
  EXPECT_NEAR(static_cast<double>(cg.samples.size() - restart_frame * cg.FrameBytes()),
              static_cast<double>(after_restart), static_cast<double>(cg.FrameBytes()));
}

}  // namespace
}  // namespace orvik::test
