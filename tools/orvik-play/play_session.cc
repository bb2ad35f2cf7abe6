#include "tools/orvik-play/play_session.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "orvik/identifiers.h"
#include "orvik/player_types.h"
#include "orvik/properties.h"
#include "tools/orvik-play/error_text.h"
#include "tools/orvik-play/output_target.h"
#include "tools/orvik-play/progress_line.h"
#include "tools/orvik-play/signals.h"
#include "tools/orvik-play/tag_reader.h"

namespace orvik::play {
namespace {

using Clock = std::chrono::steady_clock;
using orvik::host::StatusText;

constexpr LONGLONG kSeekStepMs = 5000;
constexpr LONG kVolumeStepCb = 300;
constexpr LONG kBalanceStep = 1000;
// PROPID_OUTPUT_KIND for converted output: anything but the native value.
constexpr LONG kConvertedOutputKind = 1;
// How long the loop pumps messages, unless an event arrives, before it looks at keys and the
// progress line again.
constexpr std::chrono::milliseconds kLoopWait{40};
constexpr auto kProgressPeriod = std::chrono::milliseconds(200);
// A player found stopped without having reported why is given this long for its event to arrive.
constexpr auto kSilentStopGrace = std::chrono::milliseconds(2000);

// The converter's sample sizes; a size between them goes up to the next.
LONG ConvertedBits(LONG bits) {
  if (bits <= 8) return 8;
  if (bits <= 16) return 16;
  if (bits <= 24) return 24;
  return 32;
}

std::string ChannelsText(LONG channels) {
  return std::to_string(channels) + (channels == 1 ? " channel" : " channels");
}

}  // namespace

PlaySession::PlaySession(const PlayOptions& options, IOrvikDsPlayer* player, EventQueue* events, Console* console)
    : options_(options),
      player_(player),
      events_(events),
      console_(console),
      volume_cb_(options.volume_cb.value_or(0)),
      balance_(options.balance.value_or(0)) {}

void PlaySession::ResetInterfaces() {
  control_.reset();
  audio_.reset();
}

HRESULT PlaySession::Open(const std::string& absolute_path, const OutputRequest& request) {
  orvik::host::SourceSettings source;
  source.path = absolute_path;
  source.cookie = options_.cookie;
  source.start_ms = options_.start_ms;
  source.stop_ms = options_.stop_ms;
  source.fade_in_ms = options_.fade_in_ms;
  source.fade_out_ms = options_.fade_out_ms;
  orvik::host::DestinationSettings destination;
  destination.output_kind = request.converted ? kConvertedOutputKind : DSPLAYER_OUTPUT_KIND_NATIVE;
  destination.bits_per_sample = request.bits;
  destination.sample_rate = request.sample_rate;
  destination.channels = request.channels;
  return orvik::host::OpenFile(player_, source, destination);
}

bool PlaySession::RouteHasFadeStep() {
  orvik::host::OpenedRoute route;
  return SUCCEEDED(orvik::host::DescribeOpenedRoute(player_, &route)) && route.has_fade_step;
}

HRESULT PlaySession::OpenWithFades(const std::string& absolute_path, const std::string& shown) {
  OutputRequest asked;
  asked.converted = options_.WantsConvertedOutput();
  asked.bits = options_.bits;
  asked.sample_rate = options_.sample_rate;
  asked.channels = options_.channels;
  HRESULT hr = Open(absolute_path, asked);
  if (FAILED(hr) || !options_.HasFade() || RouteHasFadeStep()) return hr;

  if (asked.converted) {
    console_->Error("orvik-play: " + shown + ": the fades cannot apply: the route this file takes has no fade step");
    return hr;
  }
  const std::string why =
      "orvik-play: " + shown + ": the fades cannot apply: this format's native output has no fade step";
  // The sample format the audio renderer was connected with.
  orvik::host::OpenedRoute route;
  const bool known = SUCCEEDED(orvik::host::DescribeOpenedRoute(player_, &route)) && route.output.bits_per_sample > 0 &&
                     route.output.sample_rate > 0 && route.output.channels > 0;
  const LONG bits = route.output.bits_per_sample;
  const LONG rate = route.output.sample_rate;
  const LONG channels = route.output.channels;
  if (!known) {
    console_->Error(why + ", and its output format could not be read to ask for converted output");
    return hr;
  }
  if (rate < kMinSampleRate || rate > kMaxSampleRate || channels > kMaxChannels) {
    console_->Error(why + ", and converted output cannot carry " + std::to_string(rate) + " Hz, " +
                    ChannelsText(channels));
    return hr;
  }
  OutputRequest converted;
  converted.converted = true;
  converted.bits = ConvertedBits(bits);
  converted.sample_rate = rate;
  converted.channels = channels;
  const std::string format =
      std::to_string(rate) + " Hz, " + ChannelsText(channels) + ", " + std::to_string(*converted.bits) + " bits";
  hr = Open(absolute_path, converted);
  if (SUCCEEDED(hr) && RouteHasFadeStep()) {
    console_->Detail("fades through converted output at the file's own format (" + format + ")");
    return hr;
  }
  console_->Error(why + ", and converted output at " + format + " did not open" +
                  (FAILED(hr) ? " (" + StatusText(hr) + ")" : std::string()));
  return Open(absolute_path, asked);
}

HRESULT PlaySession::SendVolume() {
  return audio_->SetVolume(muted_ ? kMinVolume : volume_cb_);
}

void PlaySession::ApplyAudioSettings(const std::string& shown) {
  if (options_.rate && *options_.rate != 1.0) {
    HRESULT hr = control_->SetRate(*options_.rate);
    double rate = 1.0;
    // Some routes keep the normal rate and still answer S_OK; the rate read back tells.
    if (SUCCEEDED(hr) && SUCCEEDED(control_->GetRate(&rate)) && std::fabs(rate - *options_.rate) > 1e-6) {
      console_->Error("orvik-play: " + shown + ": this file plays only at the normal rate; --rate not applied");
    } else if (FAILED(hr)) {
      console_->Error("orvik-play: " + shown + ": --rate not applied (" + StatusText(hr) + ")");
    }
  }
  if (muted_ || volume_cb_ != 0) {
    const HRESULT hr = SendVolume();
    if (FAILED(hr)) console_->Error("orvik-play: " + shown + ": the volume was not applied (" + StatusText(hr) + ")");
  }
  if (balance_ != 0) {
    const HRESULT hr = audio_->SetBalance(balance_);
    if (FAILED(hr)) console_->Error("orvik-play: " + shown + ": the balance was not applied (" + StatusText(hr) + ")");
  }
}

FileOutcome PlaySession::PlayFile(const PlayEntry& entry, const std::string& output, size_t index, size_t count) {
  ResetInterfaces();
  const std::string& path = entry.path;
  const std::string absolute = AbsolutePath(path);
  // Events of an earlier file that arrived after its end are of no interest now.
  events_->Clear();

  // A manager per file: each renderer takes its output when it is made, so one run can write a
  // numbered WAV file per source. The player keeps its reference until the next one.
  const ComPtr<ICsManager> manager = orvik::host::CreateRendererManager(output);
  HRESULT hr = manager ? player_->SetDsPlayerCsManager(IID_ICsManager, manager.get()) : E_OUTOFMEMORY;
  if (FAILED(hr)) {
    console_->Error("orvik-play: " + path + ": the player refused its renderer manager (" + StatusText(hr) + ")");
    return FileOutcome::kFailed;
  }
  hr = OpenWithFades(absolute, path);
  if (FAILED(hr)) {
    console_->Error("orvik-play: " + path + ": " + OpenFailureMessage(hr, absolute));
    return FileOutcome::kFailed;
  }
  hr = player_->QueryInterface(IID_IDsPlayerControl, control_.put_void());
  if (SUCCEEDED(hr)) hr = player_->QueryInterface(IID_IDsPlayerAudio, audio_.put_void());
  if (FAILED(hr)) {
    console_->Error("orvik-play: " + path + ": the player lacks its control interfaces (" + StatusText(hr) + ")");
    return FileOutcome::kFailed;
  }
  ApplyAudioSettings(path);

  LONGLONG duration = 0;
  std::string heading = "playing ";
  if (count > 1) heading += "[" + std::to_string(index + 1) + "/" + std::to_string(count) + "] ";
  heading += path;
  // The file's own tags say best what plays; a playlist's title stands in when it has none.
  const std::string tags = TagsForHeading(ReadTags(absolute));
  if (!tags.empty()) {
    heading += " " + tags;
  } else if (!entry.title.empty()) {
    heading += " \"" + entry.title + "\"";
  }
  if (SUCCEEDED(control_->GetDuration(&duration)) && duration > 0) heading += " (" + FormatClock(duration) + ")";
  console_->Status(heading);

  hr = control_->Play();
  if (FAILED(hr)) {
    console_->Error("orvik-play: " + path + ": playback did not start (" + StatusText(hr) + ")");
    control_->Stop();
    return FileOutcome::kFailed;
  }

  std::optional<FileOutcome> outcome;
  auto last_draw = Clock::now() - kProgressPeriod;
  bool stopped_seen = false;
  Clock::time_point stopped_since;
  while (!outcome) {
    // Window-mode events arrive while this thread dispatches; thread-mode ones are queued by a
    // worker thread. Either ends the wait at once.
    orvik::host::PumpMessagesUntil([this] { return !events_->Empty(); }, kLoopWait);

    orvik::host::PlayerEvent event;
    while (!outcome && events_->Take(&event)) {
      ReportEvent(event);
      switch (event.event) {
        case DSPE_COMPLETE:
          outcome = FileOutcome::kPlayed;
          break;
        case DSPE_ERROR:
          if (OutputPipeClosed(output)) {
            console_->Error("orvik-play: " + path + ": the output's reader closed the pipe (" + output + ")");
            outcome = FileOutcome::kOutputLost;
          } else {
            console_->Error("orvik-play: " + path + ": playback failed (the player reported an error)");
            outcome = FileOutcome::kFailed;
          }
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

    if (QuitSignal() != 0) {
      outcome = FileOutcome::kQuit;
      break;
    }
    console_->FollowForeground();
    for (const Key key : keys_.Feed(console_->ReadAvailable())) {
      if (!outcome) HandleKey(key, &outcome);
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
        console_->Error("orvik-play: " + path + ": playback stopped before the end");
        outcome = FileOutcome::kFailed;
        break;
      }
    } else {
      stopped_seen = false;
    }

    if (console_->TakeRedraw() || Clock::now() - last_draw >= kProgressPeriod) {
      DrawProgress();
      last_draw = Clock::now();
    }
  }

  control_->Stop();
  console_->ClearProgress();
  ResetInterfaces();
  return *outcome;
}

void PlaySession::ReportEvent(const orvik::host::PlayerEvent& event) {
  if (console_->verbose()) {
    std::string line = "event " + DsPlayerEventToString(event.event) + "  state " + DsPlayerStateToString(event.state);
    if (options_.cookie) line += "  cookie \"" + event.cookie + "\"";
    console_->Detail(line);
    return;
  }
  if (event.event == DSPE_REWIND_AT_START) console_->Status("rewound to the start; playing on");
}

void PlaySession::HandleKey(Key key, std::optional<FileOutcome>* outcome) {
  LONGLONG position = 0;
  LONGLONG duration = 0;
  LONG state = 0;
  switch (key) {
    case Key::kQuit:
      *outcome = FileOutcome::kQuit;
      return;
    case Key::kNext:
      *outcome = FileOutcome::kNext;
      return;
    case Key::kPrevious:
      *outcome = FileOutcome::kPrevious;
      return;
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
      volume_cb_ = std::clamp<LONG>(volume_cb_ + (key == Key::kVolumeUp ? kVolumeStepCb : -kVolumeStepCb), kMinVolume,
                                    kMaxVolume);
      SendVolume();
      break;
    case Key::kMute:
      muted_ = !muted_;
      SendVolume();
      break;
    case Key::kBalanceLeft:
    case Key::kBalanceRight:
      balance_ = std::clamp<LONG>(balance_ + (key == Key::kBalanceRight ? kBalanceStep : -kBalanceStep), -kMaxBalance,
                                  kMaxBalance);
      audio_->SetBalance(balance_);
      break;
  }
  DrawProgress();
}

void PlaySession::DrawProgress() {
  if (!console_->progress_enabled()) return;
  ProgressInfo info;
  control_->GetPosition(&info.position_ms);
  control_->GetDuration(&info.duration_ms);
  control_->GetState(&info.state);
  info.volume_cb = volume_cb_;
  info.balance = balance_;
  info.muted = muted_;
  console_->Progress(FormatProgressLine(info, console_->Columns()));
}

}  // namespace orvik::play
