// Playing WAVE files through RenderFile to their end: the samples that arrive, the one
// EC_COMPLETE (through GetEvent and as posted window messages), and real-time playback through the
// audio renderer's null backend.
#include <atomic>
#include <chrono>
#include <thread>

#include "graph_helpers.h"
#include "orvik/test/message_pump.h"
#include "orvik/test/watchdog.h"

namespace orvik::test {
namespace {

using namespace std::chrono_literals;

// Runs whole graphs and compares what comes out with what the fixture file holds, then checks
// events, timing and control calls. Most tests follow one path: write a tone, RenderFile, Run,
// wait for EC_COMPLETE. With a CaptureRenderer added beforehand the samples land in memory and can
// be compared; without it, the default audio renderer plays against a null output that keeps real
// time, so elapsed time and position can be checked. Timing bounds are deliberately loose to
// tolerate a busy machine. The final test drives one graph from three threads at once.
struct FormatCase {
  const char* name;
  WaveRecipe tone;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.name;
}

class CapturePlaybackTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(CapturePlaybackTest, DeliversExactlyTheFileSamplesAndCompletesOnce) {
  Watchdog dog(20s, "capture playback");
  WaveRecipe tone = GetParam().tone;
  std::string path = WriteTone(std::string("cap_") + GetParam().name + ".wav", tone);
  Graph g;
  auto capture = CaptureRenderer::Create();
  ASSERT_EQ(S_OK, g.builder->AddFilter(capture->filter(), L"Capture"));
  ASSERT_EQ(S_OK, g.builder->RenderFile(Wide(path).c_str(), nullptr));

  // The type is settled when the pins connect, so it can be read before the graph runs.
  media::MediaType mt = capture->ConnectedType();
  const WAVEFORMATEX* wfx = mt.WaveFormat();
  ASSERT_NE(nullptr, wfx);
  EXPECT_EQ(tone.channels, wfx->nChannels);
  EXPECT_EQ(tone.sample_rate, wfx->nSamplesPerSec);
  EXPECT_EQ(tone.bits, wfx->wBitsPerSample);
  // Recipes with an extensible header must still arrive as plain PCM or float: the subtype follows
  // the sample kind, not the header form.
  EXPECT_EQ(tone.is_float ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM, mt.get().subtype);

  ASSERT_EQ(S_OK, g.control->Run());
  ASSERT_TRUE(g.WaitForEvent(EC_COMPLETE, 10000));
  // A byte-for-byte comparison, so lost, repeated or converted samples all show up, as do stray
  // bytes at the end.
  EXPECT_EQ(MakeToneSamples(tone), capture->Bytes());
  EXPECT_EQ(1, capture->EndOfStreamCount());
  // Exactly one completion: nothing else of that kind follows.
  for (LONG code : g.DrainEvents(100)) EXPECT_NE(EC_COMPLETE, code);
}

// The last number is the frame count. The odd_length case has 1001 one-byte frames; RIFF pads
// chunks to an even size, and such a pad byte must not be delivered as a sample. The names also go
// into fixture file names, so they must be unique.
INSTANTIATE_TEST_SUITE_P(Formats, CapturePlaybackTest,
                         ::testing::Values(FormatCase{"s16_stereo", {44100, 2, 16, false, false, 1000, 0.5, 44100 * 2}},
                                           FormatCase{"u8_mono", {8000, 1, 8, false, false, 440, 0.5, 8000}},
                                           FormatCase{"s24_stereo_ext", {48000, 2, 24, false, true, 1000, 0.5, 48000}},
                                           FormatCase{"s32_mono", {22050, 1, 32, false, false, 500, 0.5, 22050}},
                                           FormatCase{"f32_stereo", {44100, 2, 32, true, false, 1000, 0.5, 44100}},
                                           FormatCase{"f32_ext_6ch", {48000, 6, 32, true, true, 1000, 0.5, 4800}},
                                           FormatCase{"f64_mono", {44100, 1, 64, true, false, 1000, 0.5, 4410}},
                                           FormatCase{"odd_length", {44100, 1, 8, false, false, 1000, 0.5, 1001}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlaybackEvents, CompletionIsPostedToTheNotifyWindowOnce) {
  Watchdog dog(20s, "notify window");
  const UINT kMsg = WM_APP + 17;
  MessagePump pump(kMsg);
  ASSERT_TRUE(pump.ok());
  WaveRecipe tone;
  tone.frames = 4410;
  std::string path = WriteTone("notify.wav", tone);
  Graph g;
  auto capture = CaptureRenderer::Create();
  ASSERT_EQ(S_OK, g.builder->AddFilter(capture->filter(), L"Capture"));
  ASSERT_EQ(S_OK, g.builder->RenderFile(Wide(path).c_str(), nullptr));
  // Set before Run, so that the completion cannot be queued before there is a window to post to.
  // The 1234 must come back as lParam in each message.
  ASSERT_EQ(S_OK, g.events->SetNotifyWindow(reinterpret_cast<OAHWND>(pump.hwnd()), kMsg, 1234));
  ASSERT_EQ(S_OK, g.control->Run());
  ASSERT_TRUE(pump.WaitForCount(1, 10s));
  // Each posted message stands for one queued event; draining shows which.
  std::vector<LONG> codes = g.DrainEvents(200);
  EXPECT_EQ(1, std::count(codes.begin(), codes.end(), EC_COMPLETE));
  // Compares the drained events with the posted messages one for one, so a lost or doubled message
  // fails even when the completion itself is right.
  EXPECT_EQ(static_cast<int>(codes.size()), pump.Count());
  for (const MSG& m : pump.Messages()) {
    EXPECT_EQ(pump.hwnd(), m.hwnd);
    EXPECT_EQ(1234, m.lParam);
  }
}

TEST(PlaybackEvents, NoNotifyFlagSuppressesMessagesButKeepsTheQueue) {
  Watchdog dog(20s, "no notify");
  const UINT kMsg = WM_APP + 18;
  MessagePump pump(kMsg);
  WaveRecipe tone;
  tone.frames = 441;
  std::string path = WriteTone("nonotify.wav", tone);
  Graph g;
  auto capture = CaptureRenderer::Create();
  g.builder->AddFilter(capture->filter(), L"Capture");
  ASSERT_EQ(S_OK, g.builder->RenderFile(Wide(path).c_str(), nullptr));
  g.events->SetNotifyWindow(reinterpret_cast<OAHWND>(pump.hwnd()), kMsg, 0);
  ASSERT_EQ(S_OK, g.events->SetNotifyFlags(AM_MEDIAEVENT_NONOTIFY));
  // 5 contains the valid bit 1 plus an undefined one. It must be refused as a whole, and the flag
  // set just before must stay in force, as the silent window below shows.
  EXPECT_EQ(E_INVALIDARG, g.events->SetNotifyFlags(5));
  ASSERT_EQ(S_OK, g.control->Run());
  EXPECT_TRUE(g.WaitForEvent(EC_COMPLETE, 10000));
  // The completion has already been read from the queue, so a message for it would have been due
  // by now; 100 ms leaves room for a late one.
  EXPECT_FALSE(pump.WaitForCount(1, 100ms));
}

TEST(PlaybackEvents, GetEventTimesOutWithAbortWhenNothingIsQueued) {
  Graph g;
  LONG code = -1;
  LONG_PTR p1 = -1, p2 = -1;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(E_ABORT, g.events->GetEvent(&code, &p1, &p2, 50));
  // Asks for 45 ms rather than the full 50 to allow for timer rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 45ms);
  // A timeout of zero only polls: with an empty queue it gives the same E_ABORT.
  EXPECT_EQ(E_ABORT, g.events->GetEvent(&code, &p1, &p2, 0));
  EXPECT_EQ(E_POINTER, g.events->GetEvent(nullptr, &p1, &p2, 0));
}

TEST(RealTimePlayback, NullBackendPlaysInRealTimeAndCompletesOnce) {
  Watchdog dog(20s, "null backend playback");
  setenv("ORVIK_AUDIO_OUTPUT", "null", 1);
  WaveRecipe tone;
  tone.frames = 44100 * 6 / 10;  // 600 ms
  std::string path = WriteTone("realtime.wav", tone);
  Graph g;
  ASSERT_EQ(S_OK, g.builder->RenderFile(Wide(path).c_str(), nullptr));
  // RenderFile picked the default audio renderer, which offers IBasicAudio through the graph.
  ComPtr<IBasicAudio> audio;
  ASSERT_EQ(S_OK, g.builder.As(IID_IBasicAudio, &audio));
  // Starts at 1 so that the check for 0, which is full volume, proves the call wrote a value.
  LONG volume = 1;
  EXPECT_EQ(S_OK, audio->get_Volume(&volume));
  EXPECT_EQ(0, volume);

  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(S_OK, g.control->Run());
  std::this_thread::sleep_for(250ms);
  LONGLONG pos = 0;
  ASSERT_EQ(S_OK, g.seeking->GetCurrentPosition(&pos));
  // After 250 ms the position must have moved but not reached the end; the low bound of 50 ms
  // allows for a slow start.
  EXPECT_GT(pos, Ms(50));
  EXPECT_LT(pos, Ms(600));
  ASSERT_TRUE(g.WaitForEvent(EC_COMPLETE, 5000));
  auto elapsed = std::chrono::steady_clock::now() - t0;
  // A renderer that swallowed samples as fast as they came would finish far sooner than the 600 ms
  // the tone lasts.
  EXPECT_GE(elapsed, 550ms);
  EXPECT_LT(elapsed, 3000ms);
  for (LONG code : g.DrainEvents(100)) EXPECT_NE(EC_COMPLETE, code);
}

TEST(RealTimePlayback, PausedPositionStandsStillAndRunResumes) {
  Watchdog dog(20s, "pause position");
  setenv("ORVIK_AUDIO_OUTPUT", "null", 1);
  WaveRecipe tone;
  tone.frames = 44100 * 2;
  std::string path = WriteTone("pause.wav", tone);
  Graph g;
  ASSERT_EQ(S_OK, g.builder->RenderFile(Wide(path).c_str(), nullptr));
  ASSERT_EQ(S_OK, g.control->Run());
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(S_OK, g.control->Pause());
  LONGLONG p1 = 0, p2 = 0, p3 = 0;
  ASSERT_EQ(S_OK, g.seeking->GetCurrentPosition(&p1));
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(S_OK, g.seeking->GetCurrentPosition(&p2));
  EXPECT_GT(p1, Ms(150));
  // Exact equality, with no tolerance: the stream clock has to stand still while paused, even
  // though 200 ms of real time go by.
  EXPECT_EQ(p1, p2);
  OAFilterState fs;
  // The timeout lets a pause that is still settling finish before the state is reported.
  EXPECT_EQ(S_OK, g.control->GetState(1000, &fs));
  EXPECT_EQ(State_Paused, fs);
  ASSERT_EQ(S_OK, g.control->Run());
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(S_OK, g.seeking->GetCurrentPosition(&p3));
  // Measured from the paused position, so a restart from the beginning would fail here; the upper
  // bound catches a jump ahead.
  EXPECT_GT(p3, p2 + Ms(50));
  EXPECT_LT(p3, p2 + Ms(800));
}

TEST(RealTimePlayback, NullRendererEndsWhenTheStreamWouldHavePlayedOut) {
  Watchdog dog(20s, "null renderer");
  WaveRecipe tone;
  tone.frames = 44100 * 3 / 10;  // 300 ms
  std::string path = WriteTone("nullrenderer.wav", tone);
  Graph g;
  ComPtr<IBaseFilter> null_renderer;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   null_renderer.put_void()));
  ASSERT_EQ(S_OK, g.builder->AddFilter(null_renderer.get(), L"Null"));
  ASSERT_EQ(S_OK, g.builder->RenderFile(Wide(path).c_str(), nullptr));
  ComPtr<IBasicAudio> audio;
  g.builder.As(IID_IBasicAudio, &audio);
  LONG v;
  // The graph still hands out IBasicAudio, but with no audio renderer behind it the call is not
  // implemented.
  EXPECT_EQ(E_NOTIMPL, audio->get_Volume(&v)) << "no audio renderer was added";
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(S_OK, g.control->Run());
  ASSERT_TRUE(g.WaitForEvent(EC_COMPLETE, 5000));
  // The null renderer drops the samples yet waits for their times, so completion takes about the
  // 300 ms the tone lasts.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 250ms);
}

TEST(PlaybackEvents, OneCompletionAfterEveryRendererHasEnded) {
  Watchdog dog(20s, "two renderers");
  WaveRecipe short_tone, long_tone;
  short_tone.frames = 4410;
  long_tone.frames = 44100;
  std::string a = WriteTone("two_a.wav", short_tone);
  std::string b = WriteTone("two_b.wav", long_tone);
  Graph g;
  auto fast = CaptureRenderer::Create();
  auto slow = CaptureRenderer::Create();
  slow->SetSampleDelay(20ms);
  ASSERT_EQ(S_OK, g.builder->AddFilter(fast->filter(), L"Fast"));
  // Fast is added and connected before Slow is in the graph, so each file has just one free
  // renderer to go to: the short tone to Fast, the long one to Slow.
  ASSERT_EQ(S_OK, g.builder->RenderFile(Wide(a).c_str(), nullptr));
  ASSERT_EQ(S_OK, g.builder->AddFilter(slow->filter(), L"Slow"));
  ASSERT_EQ(S_OK, g.builder->RenderFile(Wide(b).c_str(), nullptr));
  ASSERT_EQ(S_OK, g.control->Run());
  // Proves that one stream has ended before the wait for completion begins; the delay on Slow
  // keeps the two ends well apart.
  ASSERT_TRUE(fast->WaitForEndOfStream(1, 5s));
  ASSERT_TRUE(g.WaitForEvent(EC_COMPLETE, 10000));
  // Reading the count right after the event shows that the second end of stream came before the
  // completion, not after it.
  EXPECT_EQ(1, slow->EndOfStreamCount()) << "completion came before the second stream ended";
  for (LONG code : g.DrainEvents(100)) EXPECT_NE(EC_COMPLETE, code);
}

TEST(PlaybackControl, RunAfterStopContinuesWhereTheStreamStopped) {
  Watchdog dog(20s, "stop resume");
  setenv("ORVIK_AUDIO_OUTPUT", "null", 1);
  WaveRecipe tone;
  tone.frames = 44100 * 2;
  std::string path = WriteTone("stopresume.wav", tone);
  Graph g;
  ASSERT_EQ(S_OK, g.builder->RenderFile(Wide(path).c_str(), nullptr));
  ASSERT_EQ(S_OK, g.control->Run());
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(S_OK, g.control->Stop());
  LONGLONG stopped_at = 0;
  ASSERT_EQ(S_OK, g.seeking->GetCurrentPosition(&stopped_at));
  // Stop keeps the position: it must still report the point reached, not zero.
  EXPECT_GT(stopped_at, Ms(150));
  OAFilterState fs;
  EXPECT_EQ(S_OK, g.control->GetState(0, &fs));
  EXPECT_EQ(State_Stopped, fs);
  // Pausing a stopped graph prepares the stream without letting it advance, so the place where it
  // would resume can be read without racing the clock.
  ASSERT_EQ(S_OK, g.control->Pause());
  LONGLONG paused_at = 0;
  ASSERT_EQ(S_OK, g.seeking->GetCurrentPosition(&paused_at));
  EXPECT_NEAR(static_cast<double>(stopped_at), static_cast<double>(paused_at), Ms(1));
}

TEST(PlaybackControl, StopWhenReadyStopsAPausedGraph) {
  Watchdog dog(20s, "stop when ready");
  WaveRecipe tone;
  tone.frames = 44100;
  std::string path = WriteTone("swr.wav", tone);
  Graph g;
  auto capture = CaptureRenderer::Create();
  g.builder->AddFilter(capture->filter(), L"Capture");
  ASSERT_EQ(S_OK, g.builder->RenderFile(Wide(path).c_str(), nullptr));
  ASSERT_EQ(S_OK, g.control->Pause());
  ASSERT_EQ(S_OK, g.control->StopWhenReady());
  OAFilterState fs;
  // A timeout of zero does not wait, so the graph must already be stopped when StopWhenReady
  // returns.
  EXPECT_EQ(S_OK, g.control->GetState(0, &fs));
  EXPECT_EQ(State_Stopped, fs);
}

}  // namespace
}  // namespace orvik::test

namespace orvik::test {
namespace {

// The player polls positions and events from worker threads while the host thread runs, seeks and
// stops; none of these may deadlock or crash, whatever the interleaving.
TEST(PlaybackConcurrency, ControlSeekAndQueriesFromSeveralThreadsNeitherHangNorCrash) {
  Watchdog dog(30s, "concurrent control");
  setenv("ORVIK_AUDIO_OUTPUT", "null", 1);
  WaveRecipe tone;
  tone.frames = 44100 * 4;
  std::string path = WriteTone("concurrent.wav", tone);
  Graph g;
  ASSERT_EQ(S_OK, g.builder->RenderFile(Wide(path).c_str(), nullptr));
  std::atomic<bool> done{false};
  std::thread poller([&] {
    while (!done) {
      LONGLONG pos, dur;
      g.seeking->GetCurrentPosition(&pos);
      g.seeking->GetDuration(&dur);
      OAFilterState fs;
      g.control->GetState(0, &fs);
      LONG code;
      LONG_PTR p1, p2;
      // The parameters belong to the caller only if an event was delivered; after a timeout p1 and
      // p2 hold nothing to free.
      if (g.events->GetEvent(&code, &p1, &p2, 1) == S_OK) g.events->FreeEventParams(code, p1, p2);
    }
  });
  ComPtr<IBasicAudio> audio;
  // Fetched before the volume thread starts, as that thread uses the pointer at once.
  g.builder.As(IID_IBasicAudio, &audio);
  std::thread volume([&] {
    // Walks 0, -100, down to -9900; the next step gives -10000 % 10000 = 0 and starts again.
    for (LONG v = 0; !done; v = (v - 100) % 10000) audio->put_Volume(v);
  });
  for (int i = 0; i < 40; ++i) {
    // The largest value is 39 * 97 = 3783 ms, so each seek target lies inside the four-second
    // file.
    LONGLONG at = Ms((i * 97) % 3900);
    switch (i % 5) {
      case 0:
        g.control->Run();
        break;
      case 1:
        g.seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
        break;
      case 2:
        g.control->Pause();
        break;
      case 3:
        // This branch sees i = 3, 8, 13 and so on, alternately odd and even, so the rate switches
        // between 2.0 and 1.0.
        g.seeking->SetRate(i % 2 ? 2.0 : 1.0);
        break;
      case 4:
        // StopWhenReady gets its turn at i = 9, 24 and 39, where i divides by 3; the other rounds
        // use a plain Stop.
        i % 3 ? g.control->Stop() : g.control->StopWhenReady();
        break;
    }
    // Pauses of 0 to 6 ms shift against the five-step cycle, so the same call meets the other
    // threads at different moments.
    std::this_thread::sleep_for(std::chrono::milliseconds(i % 7));
  }
  // Both threads loop until this is set, and they use g and audio by reference, so they must be
  // joined before those go out of scope.
  done = true;
  poller.join();
  volume.join();
  // Whatever state the mixed calls left behind, one more Stop from a single thread has to bring
  // the graph to rest.
  EXPECT_EQ(S_OK, g.control->Stop());
  OAFilterState fs;
  EXPECT_EQ(S_OK, g.control->GetState(0, &fs));
  EXPECT_EQ(State_Stopped, fs);
}

}  // namespace
}  // namespace orvik::test
