// orvik-play: plays audio files through the OrvikDsPlay component, and shows a host developer how
// to embed it: create the player (registry, else the module beside the program), hand it a manager
// and a callback, open each file with a source and a destination bag, drive it through its control
// interfaces, and pump messages on the thread that created it.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "orvik/identifiers.h"
#include "orvik/platform/audio/audio_output.h"
#include "orvik/platform/com/runtime.h"
#include "tools/orvik-play/console.h"
#include "tools/orvik-play/error_text.h"
#include "tools/orvik-play/file_info.h"
#include "tools/orvik-play/host_objects.h"
#include "tools/orvik-play/options.h"
#include "tools/orvik-play/play_session.h"
#include "tools/orvik-play/player_loader.h"

namespace {

using orvik::ComPtr;
using namespace orvik::play;

constexpr int kExitOk = 0;
constexpr int kExitFileFailed = 1;
constexpr int kExitUsage = 2;

std::string BaseName(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  return name.empty() ? path : name;
}

// Where the renderers will play, as the audio layer resolves the name: a device that does not
// open shows up here as the null fallback, before anything plays.
std::string DescribeOutput(const std::string& output) {
  if (output.rfind("wav:", 0) == 0) return output;
  std::string chosen;
  std::unique_ptr<orvik::audio::AudioOutput> probe = orvik::audio::CreateAudioOutput(output, &chosen);
  return chosen.empty() ? (output.empty() ? std::string("default") : output) : chosen;
}

int RunInfo(const PlayOptions& options) {
  int status = kExitOk;
  for (const std::string& file : options.files) {
    std::error_code ec;
    const std::string absolute = std::filesystem::absolute(file, ec).lexically_normal().string();
    std::string text;
    std::string error;
    if (!DescribeFile(ec ? file : absolute, &text, &error)) {
      std::fprintf(stderr, "orvik-play: %s: %s\n", file.c_str(), error.c_str());
      status = kExitFileFailed;
      continue;
    }
    std::printf("%s:\n%s", file.c_str(), text.c_str());
  }
  return status;
}

int RunPlay(const PlayOptions& options) {
  const auto started = std::chrono::steady_clock::now();
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  InstallQuitSignals();
  int status = kExitOk;
  {
    PlayerLoader loader;
    std::vector<std::string> played;
    std::vector<std::string> failed;
    bool quit = false;
    {
      Console console;
      ComPtr<IOrvikDsPlayer> player;
      std::string how;
      const HRESULT hr = loader.Create(&player, &how);
      if (FAILED(hr)) {
        console.ErrorLine("orvik-play: cannot create the player: " + how);
        CoUninitialize();
        return kExitFileFailed;
      }
      console.Line("player from " + how);
      console.Line("output: " + DescribeOutput(options.output));

      ComPtr<RendererManager> manager;
      manager.attach(new RendererManager(options.output));
      ComPtr<EventQueueCallback> callback;
      callback.attach(new EventQueueCallback());
      HRESULT setup = player->SetDsPlayerCsManager(IID_ICsManager, manager.get());
      if (SUCCEEDED(setup)) setup = player->SetPlayerCallback(IID_IOrvikDsPlayerCallback, callback.get());
      if (FAILED(setup)) {
        console.ErrorLine("orvik-play: the player refused its manager or callback (" + CodeText(setup) + ")");
        CoUninitialize();
        return kExitFileFailed;
      }

      PlaySession session(options, player.get(), manager.get(), callback.get(), &console);
      for (size_t i = 0; i < options.files.size() && !quit; ++i) {
        switch (session.PlayFile(options.files[i], i, options.files.size())) {
          case FileOutcome::kPlayed:
            played.push_back(BaseName(options.files[i]));
            break;
          case FileOutcome::kFailed:
            failed.push_back(BaseName(options.files[i]));
            break;
          case FileOutcome::kQuit:
            quit = true;
            break;
        }
      }
      // The callback is held without a reference: detach it before the host's objects go.
      player->SetPlayerCallback(IID_IOrvikDsPlayerCallback, nullptr);
      player.reset();

      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      std::string summary = quit ? "quit: " : "done: ";
      summary += "played " + std::to_string(played.size()) + " of " + std::to_string(options.files.size()) + " files";
      if (!played.empty()) {
        summary += " (";
        for (size_t i = 0; i < played.size(); ++i) summary += (i ? ", " : "") + played[i];
        summary += ")";
      }
      if (!failed.empty()) summary += ", " + std::to_string(failed.size()) + " failed";
      char took[32];
      std::snprintf(took, sizeof took, " in %.1f s", seconds);
      console.Line(summary + took);
    }
    if (!failed.empty()) status = kExitFileFailed;
  }
  CoUninitialize();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  const ParseResult parsed = ParseOptions(args);
  if (!parsed.ok()) {
    std::fprintf(stderr, "orvik-play: %s\n", parsed.error.c_str());
    return kExitUsage;
  }
  const PlayOptions& options = parsed.options;
  if (options.help) {
    std::fputs(UsageText().c_str(), stdout);
    return kExitOk;
  }
  if (options.version) {
    std::printf("orvik-play %s\n", ORVIK_PLAY_VERSION);
    return kExitOk;
  }
  if (options.info) return RunInfo(options);
  return RunPlay(options);
}
