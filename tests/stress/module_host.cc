// A host process that loads the component from a directory given on its command line, so that
// the directory's companion modules can be missing or broken:
//
//   stress_module_host COMPONENT_PATH WAVE_PATH envelope|convert
//
// "envelope" opens with envelope times (the envelope module is needed), "convert" asks for a
// non-native output format (the format converter is needed). Prints "open 0x........" and, when
// the open succeeded, "complete" or "error" as the first event that arrives. Exit status 0 when
// it got that far, 3 when the component could not be loaded or created.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "orvik/host_interfaces.h"
#include "orvik/identifiers.h"
#include "orvik/media_bag.h"
#include "orvik/platform/com/unknown.h"
#include "orvik/platform/win32/modules.h"
#include "orvik/platform/window/window.h"
#include "orvik/player_interfaces.h"
#include "orvik/player_types.h"
#include "orvik/properties.h"
#include "orvik/test/recording_callback.h"
#include "orvik/test/test_manager.h"

namespace {

// Widens byte by byte without decoding, so the paths on the command line must be ASCII.
std::wstring Wide(const std::string& s) {
  return std::wstring(s.begin(), s.end());
}

using orvik::ComPtr;
using orvik::MediaBag;
using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::printf("usage: %s COMPONENT_PATH WAVE_PATH envelope|convert\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[3];
  HMODULE module = LoadLibraryExW(Wide(argv[1]).c_str(), nullptr, 0);
  if (!module) {
    std::printf("load failed\n");
    return 3;
  }
  WCHAR loaded[MAX_PATH] = {};
  GetModuleFileNameW(module, loaded, MAX_PATH);
  std::printf("component %ls\n", loaded);
  FARPROC proc = GetProcAddress(module, "DllGetClassObject");
  GetClassObjectFn get_class_object = reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(proc));
  IClassFactory* factory = nullptr;
  if (!get_class_object ||
      get_class_object(CLSID_OrvikDsPlayer, IID_IClassFactory, reinterpret_cast<void**>(&factory)) != S_OK) {
    std::printf("no class object\n");
    return 3;
  }
  IOrvikDsPlayer* player = nullptr;
  HRESULT hr = factory->CreateInstance(nullptr, IID_IOrvikDsPlayer, reinterpret_cast<void**>(&player));
  factory->Release();
  if (hr != S_OK) {
    std::printf("create failed 0x%08X\n", static_cast<unsigned>(hr));
    return 3;
  }
  // The manager declines every renderer: the graph ends in its default audio renderer.
  orvik::test::TestManager manager;
  orvik::test::RecordingCallback callback;
  player->SetDsPlayerCsManager(IID_IUnknown, &manager);
  player->SetPlayerCallback(IID_IUnknown, &callback);

  ComPtr<MediaBag> source = MediaBag::Create();
  source->PutString(PROPID_PATH, Wide(argv[2]).c_str());
  ComPtr<MediaBag> destination = MediaBag::Create();
  if (mode == "envelope") {
    source->PutLong(PROPID_START_TIME, 0);
    source->PutLong(PROPID_STOP_TIME, 200);
    source->PutLong(PROPID_ENVELOPE_TIME1, 50);
    source->PutLong(PROPID_ENVELOPE_TIME2, 50);
  } else {
    destination->PutLong(PROPID_OUTPUT_KIND, 1);
    destination->PutLong(PROPID_BITS_PER_SAMPLE, 24);
    destination->PutLong(PROPID_SAMPLE_RATE, 48000);
  }
  hr = player->OpenDsPlayer(IID_IQuenCsMedia, source.get(), IID_IQuenCsMedia, destination.get(), 0);
  std::printf("open 0x%08X\n", static_cast<unsigned>(hr));
  if (hr == S_OK) {
    IDsPlayerControl* control = nullptr;
    player->QueryInterface(IID_IDsPlayerControl, reinterpret_cast<void**>(&control));
    control->Play();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (callback.Count() == 0 && std::chrono::steady_clock::now() < deadline) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const std::vector<orvik::test::RecordedEvent> events = callback.Events();
    const LONG event = events.empty() ? 0 : events.front().event;
    std::printf("%s\n", event == DSPE_COMPLETE ? "complete" : event == DSPE_ERROR ? "error" : "no event");
    control->Stop();
    control->Release();
  }
  player->Release();
  std::fflush(stdout);
  return 0;
}
