// A separate host process for the server tests: finds the player through the registry only
// (CoCreateInstance of the CLSID, or CLSIDFromProgID first), opens a WAVE file, plays it and pumps
// messages until OnPlayerEvent reports completion.
//
//   server_test_host clsid|progid WAVE_PATH [open|graph]
//
// "open" (the default) opens the file as a host does, through OpenDsPlayer with a source and a
// destination bag and a manager that leaves the renderer to the graph; "graph" renders the file
// into the player's own graph through IDsPlayerGraph instead.
//
// Prints one line per step and exits 0 when the player completed; any other exit status names
// the step that failed (see Step below). It links only the platform library: the media engine
// arrives with the component module.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "orvik/host_interfaces.h"
#include "orvik/identifiers.h"
#include "orvik/media_bag.h"
#include "orvik/platform/com/runtime.h"
#include "orvik/platform/media/interfaces.h"
#include "orvik/platform/registry/class_registry.h"
#include "orvik/platform/win32/paths.h"
#include "orvik/platform/window/window.h"
#include "orvik/player_interfaces.h"
#include "orvik/player_types.h"
#include "orvik/properties.h"
#include "orvik/test/recording_callback.h"
#include "orvik/test/test_manager.h"

namespace {

enum Step : int {
  kUsage = 2,
  kProgId = 10,
  kCreate = 11,
  kCallback = 12,
  kGraph = 13,
  kRender = 14,
  kOpen = 18,
  kPlay = 15,
  kTimeout = 16,
  kWrongEvent = 17,
};

int Fail(Step step, const char* what, HRESULT hr) {
  std::printf("host: %s failed: 0x%08X\n", what, static_cast<unsigned>(hr));
  return step;
}

template <class T>
struct Holder {
  T* p = nullptr;
  ~Holder() {
    if (p != nullptr) p->Release();
  }
  void** out() { return reinterpret_cast<void**>(&p); }
};

// Builds the graph for `wave` the way `how` says.
int Open(IOrvikDsPlayer* player, orvik::test::TestManager* manager, const char* how, const char* wave) {
  const std::wstring path = orvik::platform::Utf8ToWide(wave);
  if (std::strcmp(how, "open") == 0) {
    HRESULT hr = player->SetDsPlayerCsManager(IID_ICsManager, manager);
    if (FAILED(hr)) return Fail(kOpen, "SetDsPlayerCsManager", hr);
    orvik::ComPtr<orvik::MediaBag> source = orvik::MediaBag::Create();
    orvik::ComPtr<orvik::MediaBag> destination = orvik::MediaBag::Create();
    if (!source || !destination) return Fail(kOpen, "MediaBag::Create", E_OUTOFMEMORY);
    source->PutString(PROPID_PATH, path.c_str());
    source->PutString(PROPID_COOKIE, L"server-host");
    hr = player->OpenDsPlayer(IID_IQuenCsMedia, source.get(), IID_IQuenCsMedia, destination.get(), 0);
    if (FAILED(hr)) return Fail(kOpen, "OpenDsPlayer", hr);
    return 0;
  }
  if (std::strcmp(how, "graph") != 0) return kUsage;
  Holder<IDsPlayerGraph> graph;
  HRESULT hr = player->QueryInterface(IID_IDsPlayerGraph, graph.out());
  if (SUCCEEDED(hr)) hr = graph.p->CreateGraph();
  Holder<IGraphBuilder> builder;
  if (SUCCEEDED(hr)) hr = graph.p->QueryGraph(IID_IGraphBuilder, builder.out());
  if (FAILED(hr)) return Fail(kGraph, "CreateGraph", hr);
  hr = builder.p->RenderFile(path.c_str(), nullptr);
  if (FAILED(hr)) return Fail(kRender, "RenderFile", hr);
  return 0;
}

int Run(const char* mode, const char* wave, const char* how) {
  CLSID clsid = CLSID_OrvikDsPlayer;
  if (std::strcmp(mode, "progid") == 0) {
    HRESULT hr = CLSIDFromProgID(L"OrvikDsPlay.OrvikDsPlayer", &clsid);
    if (FAILED(hr)) return Fail(kProgId, "CLSIDFromProgID", hr);
    if (!IsEqualCLSID(clsid, CLSID_OrvikDsPlayer)) return Fail(kProgId, "CLSIDFromProgID (other class)", E_FAIL);
  } else if (std::strcmp(mode, "clsid") != 0) {
    return kUsage;
  }

  // Every event is printed as it arrives.
  orvik::test::RecordingCallback callback;
  callback.SetHook([](LONG event, LONG state) {
    std::printf("host: event %ld state %ld\n", static_cast<long>(event), static_cast<long>(state));
  });
  // A manager that never supplies a renderer: the player then lets the graph connect its default
  // audio renderer (which ORVIK_AUDIO_OUTPUT points at a file).
  orvik::test::TestManager manager;
  manager.SetDecline(E_NOTIMPL);
  {
    Holder<IOrvikDsPlayer> player;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IOrvikDsPlayer, player.out());
    if (FAILED(hr)) return Fail(kCreate, "CoCreateInstance", hr);
    std::printf("host: player created\n");
    hr = player.p->SetPlayerCallback(IID_IOrvikDsPlayerCallback, &callback);
    if (FAILED(hr)) return Fail(kCallback, "SetPlayerCallback", hr);

    if (int failed = Open(player.p, &manager, how, wave); failed != 0) return failed;
    std::printf("host: opened (%s)\n", how);

    Holder<IDsPlayerControl> control;
    hr = player.p->QueryInterface(IID_IDsPlayerControl, control.out());
    if (SUCCEEDED(hr)) hr = control.p->Play();
    if (FAILED(hr)) return Fail(kPlay, "Play", hr);
    std::printf("host: playing\n");

    // Window-mode events arrive only while this thread dispatches its messages.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The first event counts once its call has returned, so its line is printed by then.
    while (!callback.WaitFor(1, 0)) {
      if (std::chrono::steady_clock::now() > deadline) return Fail(kTimeout, "waiting for completion", E_FAIL);
      MSG msg;
      bool any = false;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        any = true;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      if (!any) usleep(2000);
    }
    player.p->SetPlayerCallback(IID_IOrvikDsPlayerCallback, nullptr);
    player.p->SetDsPlayerCsManager(IID_ICsManager, nullptr);
  }
  const std::vector<orvik::test::RecordedEvent> events = callback.Events();
  if (events.back().event != DSPE_COMPLETE || events.back().state != DSPS_STOPPED) {
    return Fail(kWrongEvent, "completion event", E_FAIL);
  }
  std::printf("host: complete\n");
  CoFreeUnusedLibraries();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: server_test_host clsid|progid WAVE_PATH [open|graph]\n");
    return kUsage;
  }
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  int status = Run(argv[1], argv[2], argc == 4 ? argv[3] : "open");
  CoUninitialize();
  std::fflush(stdout);
  return status;
}
