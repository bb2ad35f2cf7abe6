// ALSA needs a sound card or a software device; the tests use what this machine has and skip the
// device-dependent parts otherwise.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "orvik/platform/audio/audio_output.h"

namespace orvik::audio {
namespace {

using namespace std::chrono_literals;

constexpr PcmFormat kFormat{44100, 2, 16, false};

// A device named on purpose is never replaced by silence: when it does not open, Open says so.
TEST(AudioAlsaOutputTest, NamedDeviceThatDoesNotOpenFailsAtOpen) {
  for (const char* name : {"alsa:nonexistent", "alsa:hw:97,0"}) {
    std::string chosen;
    auto out = CreateAudioOutput(name, &chosen);
    ASSERT_NE(out, nullptr) << name;
    EXPECT_EQ(out->Describe(), name);
    EXPECT_EQ(chosen, name);
    EXPECT_TRUE(FAILED(out->Open(kFormat))) << name;
    out->Close();
  }
}

// "alsa:default" either opens a device or falls back to the null output; both must play.
TEST(AudioAlsaOutputTest, DefaultDeviceOrItsFallbackPlays) {
  std::string chosen;
  auto out = CreateAudioOutput("alsa:default", &chosen);
  ASSERT_NE(out, nullptr);
  RecordProperty("chosen", chosen);
  std::printf("alsa:default -> %s\n", chosen.c_str());
  EXPECT_TRUE(chosen == "alsa:default" || chosen.rfind("null (fallback: alsa:default", 0) == 0) << chosen;
  ASSERT_EQ(out->Open(kFormat), S_OK);
  out->Start();
  std::vector<uint8_t> data(4410 * kFormat.BytesPerFrame());
  auto played = std::async(std::launch::async, [&] {
    HRESULT hr = out->Write(data.data(), 4410);
    return SUCCEEDED(hr) ? out->Drain() : hr;
  });
  ASSERT_EQ(played.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(played.get(), S_OK);
  out->Close();
}

// alsa-lib's "null" device plays nothing but runs the whole device path: hardware and software
// parameters, writing, starting, pausing, flushing, draining and the clock.
TEST(AudioAlsaOutputTest, SoftwareNullDeviceRunsTheDevicePath) {
  std::string chosen;
  auto out = CreateAudioOutput("alsa:null", &chosen);
  ASSERT_NE(out, nullptr);
  if (out->Describe() != "alsa:null") GTEST_SKIP() << "no ALSA null device here: " << chosen;
  EXPECT_EQ(out->Open(PcmFormat{44100, 2, 13, false}), E_INVALIDARG);
  ASSERT_EQ(out->Open(kFormat), S_OK);
  EXPECT_EQ(out->Open(kFormat), E_UNEXPECTED);
  std::vector<uint8_t> data(44100 * kFormat.BytesPerFrame() / 10);
  auto run = std::async(std::launch::async, [&] {
    HRESULT hr = out->Write(data.data(), 4410);  // paused: fills the buffer at most
    if (hr != S_OK) return hr;
    out->Start();
    if ((hr = out->Write(data.data(), 4410)) != S_OK) return hr;
    out->Pause();
    out->Start();
    if ((hr = out->Write(data.data(), 4410)) != S_OK) return hr;
    return out->Drain();
  });
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(run.get(), S_OK);
  const LONGLONG played = out->PlayedFrames();
  EXPECT_GE(played, 0);
  EXPECT_LE(played, 3 * 4410);
  out->Flush();
  EXPECT_EQ(out->PlayedFrames(), 0);
  out->Close();
  EXPECT_EQ(out->Write(data.data(), 1), E_UNEXPECTED);
}

}  // namespace
}  // namespace orvik::audio
