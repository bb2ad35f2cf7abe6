/*
 * Stands in for an audio device without playing anything: Write only counts the frames it is
 * given, and the played position is worked out from the time elapsed since an anchor. Write admits
 * frames until they lead that position by lead_frames_, then blocks, which paces the caller as a
 * device would. Flush and Close raise generation_, so a Write or Drain waiting with the older
 * value wakes and returns S_FALSE.
 */
#include <algorithm>

#include "audio_outputs.h"

namespace orvik::audio {

HRESULT NullOutput::Open(const PcmFormat& format) {
  if (!format.IsValid()) return E_INVALIDARG;
  std::lock_guard lock(mu_);
  if (open_) return E_UNEXPECTED;
  open_ = true;
  running_ = false;
  format_ = format;
  // At least one frame, because with a lead of zero Write would never find room.
  lead_frames_ = std::max<int64_t>(1, static_cast<int64_t>(format.sample_rate) * kLeadMs / 1000);
  written_ = total_written_ = anchor_played_ = 0;
  anchor_time_ = Clock::now();
  return S_OK;
}

NullOutput::Clock::duration NullOutput::DurationOf(int64_t frames) const {
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(static_cast<double>(frames) / static_cast<double>(format_.sample_rate)));
}

// At 48000 Hz, an anchor of 4800 frames and 0.5 s elapsed give 28800; if only 24000 were written,
// the result is 24000 and the anchor moves to now. Without that move, the starved time would count
// as played once more frames arrive.
int64_t NullOutput::PlayedLocked(Clock::time_point now) {
  if (!running_) return anchor_played_;
  const double elapsed = std::chrono::duration<double>(now - anchor_time_).count();
  const int64_t played = anchor_played_ + static_cast<int64_t>(elapsed * format_.sample_rate);
  if (played >= written_) {
    // Starved: the clock waits at the end of what was written, like a device after an underrun.
    anchor_played_ = written_;
    anchor_time_ = now;
    return written_;
  }
  return played;
}

HRESULT NullOutput::Write(const void* data, size_t frames, uint64_t generation) {
  std::unique_lock lock(mu_);
  if (!open_) return E_UNEXPECTED;
  if (frames == 0) return S_OK;
  if (!data) return E_POINTER;
  int64_t remaining = static_cast<int64_t>(frames);
  while (remaining > 0) {
    if (generation != generation_ || !open_) return S_FALSE;
    if (fail_after_frames_ >= 0 && total_written_ >= fail_after_frames_) return E_FAIL;
    const auto now = Clock::now();
    const int64_t ahead = written_ - PlayedLocked(now);
    int64_t room = lead_frames_ - ahead;
    if (room > 0) {
      int64_t take = std::min(room, remaining);
      // A limit of 1000 with 900 written admits at most 100 more, so the failure falls exactly on
      // the limit.
      if (fail_after_frames_ >= 0) take = std::min(take, fail_after_frames_ - total_written_);
      written_ += take;
      total_written_ += take;
      remaining -= take;
      continue;
    }
    if (running_) {
      // Sleep until a quarter of the lead (or the rest of this call) has room.
      const int64_t want = std::min(remaining, std::max<int64_t>(1, lead_frames_ / 4));
      cv_.wait_until(lock, now + DurationOf(want - room));
    } else {
      // While paused the position stands still, so there is no deadline to wait for.
      cv_.wait(lock);
    }
  }
  return S_OK;
}

void NullOutput::Start() {
  std::lock_guard lock(mu_);
  if (!running_) {
    running_ = true;
    anchor_time_ = Clock::now();
  }
  cv_.notify_all();
}

void NullOutput::Pause() {
  std::lock_guard lock(mu_);
  if (running_) {
    // Must come before running_ is cleared, or PlayedLocked would return the old anchor.
    anchor_played_ = PlayedLocked(Clock::now());
    running_ = false;
  }
  cv_.notify_all();
}

void NullOutput::Flush() {
  std::lock_guard lock(mu_);
  // total_written_ is kept, so the failure limit counts across flushes.
  written_ = anchor_played_ = 0;
  anchor_time_ = Clock::now();
  ++generation_;
  cv_.notify_all();
}

HRESULT NullOutput::Drain(uint64_t generation) {
  std::unique_lock lock(mu_);
  if (!open_) return E_UNEXPECTED;
  for (;;) {
    if (generation != generation_ || !open_) return S_FALSE;
    const auto now = Clock::now();
    const int64_t left = written_ - PlayedLocked(now);
    if (left <= 0) return S_OK;
    if (running_) {
      cv_.wait_until(lock, now + DurationOf(left));
    } else {
      cv_.wait(lock);
    }
  }
}

uint64_t NullOutput::Generation() {
  std::lock_guard lock(mu_);
  return generation_;
}

void NullOutput::Close() {
  std::lock_guard lock(mu_);
  open_ = false;
  running_ = false;
  ++generation_;
  cv_.notify_all();
}

LONGLONG NullOutput::PlayedFrames() {
  std::lock_guard lock(mu_);
  if (!open_) return 0;
  return PlayedLocked(Clock::now());
}

std::string NullOutput::Describe() const {
  return fail_after_frames_ >= 0 ? "fail:" + std::to_string(fail_after_frames_) : "null";
}

}  // namespace orvik::audio
