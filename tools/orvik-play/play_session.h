// Plays files one after the other through one player object: builds the two property bags for
// each file, opens it, applies rate, volume and balance, plays it, and runs the message loop on the
// thread that created the player until the player reports the end (or an error, or the user moves
// on or quits). On a terminal the loop also redraws the progress line and handles the keys.
//
// Fades need the envelope step, which the component puts in every route except a format's native
// generic rendering (FLAC, Ogg, WMA, ... with native output). When fades are asked for and the
// opened graph has no envelope, the file is opened again with converted output at its own rate,
// channels and sample size, whose route has one; when that cannot be done the user is told once.
//
// Main thread only: the player's hidden window belongs to this thread, so its events arrive only
// while this loop dispatches messages.
#pragma once

#include <optional>
#include <string>

#include "orvik/platform/com/com_ptr.h"
#include "orvik/player_interfaces.h"
#include "tools/orvik-play/console.h"
#include "tools/orvik-play/host_objects.h"
#include "tools/orvik-play/key_decoder.h"
#include "tools/orvik-play/options.h"
#include "tools/orvik-play/playlist.h"

namespace orvik::play {

enum class FileOutcome {
  kPlayed,      // to its end
  kFailed,      // did not open, or playback failed
  kNext,        // the user skipped to the next file
  kPrevious,    // the user went back to the previous file
  kQuit,        // q, or a signal asked to quit
  kOutputLost,  // the output can take nothing more (a pipe whose reader has gone)
};

class PlaySession {
 public:
  // None of the pointers is owned; all outlive the session.
  PlaySession(const PlayOptions& options, IOrvikDsPlayer* player, RendererManager* manager,
              EventQueueCallback* callback, Console* console);

  // Plays `entry`, number `index` of `count`, to `output` (this file's output name).
  FileOutcome PlayFile(const PlayEntry& entry, const std::string& output, size_t index, size_t count);

 private:
  // The destination bag: native output, or converted output with what is set here.
  struct OutputRequest {
    bool converted = false;
    std::optional<LONG> bits;
    std::optional<LONG> sample_rate;
    std::optional<LONG> channels;
  };

  HRESULT Open(const std::string& absolute_path, const OutputRequest& request);
  // Open, then the second open for fades described above.
  HRESULT OpenWithFades(const std::string& absolute_path, const std::string& shown);
  bool GraphHasEnvelope();
  // The sample format the audio renderer was connected with.
  bool ReadRendererFormat(LONG* bits, LONG* sample_rate, LONG* channels);
  void ApplyAudioSettings(const std::string& shown);
  // The volume the user set, or silence while muted.
  HRESULT SendVolume();
  // Sets *outcome when the key ends this file.
  void HandleKey(Key key, std::optional<FileOutcome>* outcome);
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
  // What the user set, by option or key; each file starts with it.
  LONG volume_cb_;
  LONG balance_;
  bool muted_ = false;
};

}  // namespace orvik::play
