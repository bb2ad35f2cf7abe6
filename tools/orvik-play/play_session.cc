#include "tools/orvik-play/play_session.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "orvik/identifiers.h"
#include "orvik/media_bag.h"
#include "orvik/platform/win32/paths.h"
#include "orvik/platform/window/window.h"
#include "orvik/player_types.h"
#include "orvik/properties.h"
#include "tools/orvik-play/error_text.h"
#include "tools/orvik-play/progress_line.h"

namespace orvik::play {
namespace {

using Clock = std::chrono::steady_clock;

constexpr LONGLONG kSeekStepMs = 5000;
constexpr LONG kVolumeStepCb = 300;
constexpr LONG kBalanceStep = 1000;
// PROPID_OUTPUT_KIND for converted output: anything but the native value.
constexpr LONG kConvertedOutputKind = 1;
// How long the loop waits for messages before it looks at keys and the progress line again.
constexpr DWORD kLoopWaitMs = 40;
constexpr auto kProgressPeriod = std::chrono::milliseconds(200);
// A player found stopped without having reported why is given this long for its event to arrive.
constexpr auto kSilentStopGrace = std::chrono::milliseconds(2000);

std::string AbsolutePath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return path;
  return absolute.lexically_normal().string();
}

}  // namespace

PlaySession::PlaySession(const PlayOptions& options, IOrvikDsPlayer* player, RendererManager* manager,
                         EventQueueCallback* callback, Console* console)
    : options_(options), player_(player), manager_(manager), callback_(callback), console_(console) {}

void PlaySession::ResetInterfaces() {
  control_.reset();
  audio_.reset();
}

HRESULT PlaySession::Open(const std::string& absolute_path) {
  ComPtr<MediaBag> source = MediaBag::Create();
  ComPtr<MediaBag> destination = MediaBag::Create();
  if (!source || !destination) return E_OUTOFMEMORY;

  const std::wstring wide = orvik::platform::Utf8ToWide(absolute_path);
  HRESULT hr = source->PutString(PROPID_PATH, wide.c_str());
  if (SUCCEEDED(hr) && options_.cookie) {
    hr = source->PutString(PROPID_COOKIE, orvik::platform::Utf8ToWide(*options_.cookie).c_str());
  }
  if (SUCCEEDED(hr) && options_.start_ms) hr = source->PutLong(PROPID_START_TIME, *options_.start_ms);
  if (SUCCEEDED(hr) && options_.stop_ms) hr = source->PutLong(PROPID_STOP_TIME, *options_.stop_ms);
  // The first envelope time is what makes the player insert the envelope at all, so a fade-out
  // alone still sets it (to no fade-in).
  if (SUCCEEDED(hr) && options_.HasFade()) {
    hr = source->PutLong(PROPID_ENVELOPE_TIME1, options_.fade_in_ms.value_or(0));
    if (SUCCEEDED(hr)) hr = source->PutLong(PROPID_ENVELOPE_TIME2, options_.fade_out_ms.value_or(0));
  }
  if (SUCCEEDED(hr)) {
    hr = destination->PutLong(PROPID_OUTPUT_KIND,
                              options_.WantsConvertedOutput() ? kConvertedOutputKind : DSPLAYER_OUTPUT_KIND_NATIVE);
  }
  if (SUCCEEDED(hr) && options_.bits) hr = destination->PutLong(PROPID_BITS_PER_SAMPLE, *options_.bits);
  if (SUCCEEDED(hr) && options_.sample_rate) hr = destination->PutLong(PROPID_SAMPLE_RATE, *options_.sample_rate);
  if (SUCCEEDED(hr) && options_.channels) hr = destination->PutLong(PROPID_CHANNELS, *options_.channels);
  if (FAILED(hr)) return hr;

  return player_->OpenDsPlayer(IID_IQuenCsMedia, source.get(), IID_IQuenCsMedia, destination.get(), 0);
}

void PlaySession::ApplyAudioOptions(const std::string& shown) {
  if (options_.rate) {
    const HRESULT hr = control_->SetRate(*options_.rate);
    if (FAILED(hr)) console_->ErrorLine("orvik-play: " + shown + ": --rate not applied (" + CodeText(hr) + ")");
  }
  if (options_.volume_cb) {
    const HRESULT hr = audio_->SetVolume(*options_.volume_cb);
    if (FAILED(hr)) console_->ErrorLine("orvik-play: " + shown + ": --volume not applied (" + CodeText(hr) + ")");
  }
  if (options_.balance) {
    const HRESULT hr = audio_->SetBalance(*options_.balance);
    if (FAILED(hr)) console_->ErrorLine("orvik-play: " + shown + ": --balance not applied (" + CodeText(hr) + ")");
  }
}

FileOutcome PlaySession::PlayFile(const std::string& path, size_t index, size_t count) {
  ResetInterfaces();
  const std::string absolute = AbsolutePath(path);
  manager_->SetOutput(OutputForFile(options_.output, index, count));
  // Events of an earlier file that arrived after its end are of no interest now.
  PlayerEventRecord stale;
  while (callback_->Take(&stale)) {
  }

  HRESULT hr = Open(absolute);
  if (FAILED(hr)) {
    console_->ErrorLine("orvik-play: " + path + ": " + OpenFailureText(hr, absolute) + " (" + CodeText(hr) + ")");
    return FileOutcome::kFailed;
  }
  hr = player_->QueryInterface(IID_IDsPlayerControl, control_.put_void());
  if (SUCCEEDED(hr)) hr = player_->QueryInterface(IID_IDsPlayerAudio, audio_.put_void());
  if (FAILED(hr)) {
    console_->ErrorLine("orvik-play: " + path + ": the player lacks its control interfaces (" + CodeText(hr) + ")");
    return FileOutcome::kFailed;
  }
  ApplyAudioOptions(path);

  LONGLONG duration = 0;
  std::string heading = "playing " + path;
  if (SUCCEEDED(control_->GetDuration(&duration)) && duration > 0) heading += " (" + FormatClock(duration) + ")";
  console_->Line(heading);

  hr = control_->Play();
  if (FAILED(hr)) {
    console_->ErrorLine("orvik-play: " + path + ": playback did not start (" + CodeText(hr) + ")");
    control_->Stop();
    return FileOutcome::kFailed;
  }

  std::optional<FileOutcome> outcome;
  auto last_draw = Clock::now() - kProgressPeriod;
  bool stopped_seen = false;
  Clock::time_point stopped_since;
  while (!outcome) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, kLoopWaitMs, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }

    PlayerEventRecord record;
    while (!outcome && callback_->Take(&record)) {
      ReportEvent(record);
      switch (record.event) {
        case DSPE_COMPLETE:
          outcome = FileOutcome::kPlayed;
          break;
        case DSPE_ERROR:
          console_->ErrorLine("orvik-play: " + path + ": playback failed (DSPE_ERROR)");
          outcome = FileOutcome::kFailed;
          break;
        case DSPE_REWIND_AT_START:
          // Back at the start: play on from there.
          control_->EndScan();
          break;
        default:
          break;
      }
    }
    if (outcome) break;

    if (QuitRequested()) {
      outcome = FileOutcome::kQuit;
      break;
    }
    for (const Key key : keys_.Feed(console_->ReadAvailable())) {
      if (HandleKey(key)) outcome = FileOutcome::kQuit;
    }
    if (outcome) break;

    // The player stops itself before it reports the end, in the same message; a stop that stays
    // unexplained means its event will not come.
    LONG state = 0;
    if (SUCCEEDED(control_->GetState(&state)) && state == DSPS_STOPPED) {
      if (!stopped_seen) {
        stopped_seen = true;
        stopped_since = Clock::now();
      }
      if (Clock::now() - stopped_since > kSilentStopGrace) {
        console_->ErrorLine("orvik-play: " + path + ": playback stopped before the end");
        outcome = FileOutcome::kFailed;
        break;
      }
    } else {
      stopped_seen = false;
    }

    if (console_->progress_enabled() && Clock::now() - last_draw >= kProgressPeriod) {
      DrawProgress();
      last_draw = Clock::now();
    }
  }

  control_->Stop();
  console_->ClearProgress();
  ResetInterfaces();
  return *outcome;
}

void PlaySession::ReportEvent(const PlayerEventRecord& record) {
  std::string line = "event " + DsPlayerEventToString(record.event) + "  state " + DsPlayerStateToString(record.state);
  if (options_.cookie) line += "  cookie \"" + record.cookie + "\"";
  console_->Line(line);
}

bool PlaySession::HandleKey(Key key) {
  LONGLONG position = 0;
  LONGLONG duration = 0;
  LONG state = 0;
  LONG value = 0;
  switch (key) {
    case Key::kQuit:
      return true;
    case Key::kPauseResume:
      if (SUCCEEDED(control_->GetState(&state))) control_->Pause(state == DSPS_PAUSED ? 0 : 1);
      break;
    case Key::kSeekBack:
    case Key::kSeekForward:
      if (SUCCEEDED(control_->GetPosition(&position))) {
        LONGLONG target = position + (key == Key::kSeekForward ? kSeekStepMs : -kSeekStepMs);
        if (SUCCEEDED(control_->GetDuration(&duration)) && duration > 0) target = std::min(target, duration);
        control_->SetPosition(std::max<LONGLONG>(target, 0));
      }
      break;
    case Key::kScanForward:
      control_->FastForward();
      break;
    case Key::kScanBackward:
      control_->Rewind();
      break;
    case Key::kEndScan:
      control_->EndScan();
      break;
    case Key::kVolumeUp:
    case Key::kVolumeDown:
      if (SUCCEEDED(audio_->GetVolume(&value))) {
        value += key == Key::kVolumeUp ? kVolumeStepCb : -kVolumeStepCb;
        audio_->SetVolume(std::clamp<LONG>(value, -10000, 0));
      }
      break;
    case Key::kBalanceLeft:
    case Key::kBalanceRight:
      if (SUCCEEDED(audio_->GetBalance(&value))) {
        value += key == Key::kBalanceRight ? kBalanceStep : -kBalanceStep;
        audio_->SetBalance(std::clamp<LONG>(value, -10000, 10000));
      }
      break;
  }
  DrawProgress();
  return false;
}

void PlaySession::DrawProgress() {
  if (!console_->progress_enabled()) return;
  ProgressInfo info;
  control_->GetPosition(&info.position_ms);
  control_->GetDuration(&info.duration_ms);
  control_->GetState(&info.state);
  audio_->GetVolume(&info.volume_cb);
  audio_->GetBalance(&info.balance);
  console_->Progress(FormatProgressLine(info));
}

}  // namespace orvik::play
