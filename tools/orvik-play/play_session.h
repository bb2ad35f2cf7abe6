// Plays files one after the other through one player object: builds the two property bags for
// each file, opens it, applies rate, volume and balance, plays it, and runs the message loop on the
// thread that created the player until the player reports the end (or an error, or the user
// quits). On a terminal the loop also redraws the progress line and handles the keys.
//
// Main thread only: the player's hidden window belongs to this thread, so its events arrive only
// while this loop dispatches messages.
#pragma once

#include <chrono>
#include <string>

#include "orvik/platform/com/com_ptr.h"
#include "orvik/player_interfaces.h"
#include "tools/orvik-play/console.h"
#include "tools/orvik-play/host_objects.h"
#include "tools/orvik-play/key_decoder.h"
#include "tools/orvik-play/options.h"

namespace orvik::play {

enum class FileOutcome { kPlayed, kFailed, kQuit };

class PlaySession {
 public:
  // None of the pointers is owned; all outlive the session.
  PlaySession(const PlayOptions& options, IOrvikDsPlayer* player, RendererManager* manager,
              EventQueueCallback* callback, Console* console);

  // `path` as the user gave it; `index` of `count` picks the WAV file name for several files.
  FileOutcome PlayFile(const std::string& path, size_t index, size_t count);

 private:
  HRESULT Open(const std::string& absolute_path);
  void ApplyAudioOptions(const std::string& shown);
  // Returns true when the key asks to quit.
  bool HandleKey(Key key);
  void DrawProgress();
  void ReportEvent(const PlayerEventRecord& record);
  void ResetInterfaces();

  const PlayOptions& options_;
  IOrvikDsPlayer* player_;
  RendererManager* manager_;
  EventQueueCallback* callback_;
  Console* console_;
  KeyDecoder keys_;
  ComPtr<IDsPlayerControl> control_;
  ComPtr<IDsPlayerAudio> audio_;
};

}  // namespace orvik::play
