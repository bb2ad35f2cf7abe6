/*
 * Plays one file at a time through a shared player object and tells the caller how it ended.
 * PlayFile opens the file through OpenWithFades and Open, fetches the control and audio
 * interfaces, applies the settings and starts playback. Its loop then dispatches messages, takes
 * the player's events from the callback's queue, and looks at signals, keys and the player's state
 * until one of them settles the outcome. Volume, balance and mute belong to the session rather
 * than to a file, so a change made by key is still there for the next one.
 */
#include "tools/orvik-play/play_session.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "orvik/identifiers.h"
#include "orvik/media_bag.h"
#include "orvik/modules/module_ids.h"
#include "orvik/platform/media/filter.h"
#include "orvik/platform/media/ids.h"
#include "orvik/platform/media/media_types.h"
#include "orvik/platform/win32/paths.h"
#include "orvik/platform/window/window.h"
#include "orvik/player_types.h"
#include "orvik/properties.h"
#include "tools/orvik-play/error_text.h"
#include "tools/orvik-play/output_target.h"
#include "tools/orvik-play/progress_line.h"
#include "tools/orvik-play/signals.h"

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
// The loop wakes at least every 40 ms, so without a forced redraw the line is drawn on about every
// fifth pass.
constexpr auto kProgressPeriod = std::chrono::milliseconds(200);
// A player found stopped without having reported why is given this long for its event to arrive.
constexpr auto kSilentStopGrace = std::chrono::milliseconds(2000);

// Works on the text of the path alone: the file need not exist and links are not resolved, so
// "/music/x/../a.ogg" becomes "/music/a.ogg". When no absolute path can be formed the path goes on
// as given, and the open reports the trouble.
std::string AbsolutePath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return path;
  return absolute.lexically_normal().string();
}

// The converter's sample sizes; a size between them goes up to the next.
LONG ConvertedBits(LONG bits) {
  // Rounding up keeps every bit of the source: 12 bits become 16 and 20 become 24. Anything above
  // 24 ends at 32, the largest size returned here.
  if (bits <= 8) return 8;
  if (bits <= 16) return 16;
  if (bits <= 24) return 24;
  return 32;
}

std::string ChannelsText(LONG channels) {
  return std::to_string(channels) + (channels == 1 ? " channel" : " channels");
}

// Hands out the first pin that reports itself as an input; a pin whose direction cannot be read is
// passed over. Running out of pins gives E_FAIL, so success means *pin is set.
HRESULT FirstInputPin(IBaseFilter* filter, ComPtr<IPin>* pin) {
  ComPtr<IEnumPins> pins;
  HRESULT hr = filter->EnumPins(pins.put());
  if (FAILED(hr)) return hr;
  for (;;) {
    ComPtr<IPin> candidate;
    if (pins->Next(1, candidate.put(), nullptr) != S_OK || !candidate) return E_FAIL;
    PIN_DIRECTION direction;
    if (SUCCEEDED(candidate->QueryDirection(&direction)) && direction == PINDIR_INPUT) {
      *pin = candidate;
      return S_OK;
    }
  }
}

}  // namespace

// The options give only the starting volume and balance; the keys change the session's copies. The
// options themselves are kept by reference, so they too must outlive the session.
PlaySession::PlaySession(const PlayOptions& options, IOrvikDsPlayer* player, RendererManager* manager,
                         EventQueueCallback* callback, Console* console)
    : options_(options),
      player_(player),
      manager_(manager),
      callback_(callback),
      console_(console),
      volume_cb_(options.volume_cb.value_or(0)),
      balance_(options.balance.value_or(0)) {}

// Both pointers are null after this. SendVolume, ApplyAudioSettings, HandleKey and DrawProgress
// use them unchecked, so those may run only after PlayFile has fetched them again.
void PlaySession::ResetInterfaces() {
  control_.reset();
  audio_.reset();
}

// Builds fresh bags on every call, so nothing from an earlier attempt leaks into the next. Each
// step runs only if the ones before it succeeded; the first failure is carried in hr to the single
// check before the player is called.
HRESULT PlaySession::Open(const std::string& absolute_path, const OutputRequest& request) {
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
                              request.converted ? kConvertedOutputKind : DSPLAYER_OUTPUT_KIND_NATIVE);
  }
  // Values the request leaves unset are not put in the bag at all, which differs from passing
  // zero.
  if (SUCCEEDED(hr) && request.bits) hr = destination->PutLong(PROPID_BITS_PER_SAMPLE, *request.bits);
  if (SUCCEEDED(hr) && request.sample_rate) hr = destination->PutLong(PROPID_SAMPLE_RATE, *request.sample_rate);
  if (SUCCEEDED(hr) && request.channels) hr = destination->PutLong(PROPID_CHANNELS, *request.channels);
  if (FAILED(hr)) return hr;

  return player_->OpenDsPlayer(IID_IQuenCsMedia, source.get(), IID_IQuenCsMedia, destination.get(), 0);
}

// Looks for the envelope filter by class ID in the graph the player has just built, so it means
// something only after a successful Open. A graph that cannot be reached or listed also counts as
// having no envelope.
bool PlaySession::GraphHasEnvelope() {
  ComPtr<IDsPlayerGraph> graph_control;
  ComPtr<IFilterGraph> graph;
  ComPtr<IEnumFilters> filters;
  if (FAILED(player_->QueryInterface(IID_IDsPlayerGraph, graph_control.put_void())) ||
      FAILED(graph_control->QueryGraph(IID_IFilterGraph, graph.put_void())) || !graph ||
      FAILED(graph->EnumFilters(filters.put()))) {
    return false;
  }
  for (;;) {
    ComPtr<IBaseFilter> filter;
    if (filters->Next(1, filter.put(), nullptr) != S_OK || !filter) return false;
    CLSID clsid{};
    if (SUCCEEDED(filter->GetClassID(&clsid)) && IsEqualGUID(clsid, CLSID_OrvikEnvelope)) return true;
  }
}

// Reads the format from the connection of the renderer's input pin, so the file must be open. The
// three results are meaningful only when this returns true; on false some may already have been
// written.
bool PlaySession::ReadRendererFormat(LONG* bits, LONG* sample_rate, LONG* channels) {
  ComPtr<IDsPlayerGraph> graph_control;
  ComPtr<IBaseFilter> renderer;
  ComPtr<IPin> input;
  if (FAILED(player_->QueryInterface(IID_IDsPlayerGraph, graph_control.put_void())) ||
      FAILED(graph_control->FindAudioRenderer(IID_IBaseFilter, renderer.put_void())) || !renderer ||
      FAILED(FirstInputPin(renderer.get(), &input))) {
    return false;
  }
  AM_MEDIA_TYPE type{};
  if (FAILED(input->ConnectionMediaType(&type))) return false;
  bool ok = false;
  // The format block is checked for both its kind and its size before the cast, since a shorter
  // block would be read past its end.
  if (IsEqualGUID(type.formattype, FORMAT_WaveFormatEx) && type.pbFormat && type.cbFormat >= sizeof(WAVEFORMATEX)) {
    const auto* format = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
    *bits = format->wBitsPerSample;
    *sample_rate = static_cast<LONG>(format->nSamplesPerSec);
    *channels = format->nChannels;
    ok = *bits > 0 && *sample_rate > 0 && *channels > 0;
  }
  // ConnectionMediaType hands over a format block that the caller must free, which is why a bad
  // format sets ok instead of returning early.
  FreeMediaType(&type);
  return ok;
}

// Opens the file up to three times: as asked, then converted if the fades found no envelope, then
// as asked again if that did not help. Losing the fades is reported but does not fail the file;
// the result is that of the open left in place.
HRESULT PlaySession::OpenWithFades(const std::string& absolute_path, const std::string& shown) {
  OutputRequest asked;
  asked.converted = options_.WantsConvertedOutput();
  asked.bits = options_.bits;
  asked.sample_rate = options_.sample_rate;
  asked.channels = options_.channels;
  HRESULT hr = Open(absolute_path, asked);
  if (FAILED(hr) || !options_.HasFade() || GraphHasEnvelope()) return hr;

  // Converted output is the only remedy tried below, so a request that already had it has nothing
  // further to try.
  if (asked.converted) {
    console_->Error("orvik-play: " + shown + ": the fades cannot apply: the route this file takes has no fade step");
    return hr;
  }
  const std::string why =
      "orvik-play: " + shown + ": the fades cannot apply: this format's native output has no fade step";
  LONG bits = 0, rate = 0, channels = 0;
  if (!ReadRendererFormat(&bits, &rate, &channels)) {
    console_->Error(why + ", and its output format could not be read to ask for converted output");
    return hr;
  }
  // Checked before the second open, so that a format out of range leaves the first, working open
  // untouched. The sample size needs no check because ConvertedBits picks a size the converter
  // has.
  if (rate < kMinSampleRate || rate > kMaxSampleRate || channels > kMaxChannels) {
    console_->Error(why + ", and converted output cannot carry " + std::to_string(rate) + " Hz, " +
                    ChannelsText(channels));
    return hr;
  }
  OutputRequest converted;
  converted.converted = true;
  // The file's own format is requested so that only the route changes: 44100 Hz, 2 channels, 16
  // bits is asked for as exactly that, while a 20-bit file is asked for at 24.
  converted.bits = ConvertedBits(bits);
  converted.sample_rate = rate;
  converted.channels = channels;
  const std::string format =
      std::to_string(rate) + " Hz, " + ChannelsText(channels) + ", " + std::to_string(*converted.bits) + " bits";
  hr = Open(absolute_path, converted);
  if (SUCCEEDED(hr) && GraphHasEnvelope()) {
    console_->Detail("fades through converted output at the file's own format (" + format + ")");
    return hr;
  }
  // Reached both when the open failed and when it worked but still brought no envelope; only a
  // failure has a code to show.
  console_->Error(why + ", and converted output at " + format + " did not open" +
                  (FAILED(hr) ? " (" + CodeText(hr) + ")" : std::string()));
  // The attempt above took the place of the first open, so the file has to be opened once more as
  // the user asked.
  return Open(absolute_path, asked);
}

// Muting leaves volume_cb_ alone, so unmuting brings back the old level, and a volume key pressed
// while muted changes the level to return to without making a sound.
HRESULT PlaySession::SendVolume() {
  return audio_->SetVolume(muted_ ? kMinVolume : volume_cb_);
}

// A setting that cannot be applied is reported and the file plays on without it. Values at their
// defaults are not sent: rate 1.0, volume 0 while not muted, and balance 0.
void PlaySession::ApplyAudioSettings(const std::string& shown) {
  if (options_.rate && *options_.rate != 1.0) {
    HRESULT hr = control_->SetRate(*options_.rate);
    double rate = 1.0;
    // Some routes keep the normal rate and still answer S_OK; the rate read back tells.
    if (SUCCEEDED(hr) && SUCCEEDED(control_->GetRate(&rate)) && std::fabs(rate - *options_.rate) > 1e-6) {
      console_->Error("orvik-play: " + shown + ": this file plays only at the normal rate; --rate not applied");
    } else if (FAILED(hr)) {
      console_->Error("orvik-play: " + shown + ": --rate not applied (" + CodeText(hr) + ")");
    }
  }
  if (muted_ || volume_cb_ != 0) {
    const HRESULT hr = SendVolume();
    if (FAILED(hr)) console_->Error("orvik-play: " + shown + ": the volume was not applied (" + CodeText(hr) + ")");
  }
  if (balance_ != 0) {
    const HRESULT hr = audio_->SetBalance(balance_);
    if (FAILED(hr)) console_->Error("orvik-play: " + shown + ": the balance was not applied (" + CodeText(hr) + ")");
  }
}

FileOutcome PlaySession::PlayFile(const PlayEntry& entry, const std::string& output, size_t index, size_t count) {
  ResetInterfaces();
  const std::string& path = entry.path;
  const std::string absolute = AbsolutePath(path);
  // The output has to be named before the open, because the renderer is already connected by the
  // time the open returns.
  manager_->SetOutput(output);
  // Events of an earlier file that arrived after its end are of no interest now.
  PlayerEventRecord stale;
  while (callback_->Take(&stale)) {
  }

  HRESULT hr = OpenWithFades(absolute, path);
  if (FAILED(hr)) {
    console_->Error("orvik-play: " + path + ": " + OpenFailureText(hr, absolute) + " (" + CodeText(hr) + ")");
    return FileOutcome::kFailed;
  }
  hr = player_->QueryInterface(IID_IDsPlayerControl, control_.put_void());
  if (SUCCEEDED(hr)) hr = player_->QueryInterface(IID_IDsPlayerAudio, audio_.put_void());
  if (FAILED(hr)) {
    console_->Error("orvik-play: " + path + ": the player lacks its control interfaces (" + CodeText(hr) + ")");
    return FileOutcome::kFailed;
  }
  ApplyAudioSettings(path);

  LONGLONG duration = 0;
  std::string heading = "playing ";
  // The index counts from zero and is shown from one: index 0 of 3 gives "[1/3] ".
  if (count > 1) heading += "[" + std::to_string(index + 1) + "/" + std::to_string(count) + "] ";
  heading += path;
  if (!entry.title.empty()) heading += " \"" + entry.title + "\"";
  if (SUCCEEDED(control_->GetDuration(&duration)) && duration > 0) heading += " (" + FormatClock(duration) + ")";
  console_->Status(heading);

  hr = control_->Play();
  if (FAILED(hr)) {
    console_->Error("orvik-play: " + path + ": playback did not start (" + CodeText(hr) + ")");
    control_->Stop();
    return FileOutcome::kFailed;
  }

  // Empty while the file plays. Whatever fills it ends the loop, so it holds a value once the loop
  // is left.
  std::optional<FileOutcome> outcome;
  // Set one full period back so that the first pass draws the line at once.
  auto last_draw = Clock::now() - kProgressPeriod;
  bool stopped_seen = false;
  Clock::time_point stopped_since;
  while (!outcome) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, kLoopWaitMs, QS_ALLINPUT);
    MSG msg;
    // The queue is emptied on each pass: messages already looked at but left in it would not wake
    // the wait above again.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }

    PlayerEventRecord record;
    // Stops at the first event that ends the file. Records behind it stay queued, and the next
    // PlayFile discards them.
    while (!outcome && callback_->Take(&record)) {
      ReportEvent(record);
      switch (record.event) {
        case DSPE_COMPLETE:
          outcome = FileOutcome::kPlayed;
          break;
        case DSPE_ERROR:
          // An error alone does not tell a bad file from a lost output, so the pipe is tested
          // before the blame goes to the file.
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

    // Looked at after the events, so a file whose end arrives in the same pass as a signal still
    // counts as played.
    if (QuitSignal() != 0) {
      outcome = FileOutcome::kQuit;
      break;
    }
    console_->FollowForeground();
    for (const Key key : keys_.Feed(console_->ReadAvailable())) {
      // Once a key has settled the outcome, the rest of the batch is dropped rather than applied
      // to a file that is being left.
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
      // The grace runs from the first pass that saw the stop, and events are taken earlier in each
      // pass, so a late one still gives the true outcome.
      if (Clock::now() - stopped_since > kSilentStopGrace) {
        console_->Error("orvik-play: " + path + ": playback stopped before the end");
        outcome = FileOutcome::kFailed;
        break;
      }
    } else {
      // Any other state, or one that cannot be read, starts the grace afresh at the next stop.
      stopped_seen = false;
    }

    if (console_->TakeRedraw() || Clock::now() - last_draw >= kProgressPeriod) {
      DrawProgress();
      last_draw = Clock::now();
    }
  }

  // Every way out of the loop comes through here, and the player is stopped while control_ is
  // still held.
  control_->Stop();
  console_->ClearProgress();
  ResetInterfaces();
  return *outcome;
}

void PlaySession::ReportEvent(const PlayerEventRecord& record) {
  if (console_->verbose()) {
    std::string line =
        "event " + DsPlayerEventToString(record.event) + "  state " + DsPlayerStateToString(record.state);
    if (options_.cookie) line += "  cookie \"" + record.cookie + "\"";
    console_->Detail(line);
    // The verbose line has already named the event, so the rewind notice below would only say it
    // twice.
    return;
  }
  if (record.event == DSPE_REWIND_AT_START) console_->Status("rewound to the start; playing on");
}

// Keys that end the file return at once; the others fall through to a redraw, so their effect
// shows without waiting for the next period.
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
      // The argument is 0 to resume and 1 to pause, chosen from the player's own state rather than
      // from a flag kept here.
      if (SUCCEEDED(control_->GetState(&state))) control_->Pause(state == DSPS_PAUSED ? 0 : 1);
      break;
    case Key::kSeekBack:
    case Key::kSeekForward:
      if (SUCCEEDED(control_->GetPosition(&position))) {
        LONGLONG target = position + (key == Key::kSeekForward ? kSeekStepMs : -kSeekStepMs);
        // With a known duration, 178000 ms plus a step in a 180000 ms file gives 183000 and is cut
        // to 180000; 3000 ms minus a step gives -2000 and becomes 0 below. With no known duration
        // only the lower limit holds.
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
      // The stored value itself is clamped, so extra presses at a limit do not pile up and the
      // first press the other way takes effect.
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
  // These three come from the session, not the player, so while muted the line still receives the
  // level that unmuting will restore.
  info.volume_cb = volume_cb_;
  info.balance = balance_;
  info.muted = muted_;
  console_->Progress(FormatProgressLine(info, console_->Columns()));
}

}  // namespace orvik::play
