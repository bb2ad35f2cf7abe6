// play_range: a whole host of the OrvikDsPlay component. It loads the component, makes a player,
// opens FILE from START_MS to STOP_MS with a fade in and a fade out, plays it to the end while
// printing every event, and stops.
//
//   play_range FILE START_MS STOP_MS FADE_IN_MS FADE_OUT_MS [OUTPUT]
//
// OUTPUT is "null", "wav:PATH" or "alsa[:DEVICE]"; without it the setting ORVIK_AUDIO_OUTPUT
// decides. Build it with `pkg-config --cflags --libs orvik` or CMake's find_package(Orvik).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "orvik/host.h"
#include "orvik/orvik.h"

namespace host = orvik::host;

int main(int argc, char** argv) {
  if (argc < 6 || argc > 7) {
    std::fprintf(stderr, "usage: play_range FILE START_MS STOP_MS FADE_IN_MS FADE_OUT_MS [OUTPUT]\n");
    return 2;
  }
  const LONG start = std::atoi(argv[2]), stop = std::atoi(argv[3]);
  const std::string output = argc > 6 ? argv[6] : "";

  // The component: from the registry when orvik-regsvr registered it, else from the folder that
  // was installed beside liborvik_host.
  host::Component component;
  std::string error;
  HRESULT hr = host::LoadComponent(&component, &error);
  if (FAILED(hr)) {
    std::fprintf(stderr, "play_range: cannot load the component: %s\n", error.c_str());
    return 1;
  }
  std::printf("component from %s\n", component.origin().c_str());

  // The player's hidden window belongs to this thread, which pumps below.
  orvik::ComPtr<IOrvikDsPlayer> player;
  hr = component.CreatePlayer(&player);
  if (FAILED(hr)) {
    std::fprintf(stderr, "play_range: no player: %s\n", host::StatusText(hr).c_str());
    return 1;
  }

  // Events come on this thread while it pumps (window mode) or on a worker thread of the player
  // (thread mode); the handler only prints and raises a flag, so either is fine.
  std::atomic<bool> finished{false};
  orvik::ComPtr<IOrvikDsPlayerCallback> callback = host::CreateEventCallback([&](const host::PlayerEvent& e) {
    std::printf("event %s  state %s  cookie \"%s\"\n", DsPlayerEventToString(e.event).c_str(),
                DsPlayerStateToString(e.state).c_str(), e.cookie.c_str());
    if (e.event == DSPE_COMPLETE || e.event == DSPE_ERROR) finished = true;
  });
  orvik::ComPtr<ICsManager> manager = host::CreateRendererManager(output);
  hr = player->SetDsPlayerCsManager(IID_ICsManager, manager.get());
  if (SUCCEEDED(hr)) hr = player->SetPlayerCallback(IID_IOrvikDsPlayerCallback, callback.get());
  std::printf("output %s\n", host::DescribeOutput(output).c_str());

  // The source bag: the file, the range and the fades, and a cookie handed back with each event.
  host::SourceSettings source;
  source.path = std::filesystem::absolute(argv[1]).string();
  source.cookie = "example";
  source.start_ms = start;
  source.stop_ms = stop;
  source.fade_in_ms = std::atoi(argv[4]);
  source.fade_out_ms = std::atoi(argv[5]);
  if (SUCCEEDED(hr)) hr = host::OpenFile(player.get(), source);
  orvik::ComPtr<IDsPlayerControl> control;
  if (SUCCEEDED(hr)) hr = player->QueryInterface(IID_IDsPlayerControl, control.put_void());
  LONGLONG duration = 0;
  if (SUCCEEDED(hr)) hr = control->GetDuration(&duration);
  if (FAILED(hr)) {
    std::fprintf(stderr, "play_range: %s: %s\n", argv[1], host::StatusText(hr).c_str());
    player->SetPlayerCallback(IID_IOrvikDsPlayerCallback, nullptr);
    return 1;
  }
  std::printf("opened %s (%lld ms), playing %ld to %ld ms\n", argv[1], static_cast<long long>(duration),
              static_cast<long>(start), static_cast<long>(stop));

  hr = control->Play();
  // Pump until the completion arrives, with room to spare beyond the range's length.
  const auto limit = std::chrono::milliseconds(stop - start) + std::chrono::seconds(10);
  const bool done = SUCCEEDED(hr) && host::PumpMessagesUntil([&] { return finished.load(); }, limit);
  LONGLONG position = 0;
  LONG state = 0;
  control->GetPosition(&position);
  control->GetState(&state);
  std::printf("%s at %lld ms, %s\n", done ? "finished" : "did not finish", static_cast<long long>(position),
              DsPlayerStateToString(state).c_str());

  control->Stop();
  // The player holds the callback without a reference: detach it before it goes.
  player->SetPlayerCallback(IID_IOrvikDsPlayerCallback, nullptr);
  return done ? 0 : 1;
}
