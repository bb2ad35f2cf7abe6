/*
 * Plays PCM on an ALSA device that is opened non-blocking, while Write and Drain do their own
 * waiting on cv_. The handle, counters and history are shared under mu_, which those waits release
 * so that Start, Pause, Flush and Close can step in. Flush and Close raise generation_, which
 * makes a Write or Drain holding the old number return S_FALSE. Open leaves the output paused:
 * frames written then fill the device buffer until Start. A copy of the latest frames is kept so
 * that Pause can queue them again on devices that cannot pause.
 */
#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "audio_errors.h"
#include "audio_outputs.h"

namespace orvik::audio {
namespace {

constexpr unsigned kBufferTimeUs = 200000;  // ~200 ms device buffer
constexpr unsigned kPeriodTimeUs = 25000;   // ~25 ms periods
// Start, Pause, Flush and Close notify cv_, so a paused writer usually wakes earlier than this.
constexpr auto kPausedWaitStep = std::chrono::milliseconds(50);

// alsa-lib prints its own diagnostics to stderr (missing cards, unknown devices); this layer
// reports failures through HRESULTs and the factory's `chosen` text instead.
void SilentAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

void InstallSilentErrorHandler() {
  static std::once_flag once;
  // The handler is global to alsa-lib, so installing it once serves every output and probe.
  std::call_once(once, [] { snd_lib_error_set_handler(&SilentAlsaErrors); });
}

HRESULT HrFromAlsa(int err) {
  // ALSA returns negative errno values; either sign is accepted here.
  return detail::HrFromErrno(err < 0 ? -err : err);
}

snd_pcm_format_t AlsaFormat(const PcmFormat& f) {
  if (f.is_float) return f.bits_per_sample == 32 ? SND_PCM_FORMAT_FLOAT_LE : SND_PCM_FORMAT_FLOAT64_LE;
  switch (f.bits_per_sample) {
    case 8:
      return SND_PCM_FORMAT_U8;
    case 16:
      return SND_PCM_FORMAT_S16_LE;
    case 24:
      // The 3LE form is three bytes per sample, packed; plain S24_LE would take four.
      return SND_PCM_FORMAT_S24_3LE;
    default:
      return SND_PCM_FORMAT_S32_LE;
  }
}

}  // namespace

// Opens and closes the device without configuring it, so success says nothing about formats. A
// device in use by others can fail here, with ALSA's text as the reason.
bool AlsaOutput::Probe(const std::string& device, std::string* reason) {
  InstallSilentErrorHandler();
  snd_pcm_t* pcm = nullptr;
  const int err = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (err < 0) {
    if (reason) *reason = snd_strerror(err);
    return false;
  }
  snd_pcm_close(pcm);
  return true;
}

HRESULT AlsaOutput::Open(const PcmFormat& format) {
  if (!format.IsValid()) return E_INVALIDARG;
  InstallSilentErrorHandler();
  std::lock_guard lock(mu_);
  if (pcm_) return E_UNEXPECTED;
  // Non-blocking open, so a device held by another program fails at once instead of hanging.
  int err = snd_pcm_open(&pcm_, device_.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (err < 0) {
    pcm_ = nullptr;
    return HrFromAlsa(err);
  }
  HRESULT hr = ConfigureLocked(format);
  if (FAILED(hr)) {
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
    return hr;
  }
  format_ = format;
  running_ = false;
  written_ = last_played_ = 0;
  // The history holds one device buffer, whose size ConfigureLocked has just set. For 9600 frames
  // of 16-bit stereo that is 9600 * 4 = 38400 bytes.
  history_.assign(buffer_frames_ * format.BytesPerFrame(), 0);
  history_pos_ = history_frames_ = 0;
  return S_OK;
}

HRESULT AlsaOutput::ConfigureLocked(const PcmFormat& format) {
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  int err = snd_pcm_hw_params_any(pcm_, hw);
  if (err < 0) return HrFromAlsa(err);
  // Conversions the device cannot do itself are ALSA's job ("default" and plughw: resample and
  // convert); a plain hw: device refuses what it does not take, and that is reported.
  snd_pcm_hw_params_set_rate_resample(pcm_, hw, 1);
  const HRESULT unsupported = HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
  if (snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) return unsupported;
  if (snd_pcm_hw_params_set_format(pcm_, hw, AlsaFormat(format)) < 0) return unsupported;
  if (snd_pcm_hw_params_set_channels(pcm_, hw, format.channels) < 0) return unsupported;
  // The last argument 0 asks for exactly this rate, so a device that can only come close is
  // refused rather than played at the wrong speed.
  if (snd_pcm_hw_params_set_rate(pcm_, hw, format.sample_rate, 0) < 0) return unsupported;
  unsigned buffer_us = kBufferTimeUs, period_us = kPeriodTimeUs;
  int dir = 0;
  snd_pcm_hw_params_set_buffer_time_near(pcm_, hw, &buffer_us, &dir);
  // The call above writes its rounding direction into dir, so it is cleared before being passed
  // again.
  dir = 0;
  snd_pcm_hw_params_set_period_time_near(pcm_, hw, &period_us, &dir);
  if ((err = snd_pcm_hw_params(pcm_, hw)) < 0) return err == -EINVAL ? unsupported : HrFromAlsa(err);

  snd_pcm_uframes_t buffer = 0, period = 0;
  // The times above were only requests, so the sizes actually granted are read back; the waits,
  // the history and the queue count are built on them.
  snd_pcm_hw_params_get_buffer_size(hw, &buffer);
  snd_pcm_hw_params_get_period_size(hw, &period, &dir);
  if (buffer == 0 || period == 0) return E_FAIL;
  buffer_frames_ = buffer;
  period_frames_ = std::min(period, buffer);
  can_pause_ = snd_pcm_hw_params_can_pause(hw) != 0;

  snd_pcm_sw_params_t* sw;
  snd_pcm_sw_params_alloca(&sw);
  if ((err = snd_pcm_sw_params_current(pcm_, sw)) < 0) return HrFromAlsa(err);
  // Playback starts only when this class says so (Start, or a Write while started); a paused
  // output fills its buffer and waits.
  snd_pcm_uframes_t boundary = 0;
  // The boundary is where ALSA's frame positions wrap, far above the buffer size, so queued frames
  // cannot reach this threshold and start playback by themselves.
  snd_pcm_sw_params_get_boundary(sw, &boundary);
  snd_pcm_sw_params_set_start_threshold(pcm_, sw, boundary);
  snd_pcm_sw_params_set_avail_min(pcm_, sw, period_frames_);
  if ((err = snd_pcm_sw_params(pcm_, sw)) < 0) return HrFromAlsa(err);
  if ((err = snd_pcm_prepare(pcm_)) < 0) return HrFromAlsa(err);
  return S_OK;
}

// A quarter of a period, kept between 1 and 20 ms: 1200 frames at 48000 Hz last 25000 us, so the
// step is 6250 us.
std::chrono::microseconds AlsaOutput::WaitStep() const {
  const int64_t period_us = static_cast<int64_t>(period_frames_) * 1000000 / std::max<uint32_t>(1, format_.sample_rate);
  return std::chrono::microseconds(std::clamp<int64_t>(period_us / 4, 1000, 20000));
}

// What is not free for writing is still queued: with a buffer of 9600 frames and 2400 free, 7200
// remain. An error, such as an underrun, counts as nothing queued.
int64_t AlsaOutput::QueuedFramesLocked() {
  const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
  if (avail < 0) return 0;
  return std::max<int64_t>(0, static_cast<int64_t>(buffer_frames_) - avail);
}

void AlsaOutput::StartIfQueuedLocked() {
  // An empty device is left prepared, since starting it would underrun at once; the next Write
  // comes back here.
  if (running_ && snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED && QueuedFramesLocked() > 0) snd_pcm_start(pcm_);
}

void AlsaOutput::RememberLocked(const uint8_t* data, size_t frames) {
  const size_t frame_bytes = format_.BytesPerFrame();
  const size_t capacity = history_.size();
  if (capacity == 0) return;
  size_t bytes = frames * frame_bytes;
  // Only the newest frames that fit are worth keeping, so a longer block is cut at its front.
  if (bytes > capacity) {
    data += bytes - capacity;
    bytes = capacity;
  }
  // The copy may wrap: with 38400 bytes of capacity and the position at 38000, 1200 bytes go 400
  // to the end and 800 to the start, leaving the position at 800.
  const size_t first = std::min(bytes, capacity - history_pos_);
  std::memcpy(history_.data() + history_pos_, data, first);
  std::memcpy(history_.data(), data + first, bytes - first);
  history_pos_ = (history_pos_ + bytes) % capacity;
  history_frames_ = std::min<size_t>(buffer_frames_, history_frames_ + frames);
}

HRESULT AlsaOutput::Write(const void* data, size_t frames, uint64_t generation) {
  std::unique_lock lock(mu_);
  if (!pcm_) return E_UNEXPECTED;
  if (frames == 0) return S_OK;
  if (!data) return E_POINTER;
  const size_t frame_bytes = format_.BytesPerFrame();
  const auto* p = static_cast<const uint8_t*>(data);
  size_t remaining = frames;
  while (remaining > 0) {
    // Checked on each pass because the waits below release mu_, and a Flush or Close may have
    // happened meanwhile.
    if (generation != generation_ || !pcm_) return S_FALSE;
    snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
    if (avail < 0) {
      // Underrun (-EPIPE) or suspend (-ESTRPIPE): prepare again and go on writing.
      const int err = snd_pcm_recover(pcm_, static_cast<int>(avail), 1);
      if (err < 0) return HrFromAlsa(err);
      continue;
    }
    // Waits for room for a whole period, or for the remainder if smaller, instead of writing tiny
    // pieces.
    const size_t wanted = std::min<size_t>(remaining, period_frames_);
    if (static_cast<size_t>(avail) < wanted) {
      if (running_) {
        // A prepared device with a full buffer would never free any room, so it is started before
        // waiting.
        StartIfQueuedLocked();
        cv_.wait_for(lock, WaitStep());
      } else {
        cv_.wait_for(lock, kPausedWaitStep);
      }
      continue;
    }
    const snd_pcm_sframes_t n = snd_pcm_writei(pcm_, p, std::min<size_t>(remaining, static_cast<size_t>(avail)));
    if (n == -EAGAIN) continue;
    if (n < 0) {
      const int err = snd_pcm_recover(pcm_, static_cast<int>(n), 1);
      if (err < 0) return HrFromAlsa(err);
      continue;
    }
    // Only the frames the device accepted are remembered and counted; a short write leaves the
    // rest for the next pass.
    RememberLocked(p, static_cast<size_t>(n));
    written_ += n;
    p += static_cast<size_t>(n) * frame_bytes;
    remaining -= static_cast<size_t>(n);
    StartIfQueuedLocked();
  }
  return S_OK;
}

void AlsaOutput::Start() {
  std::lock_guard lock(mu_);
  running_ = true;
  if (pcm_) {
    // If the paused device cannot resume, it is prepared so that the call below or a later Write
    // can start it.
    if (snd_pcm_state(pcm_) == SND_PCM_STATE_PAUSED && snd_pcm_pause(pcm_, 0) < 0) snd_pcm_prepare(pcm_);
    StartIfQueuedLocked();
  }
  cv_.notify_all();
}

void AlsaOutput::Pause() {
  std::lock_guard lock(mu_);
  running_ = false;
  if (pcm_ && snd_pcm_state(pcm_) == SND_PCM_STATE_RUNNING) {
    if (!can_pause_ || snd_pcm_pause(pcm_, 1) < 0) {
      // No pause in this device: stop it, and queue again the frames it had not played, so they
      // are heard after Start. The stopped device keeps them without playing.
      const int64_t queued = std::min<int64_t>(QueuedFramesLocked(), static_cast<int64_t>(history_frames_));
      snd_pcm_drop(pcm_);
      snd_pcm_prepare(pcm_);
      const size_t frame_bytes = format_.BytesPerFrame();
      const size_t capacity_frames = history_.size() / frame_bytes;
      // Steps back from the write position by the queued frames; adding the capacity first keeps
      // the unsigned subtraction from going below zero. With capacity 9600, position 2000 and 3000
      // queued, it starts at 8600 and writes 1000 frames, then 2000 from the front. Neither
      // written_ nor the history changes, as these frames were already counted.
      size_t start = (history_pos_ / frame_bytes + capacity_frames - static_cast<size_t>(queued)) % capacity_frames;
      size_t left = static_cast<size_t>(queued);
      while (left > 0) {
        const size_t piece = std::min(left, capacity_frames - start);
        const snd_pcm_sframes_t n = snd_pcm_writei(pcm_, history_.data() + start * frame_bytes, piece);
        if (n <= 0) break;  // whatever could not be queued again counts as played
        start = (start + static_cast<size_t>(n)) % capacity_frames;
        left -= static_cast<size_t>(n);
      }
    }
  }
  cv_.notify_all();
}

void AlsaOutput::Flush() {
  std::lock_guard lock(mu_);
  // Callers still waiting with the old number give up instead of writing stale audio into the
  // emptied device. running_ is kept, so new data plays without another Start.
  ++generation_;
  if (pcm_) {
    snd_pcm_drop(pcm_);
    snd_pcm_prepare(pcm_);
  }
  written_ = last_played_ = 0;
  history_pos_ = history_frames_ = 0;
  cv_.notify_all();
}

HRESULT AlsaOutput::Drain(uint64_t generation) {
  std::unique_lock lock(mu_);
  if (!pcm_) return E_UNEXPECTED;
  for (;;) {
    if (generation != generation_ || !pcm_) return S_FALSE;
    // While paused nothing plays, so Drain waits for Start, Flush or Close.
    if (!running_) {
      cv_.wait_for(lock, kPausedWaitStep);
      continue;
    }
    const snd_pcm_state_t state = snd_pcm_state(pcm_);
    if (state == SND_PCM_STATE_XRUN) {
      // Ran dry: everything written was played.
      snd_pcm_prepare(pcm_);
      return S_OK;
    }
    if (state == SND_PCM_STATE_SUSPENDED) {
      const int err = snd_pcm_recover(pcm_, -ESTRPIPE, 1);
      if (err < 0) return HrFromAlsa(err);
      continue;
    }
    if (state == SND_PCM_STATE_PREPARED) {
      // Short audio may still be unstarted here, and without the start below its delay would never
      // fall.
      if (QueuedFramesLocked() == 0) return S_OK;
      snd_pcm_start(pcm_);
    }
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(pcm_, &delay) < 0) delay = QueuedFramesLocked();
    if (delay <= 0) return S_OK;
    cv_.wait_for(lock, WaitStep());
  }
}

uint64_t AlsaOutput::Generation() {
  std::lock_guard lock(mu_);
  return generation_;
}

void AlsaOutput::Close() {
  std::lock_guard lock(mu_);
  ++generation_;
  if (pcm_) {
    snd_pcm_drop(pcm_);
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
  }
  running_ = false;
  cv_.notify_all();
}

int64_t AlsaOutput::PlayedLocked() {
  // After Close the last reported position remains available.
  if (!pcm_) return last_played_;
  int64_t played = last_played_;
  switch (snd_pcm_state(pcm_)) {
    case SND_PCM_STATE_XRUN:
      played = written_;
      break;
    case SND_PCM_STATE_PREPARED:
    case SND_PCM_STATE_RUNNING:
    case SND_PCM_STATE_PAUSED:
    case SND_PCM_STATE_DRAINING: {
      snd_pcm_sframes_t delay = 0;
      if (snd_pcm_delay(pcm_, &delay) < 0) delay = QueuedFramesLocked();
      // The delay is what has been written but not yet heard: 9600 written with a delay of 2400
      // gives 7200 played. The clamp keeps the result between 0 and written_.
      played = written_ - std::clamp<int64_t>(delay, 0, written_);
      break;
    }
    default:
      break;
  }
  // The position never moves backwards between flushes, even if the device reports a larger delay
  // than before.
  last_played_ = std::max(last_played_, std::min(played, written_));
  return last_played_;
}

LONGLONG AlsaOutput::PlayedFrames() {
  std::lock_guard lock(mu_);
  return PlayedLocked();
}

}  // namespace orvik::audio
