// The player with the media engine's real Filter Graph Manager: a WAVE fixture rendered into the
// player's graph and played to its end, in window mode (default audio renderer writing a WAVE
// file) and in thread mode (a capture renderer without IBasicAudio).
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "orvik/test/capture_renderer.h"
#include "orvik/test/watchdog.h"
#include "orvik/test/wave_fixture.h"
#include "player/player.h"
#include "player_test_peer.h"
#include "player_test_util.h"

namespace orvik::test {
namespace {

using namespace std::chrono_literals;

std::wstring Wide(const std::string& s) {
  return std::wstring(s.begin(), s.end());
}

// The payload of the "data" chunk of a RIFF WAVE file (empty when there is none).
std::vector<uint8_t> DataChunk(const std::vector<uint8_t>& file) {
  size_t at = 12;
  while (at + 8 <= file.size()) {
    uint32_t size;
    std::memcpy(&size, &file[at + 4], 4);
    if (std::memcmp(&file[at], "data", 4) == 0) {
      size_t end = size == 0xFFFFFFFFu ? file.size() : std::min(file.size(), at + 8 + size);
      return std::vector<uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                                  file.begin() + static_cast<std::ptrdiff_t>(end));
    }
    at += 8 + size + (size & 1);
  }
  return {};
}

class PlayerRealGraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recipe_.frames = 11025;  // a quarter of a second
    fixture_ = FixturePath("player_tone.wav");
    ASSERT_TRUE(WriteBytes(fixture_, MakeWaveFile(recipe_)));
  }
  Watchdog dog_{60s, "PlayerRealGraphTest"};
  WaveRecipe recipe_;
  std::string fixture_;
};

TEST_F(PlayerRealGraphTest, WindowModePlaysToTheEndWithVolumeApplied) {
  double input_rms = ChannelRms(MakeToneSamples(recipe_), 16, false, 2, 0);
  struct Case {
    LONG volume;
    double gain;  // 10^(volume / 2000)
  } cases[] = {{0, 1.0}, {-2000, 0.1}};
  for (const auto& k : cases) {
    std::string out = FixturePath("player_out_" + std::to_string(-k.volume) + ".wav");
    setenv("ORVIK_AUDIO_OUTPUT", ("wav:" + out).c_str(), 1);
    RecordingCallback cb;
    {
      PlayerHandle p;
      auto* impl = static_cast<player::OrvikDsPlayer*>(p.control);
      impl->SetCookie(std::make_shared<const player::Cookie>(SysAllocString(L"cookie-42")));
      ASSERT_EQ(p.player->SetPlayerCallback(IID_IUnknown, &cb), S_OK);
      ASSERT_EQ(p.graph->CreateGraph(), S_OK);
      IGraphBuilder* builder = nullptr;
      ASSERT_EQ(p.graph->QueryGraph(IID_IGraphBuilder, reinterpret_cast<void**>(&builder)), S_OK);
      HRESULT hr = builder->RenderFile(Wide(fixture_).c_str(), nullptr);
      builder->Release();
      ASSERT_TRUE(SUCCEEDED(hr)) << DsPlayerStatusToString(hr);

      ASSERT_EQ(p.audio->SetVolume(k.volume), S_OK);
      LONG volume = 1;
      EXPECT_EQ(p.audio->GetVolume(&volume), S_OK);
      EXPECT_EQ(volume, k.volume);
      LONGLONG duration = 0;
      EXPECT_EQ(p.control->GetDuration(&duration), S_OK);
      EXPECT_EQ(duration, 250);

      ASSERT_EQ(p.control->Play(), S_OK);
      EXPECT_EQ(PlayerTestPeer::ThreadMode(impl).load(), 0);  // the default renderer has IBasicAudio
      ASSERT_TRUE(PumpUntil([&] { return cb.Count() >= 1; }, 20000)) << "no completion";
      PumpFor(50);
      auto events = cb.Events();
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].event, DSPE_COMPLETE);
      EXPECT_EQ(events[0].state, DSPS_STOPPED);
      EXPECT_EQ(events[0].cookie, player::CookieString(impl->CurrentCookie()));
      EXPECT_EQ(events[0].thread, GetCurrentThreadId());
      EXPECT_EQ(p.State(), DSPS_STOPPED);
    }
    unsetenv("ORVIK_AUDIO_OUTPUT");
    std::vector<uint8_t> played = DataChunk(ReadBytes(out));
    ASSERT_GE(played.size(), MakeToneSamples(recipe_).size() * 9 / 10) << "volume " << k.volume;
    double rms = ChannelRms(played, 16, false, 2, 0);
    EXPECT_NEAR(rms / input_rms, k.gain, 0.02) << "volume " << k.volume;
  }
}

TEST_F(PlayerRealGraphTest, ThreadModeWithACaptureRenderer) {
  RecordingCallback cb;
  ComPtr<CaptureRenderer> capture = CaptureRenderer::Create();
  PlayerHandle p;
  ASSERT_EQ(p.player->SetPlayerCallback(IID_IUnknown, &cb), S_OK);
  ASSERT_EQ(p.graph->CreateGraph(), S_OK);
  IGraphBuilder* builder = nullptr;
  ASSERT_EQ(p.graph->QueryGraph(IID_IGraphBuilder, reinterpret_cast<void**>(&builder)), S_OK);
  ASSERT_EQ(builder->AddFilter(capture->filter(), L"Capture"), S_OK);
  HRESULT hr = builder->RenderFile(Wide(fixture_).c_str(), nullptr);
  builder->Release();
  ASSERT_TRUE(SUCCEEDED(hr)) << DsPlayerStatusToString(hr);
  void* renderer = reinterpret_cast<void*>(1);
  EXPECT_EQ(p.graph->FindAudioRenderer(IID_IBaseFilter, &renderer), E_FAIL);
  // No renderer in the graph has a volume: the graph's refusal comes back unchanged.
  HRESULT volume = p.audio->SetVolume(-100);
  EXPECT_TRUE(FAILED(volume)) << DsPlayerStatusToString(volume);

  ASSERT_EQ(p.control->Play(), S_OK);
  EXPECT_EQ(PlayerTestPeer::ThreadMode(static_cast<player::OrvikDsPlayer*>(p.control)).load(), 1);
  ASSERT_TRUE(cb.WaitFor(1, 20000)) << "no completion";
  std::this_thread::sleep_for(50ms);
  auto events = cb.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, DSPE_COMPLETE);
  EXPECT_EQ(events[0].state, DSPS_STOPPED);
  EXPECT_NE(events[0].thread, GetCurrentThreadId());
  EXPECT_EQ(p.State(), DSPS_STOPPED);
  EXPECT_EQ(capture->ByteCount(), MakeToneSamples(recipe_).size());
  EXPECT_EQ(capture->EndOfStreamCount(), 1);
}

// Pin operations of IDsPlayerGraph on a rendered graph: file source -> WAVE parser -> renderer.
TEST_F(PlayerRealGraphTest, DisconnectReconnectAndSpliceBeforeTheRenderer) {
  setenv("ORVIK_AUDIO_OUTPUT", "null", 1);
  PlayerHandle p;
  ASSERT_EQ(p.graph->CreateGraph(), S_OK);
  IGraphBuilder* builder = nullptr;
  ASSERT_EQ(p.graph->QueryGraph(IID_IGraphBuilder, reinterpret_cast<void**>(&builder)), S_OK);
  HRESULT hr = builder->RenderFile(Wide(fixture_).c_str(), nullptr);
  builder->Release();
  ASSERT_TRUE(SUCCEEDED(hr)) << DsPlayerStatusToString(hr);
  unsetenv("ORVIK_AUDIO_OUTPUT");

  ComPtr<IBaseFilter> renderer;
  ASSERT_EQ(p.graph->FindAudioRenderer(IID_IBaseFilter, renderer.put_void()), S_OK);
  ComPtr<IPin> rendererIn;
  ASSERT_EQ(renderer->FindPin(L"Audio Input pin (rendered)", rendererIn.put()), S_OK);

  // Disconnect the renderer's input: both pins come back, both ends are free.
  ComPtr<IPin> pin, peer;
  ASSERT_EQ(p.graph->DisconnectPin(IID_IBaseFilter, renderer.get(), L"Audio Input pin (rendered)", IID_IPin,
                                   pin.put_void(), peer.put_void()),
            S_OK);
  EXPECT_EQ(pin.get(), rendererIn.get());
  ASSERT_TRUE(peer);
  ComPtr<IPin> connected;
  EXPECT_TRUE(FAILED(peer->ConnectedTo(connected.put())));
  EXPECT_TRUE(FAILED(rendererIn->ConnectedTo(connected.put())));
  PIN_INFO info{};
  ASSERT_EQ(peer->QueryPinInfo(&info), S_OK);
  ComPtr<IBaseFilter> parser;
  parser.attach(info.pFilter);

  // A pin that is not connected: the failure of ConnectedTo, the out-pointers untouched.
  void* untouched = reinterpret_cast<void*>(1);
  void* untouchedPeer = reinterpret_cast<void*>(2);
  EXPECT_TRUE(FAILED(p.graph->DisconnectPin(IID_IBaseFilter, renderer.get(), L"Audio Input pin (rendered)", IID_IPin,
                                            &untouched, &untouchedPeer)));
  EXPECT_EQ(untouched, reinterpret_cast<void*>(1));
  EXPECT_EQ(untouchedPeer, reinterpret_cast<void*>(2));

  // Connect them again by pin names.
  LPWSTR outputId = nullptr;
  ASSERT_EQ(peer->QueryId(&outputId), S_OK);
  std::wstring outputName = outputId;
  CoTaskMemFree(outputId);
  ASSERT_EQ(p.graph->ConnectFilters(IID_IBaseFilter, parser.get(), outputName.c_str(), IID_IBaseFilter, renderer.get(),
                                    L"Audio Input pin (rendered)"),
            S_OK);
  ASSERT_EQ(rendererIn->ConnectedTo(connected.put()), S_OK);
  EXPECT_EQ(connected.get(), peer.get());

  // Splice a filter without an output pin: the upstream pin is moved onto the new filter's input,
  // the renderer is left unconnected, and the missing pin's failure is returned.
  void* spliced = nullptr;
  hr = p.graph->InsertFilterBeforeRenderer(CLSID_NullRenderer, L"Spliced", L"In", L"Out", IID_IBaseFilter, &spliced);
  EXPECT_TRUE(FAILED(hr)) << DsPlayerStatusToString(hr);
  EXPECT_EQ(spliced, nullptr);
  EXPECT_TRUE(FAILED(rendererIn->ConnectedTo(connected.put())));
  ComPtr<IBaseFilter> splicedFilter;
  ASSERT_EQ(p.graph->GetFilterByName(L"Spliced", IID_IBaseFilter, splicedFilter.put_void()), S_OK);
  ComPtr<IPin> splicedIn;
  ASSERT_EQ(splicedFilter->FindPin(L"In", splicedIn.put()), S_OK);
  ASSERT_EQ(splicedIn->ConnectedTo(connected.put()), S_OK);
  EXPECT_EQ(connected.get(), peer.get());
}

}  // namespace
}  // namespace orvik::test
