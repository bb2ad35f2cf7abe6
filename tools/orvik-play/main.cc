// orvik-play: plays audio files through the OrvikDsPlay component, and shows a host developer how
// to embed it: create the player (registry, else the module beside the program), hand it a manager
// and a callback, open each file with a source and a destination bag, drive it through its control
// interfaces, and pump messages on the thread that created it.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "orvik/identifiers.h"
#include "orvik/platform/com/runtime.h"
#include "tools/orvik-play/console.h"
#include "tools/orvik-play/error_text.h"
#include "tools/orvik-play/file_info.h"
#include "tools/orvik-play/host_objects.h"
#include "tools/orvik-play/options.h"
#include "tools/orvik-play/output_target.h"
#include "tools/orvik-play/play_session.h"
#include "tools/orvik-play/player_loader.h"
#include "tools/orvik-play/playlist.h"
#include "tools/orvik-play/signals.h"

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

int RunInfo(const PlayOptions& options) {
  // A playlist is described entry by entry, as it would play.
  const ExpandedFiles expanded = ExpandPlaylists(options.files);
  int status = expanded.problems.empty() ? kExitOk : kExitFileFailed;
  for (const std::string& problem : expanded.problems) std::fprintf(stderr, "orvik-play: %s\n", problem.c_str());
  for (const PlayEntry& entry : expanded.entries) {
    const std::string& file = entry.path;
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

// How each entry of the run ended; the summary line counts them.
enum class EntryResult { kNotReached, kPlayed, kFailed, kSkipped };

std::string Summary(const std::vector<PlayEntry>& entries, const std::vector<EntryResult>& results, size_t missing,
                    const std::string& ending, double seconds) {
  std::vector<std::string> played;
  size_t failed = 0;
  size_t skipped = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (results[i] == EntryResult::kPlayed) played.push_back(BaseName(entries[i].path));
    if (results[i] == EntryResult::kFailed) ++failed;
    if (results[i] == EntryResult::kSkipped) ++skipped;
  }
  std::string summary = ending + ": ";
  summary += "played " + std::to_string(played.size()) + " of " + std::to_string(entries.size() + missing) + " files";
  if (!played.empty()) {
    summary += " (";
    for (size_t i = 0; i < played.size(); ++i) summary += (i ? ", " : "") + played[i];
    summary += ")";
  }
  if (skipped) summary += ", " + std::to_string(skipped) + " skipped";
  if (failed) summary += ", " + std::to_string(failed) + " failed";
  if (missing)
    summary += ", " + std::to_string(missing) + (missing == 1 ? " list entry" : " list entries") + " skipped";
  char took[32];
  std::snprintf(took, sizeof took, " in %.1f s", seconds);
  return summary + took;
}

int RunPlay(const PlayOptions& options) {
  const auto started = std::chrono::steady_clock::now();
  Console console(options.verbosity);
  AttachConsole(&console);

  const ExpandedFiles expanded = ExpandPlaylists(options.files);
  for (const std::string& problem : expanded.problems) console.Error("orvik-play: " + problem);

  // The output is settled before anything plays: one the user asked for that cannot work ends the
  // run here.
  OutputPlan plan;
  std::string output_error;
  if (!PrepareOutput(options.output, &plan, &output_error)) {
    console.Error("orvik-play: " + output_error);
    AttachConsole(nullptr);
    return kExitFileFailed;
  }
  if (!plan.warning.empty()) console.Error("orvik-play: " + plan.warning);

  int status = expanded.problems.empty() ? kExitOk : kExitFileFailed;
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  {
    PlayerLoader loader;
    ComPtr<IOrvikDsPlayer> player;
    std::string how;
    const HRESULT hr = loader.Create(&player, &how);
    if (FAILED(hr)) {
      console.Error("orvik-play: cannot create the player: " + how);
      status = kExitFileFailed;
    } else {
      console.Detail("player from " + how);
      console.Detail(plan.detail);

      ComPtr<RendererManager> manager;
      manager.attach(new RendererManager(plan.name));
      ComPtr<EventQueueCallback> callback;
      callback.attach(new EventQueueCallback());
      HRESULT setup = player->SetDsPlayerCsManager(IID_ICsManager, manager.get());
      if (SUCCEEDED(setup)) setup = player->SetPlayerCallback(IID_IOrvikDsPlayerCallback, callback.get());
      if (FAILED(setup)) {
        console.Error("orvik-play: the player refused its manager or callback (" + CodeText(setup) + ")");
        status = kExitFileFailed;
      } else {
        const std::vector<PlayEntry>& entries = expanded.entries;
        std::vector<EntryResult> results(entries.size(), EntryResult::kNotReached);
        PlaySession session(options, player.get(), manager.get(), callback.get(), &console);
        // "done" when the list ran out, "quit" when the user or a signal ended it, "stopped" when
        // the output could take no more.
        std::string ending = "done";
        size_t i = 0;
        while (i < entries.size() && ending == "done") {
          const std::string output = OutputForFile(plan.name, i, entries.size());
          switch (session.PlayFile(entries[i], output, i, entries.size())) {
            case FileOutcome::kPlayed:
              results[i++] = EntryResult::kPlayed;
              break;
            case FileOutcome::kFailed:
              results[i++] = EntryResult::kFailed;
              break;
            case FileOutcome::kNext:
              results[i++] = EntryResult::kSkipped;
              break;
            case FileOutcome::kPrevious:
              // Before the first file there is nothing: the first one plays again.
              if (results[i] == EntryResult::kNotReached) results[i] = EntryResult::kSkipped;
              if (i > 0) --i;
              break;
            case FileOutcome::kQuit:
              ending = "quit";
              break;
            case FileOutcome::kOutputLost:
              // The files after it would fail the same way.
              results[i] = EntryResult::kFailed;
              ending = "stopped";
              break;
          }
        }
        // The callback is held without a reference: detach it before the host's objects go.
        player->SetPlayerCallback(IID_IOrvikDsPlayerCallback, nullptr);
        player.reset();

        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        console.Status(Summary(entries, results, expanded.missing, ending, seconds));
        for (const EntryResult result : results) {
          if (result == EntryResult::kFailed) status = kExitFileFailed;
        }
      }
    }
  }
  CoUninitialize();
  AttachConsole(nullptr);
  console.Restore();
  // Interrupted: the shell's convention, 128 plus the signal's number.
  if (const int signal = QuitSignal(); signal != 0) return 128 + signal;
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // First of all, before the platform or the player start a thread: every thread inherits the
  // mask that leaves the job-control signals to the signal thread.
  StartSignalThread();
  const std::vector<std::string> args(argv, argv + argc);
  const ParseResult parsed = ParseOptions(args);
  int status = kExitOk;
  if (!parsed.ok()) {
    std::fprintf(stderr, "orvik-play: %s\n", parsed.error.c_str());
    status = kExitUsage;
  } else if (parsed.options.help) {
    std::fputs(UsageText().c_str(), stdout);
  } else if (parsed.options.version) {
    std::printf("orvik-play %s\n", ORVIK_PLAY_VERSION);
  } else if (parsed.options.info) {
    status = RunInfo(parsed.options);
  } else {
    status = RunPlay(parsed.options);
  }
  std::fflush(stdout);
  StopSignalThread();
  return status;
}
