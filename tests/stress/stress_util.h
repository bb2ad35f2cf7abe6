// Helpers shared by the stress and fault tests: sizes scaled by ORVIK_STRESS_SCALE, the process's
// resident memory, short fixtures in every format the player opens, and a player session with a
// host manager and a recording callback.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "aa3_fixture.h"
#include "graph_test_util.h"
#include "orvik/player_types.h"
#include "orvik/test/capture_renderer.h"
#include "orvik/test/encoded_fixtures.h"
#include "orvik/test/wave_fixture.h"
#include "player_test_util.h"

namespace orvik::test {

// The default sizes keep CI quick; ORVIK_STRESS_SCALE=N multiplies them and ORVIK_STRESS_FULL=1
// asks for the full sizes (given per test).
inline double StressScale() {
  if (const char* full = std::getenv("ORVIK_STRESS_FULL"); full && std::string(full) == "1") return -1;
  if (const char* s = std::getenv("ORVIK_STRESS_SCALE")) {
    const double v = std::atof(s);
    if (v > 0) return v;
  }
  return 1;
}

// `small` by default, `full` under ORVIK_STRESS_FULL=1, small * scale otherwise.
inline long StressSize(long small, long full) {
  const double scale = StressScale();
  if (scale < 0) return full;
  return static_cast<long>(static_cast<double>(small) * scale);
}

// Resident set size in KiB from /proc/self/status, 0 when it cannot be read.
inline long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

inline constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#else
    false;
#endif

struct FixtureKind {
  const char* name;
  const char* extension;
  // Writes a tone of `seconds` to `path`; returns "" when made, else what is missing to make it.
  std::function<std::string(const std::string& path, double seconds)> make;
};

inline std::string MakeEncodedTone(Container container, const std::string& path, double seconds) {
  if (!HaveEncoderFor(container)) return "no FFmpeg encoder for this container";
  EncodedRecipe fixture;
  fixture.container = container;
  fixture.tone = {44100, 2, 1000.0, 0.5, static_cast<int>(44100 * seconds)};
  return WriteEncoded(fixture, path) ? "" : "the fixture writer failed";
}

inline const std::vector<FixtureKind>& AllFixtureKinds() {
  static const std::vector<FixtureKind> kinds = {
      {"wave", ".wav",
       [](const std::string& p, double s) {
         WaveRecipe w;
         w.frames = static_cast<uint32_t>(44100 * s);
         return WriteBytes(p, MakeWaveFile(w)) ? "" : "write failed";
       }},
      {"mp3", ".mp3",
       [](const std::string& p, double s) {
         Mp3Recipe m;
         m.tone = {44100, 2, 1000.0, 0.5, static_cast<int>(44100 * s)};
         m.id3_sizes = {512};
         return WriteBytes(p, MakeMp3(m).bytes) ? "" : "write failed";
       }},
      {"mp3_companion_source", ".mp3",
       [](const std::string& p, double s) {
         Mp3Recipe m;
         m.tone = {44100, 2, 1000.0, 0.5, static_cast<int>(44100 * s)};
         m.id3_sizes = {4096};
         m.bitrate_kbps = 320;
         return WriteBytes(p, MakeMp3(m).bytes) ? "" : "write failed";
       }},
      {"m4a", ".m4a", [](const std::string& p, double s) { return MakeEncodedTone(Container::kM4aAac, p, s); }},
      {"wma", ".wma", [](const std::string& p, double s) { return MakeEncodedTone(Container::kAsfWma2, p, s); }},
      {"flac", ".flac", [](const std::string& p, double s) { return MakeEncodedTone(Container::kFlac, p, s); }},
      {"ogg", ".ogg", [](const std::string& p, double s) { return MakeEncodedTone(Container::kOggVorbis, p, s); }},
      {"aa3", ".aa3",
       [](const std::string& p, double s) {
         return WriteBytes(p, MakeAa3File(Aa3Codec::kLpcm, BigEndianTone(s, 1000.0, 0.5)).bytes) ? "" : "write failed";
       }},
  };
  return kinds;
}

// Writes a WAVE tone of `seconds` under the fixture directory and returns its path.
inline std::string WriteWaveTone(const std::string& name, double seconds) {
  WaveRecipe w;
  w.frames = static_cast<uint32_t>(44100 * seconds);
  const std::string path = FixturePath(name);
  EXPECT_TRUE(WriteBytes(path, MakeWaveFile(w)));
  return path;
}

inline int CountEvents(RecordingCallback& cb, LONG event) {
  int n = 0;
  for (const auto& e : cb.Events()) n += e.event == event;
  return n;
}

// One player on the calling thread with a host manager and a recording callback. With a capture
// renderer the graph has no IBasicAudio, so Play puts the player in thread mode; without one the
// manager declines and the graph ends in the default audio renderer (window mode).
class StressSession {
 public:
  explicit StressSession(bool capture) : use_capture_(capture) {
    NewRenderer();
    EXPECT_EQ(p.player->SetDsPlayerCsManager(IID_IUnknown, &manager), S_OK);
    EXPECT_EQ(p.player->SetPlayerCallback(IID_IUnknown, &callback), S_OK);
  }
  // A filter belongs to one graph: every open gets a fresh capture renderer.
  void NewRenderer() {
    if (!use_capture_) return;
    capture = CaptureRenderer::Create();
    manager.SetRenderer(capture->filter());
  }
  HRESULT Open(const std::string& path, IQuenCsMedia* destination = nullptr) {
    NewRenderer();
    ComPtr<MediaBag> dest;
    if (!destination) {
      dest = MediaBag::Create();
      destination = dest.get();
    }
    return p.player->OpenDsPlayer(IID_IQuenCsMedia, SourceBag(Wide(path), L"stress").get(), IID_IQuenCsMedia,
                                  destination, 0);
  }

  RecordingCallback callback;
  TestManager manager;
  ComPtr<CaptureRenderer> capture;
  PlayerHandle p;

 private:
  bool use_capture_;
};

}  // namespace orvik::test
