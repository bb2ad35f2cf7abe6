// The concrete output backends behind CreateAudioOutput. Internal to platform/audio; everything
// else sees them as AudioOutput. Threading rules are those of AudioOutput.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "orvik/platform/audio/audio_output.h"

typedef struct _snd_pcm snd_pcm_t;

namespace orvik::audio {

// No sound, but paced like a device: a steady clock plays the written frames in real time while
// started, and Write blocks once more than a device buffer's worth (kLeadMs) is ahead of the
// clock. When the writer falls behind, the clock stops at what was written, as a device's does on
// an underrun. With `fail_after_frames` >= 0 it is the "fail:N" test backend: Write takes frames
// up to that total since Open and then fails with E_FAIL.
// mu_ guards every field.
class NullOutput final : public AudioOutput {
 public:
  static constexpr int kLeadMs = 200;

  explicit NullOutput(int64_t fail_after_frames = -1) : fail_after_frames_(fail_after_frames) {}
  ~NullOutput() override { Close(); }

  HRESULT Open(const PcmFormat& format) override;
  using AudioOutput::Drain;
  using AudioOutput::Write;
  HRESULT Write(const void* data, size_t frames, uint64_t generation) override;
  void Start() override;
  void Pause() override;
  void Flush() override;
  HRESULT Drain(uint64_t generation) override;
  uint64_t Generation() override;
  void Close() override;
  LONGLONG PlayedFrames() override;
  bool IsClocked() const override { return true; }
  std::string Describe() const override;

 private:
  using Clock = std::chrono::steady_clock;

  int64_t PlayedLocked(Clock::time_point now);
  Clock::duration DurationOf(int64_t frames) const;

  const int64_t fail_after_frames_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  bool running_ = false;
  PcmFormat format_{};
  int64_t lead_frames_ = 0;
  int64_t written_ = 0;        // since Open or the last Flush
  int64_t total_written_ = 0;  // since Open, for fail_after_frames_
  // The clock: anchor_played_ frames had been played at anchor_time_; while running it advances
  // from there in real time, never past written_.
  int64_t anchor_played_ = 0;
  Clock::time_point anchor_time_{};
  uint64_t generation_ = 0;  // bumped by Flush and Close; a blocked Write or Drain gives up on a change
};

// A RIFF WAVE file receiving the samples as given. Unclocked: Write returns once the bytes are
// written; Start and Pause do nothing. The header's sizes are patched on Close when the file is
// seekable; for pipes and devices (wav:/dev/null) they stay at the "unknown length" value.
// Pipes and devices are written non-blocking: when one is full, Write waits for room in short
// polls with mu_ left, so Flush, Close and PlayedFrames never wait for a slow reader.
// mu_ guards every field (PlayedFrames may come from another thread).
class WavOutput final : public AudioOutput {
 public:
  explicit WavOutput(std::string path) : path_(std::move(path)) {}
  ~WavOutput() override { Close(); }

  HRESULT Open(const PcmFormat& format) override;
  using AudioOutput::Drain;
  using AudioOutput::Write;
  HRESULT Write(const void* data, size_t frames, uint64_t generation) override;
  void Start() override {}
  void Pause() override {}
  void Flush() override;
  HRESULT Drain(uint64_t generation) override;
  uint64_t Generation() override;
  void Close() override;
  LONGLONG PlayedFrames() override;
  bool IsClocked() const override { return false; }
  std::string Describe() const override { return "wav:" + path_; }

 private:
  static constexpr int kRoomPollMs = 20;
  static constexpr int kCloseTailPolls = 10;

  HRESULT WriteAllLocked(std::unique_lock<std::mutex>& lock, const uint8_t* data, size_t bytes);
  // Waits one poll step for room in a full pipe with mu_ left. False when Close came meanwhile.
  bool WaitForRoomLocked(std::unique_lock<std::mutex>& lock);
  void FinishLocked();

  const std::string path_;
  std::mutex mu_;
  std::condition_variable cv_;
  int waiting_writers_ = 0;          // writers inside WaitForRoomLocked; Close waits for them
  uint64_t generation_ = 0;          // bumped by Flush and Close
  std::vector<uint8_t> frame_tail_;  // the unwritten end of a frame a flush cut short
  int fd_ = -1;
  bool seekable_ = false;
  PcmFormat format_{};
  uint64_t data_bytes_ = 0;                                                 // whole frames in the data chunk
  uint64_t header_bytes_ = 0;                                               // bytes before the sample data
  uint32_t riff_size_offset_ = 0, data_size_offset_ = 0, fact_offset_ = 0;  // 0: no such field
  int64_t frames_since_flush_ = 0;
  HRESULT error_ = S_OK;  // the first write error; later Writes report it again
};

// An ALSA PCM device through libasound. The device is opened non-blocking and stays so: Write
// waits for room on its own condition variable, in steps of a fraction of a period, so that
// Flush, Pause and Close from other threads can always interrupt it. Every snd_pcm_* call is made
// under mu_ (alsa-lib handles are not safe to share between threads); no call waits while
// holding it.
class AlsaOutput final : public AudioOutput {
 public:
  explicit AlsaOutput(std::string device) : device_(std::move(device)) {}
  ~AlsaOutput() override { Close(); }

  // Opens and closes the device once, to decide whether it is usable at all. On failure
  // `reason` receives the ALSA message.
  static bool Probe(const std::string& device, std::string* reason);

  HRESULT Open(const PcmFormat& format) override;
  using AudioOutput::Drain;
  using AudioOutput::Write;
  HRESULT Write(const void* data, size_t frames, uint64_t generation) override;
  void Start() override;
  void Pause() override;
  void Flush() override;
  HRESULT Drain(uint64_t generation) override;
  uint64_t Generation() override;
  void Close() override;
  LONGLONG PlayedFrames() override;
  bool IsClocked() const override { return true; }
  std::string Describe() const override { return "alsa:" + device_; }

 private:
  HRESULT ConfigureLocked(const PcmFormat& format);
  void StartIfQueuedLocked();
  int64_t QueuedFramesLocked();
  int64_t PlayedLocked();
  void RememberLocked(const uint8_t* data, size_t frames);
  std::chrono::microseconds WaitStep() const;

  const std::string device_;
  std::mutex mu_;
  std::condition_variable cv_;
  snd_pcm_t* pcm_ = nullptr;
  PcmFormat format_{};
  bool running_ = false;
  bool can_pause_ = false;
  uint64_t buffer_frames_ = 0;
  uint64_t period_frames_ = 0;
  int64_t written_ = 0;      // frames handed to the device since Open or the last Flush
  int64_t last_played_ = 0;  // the clock never runs backwards
  uint64_t generation_ = 0;  // bumped by Flush and Close
  // The last buffer's worth of frames written, so that a device without pause support can drop
  // its buffer on Pause and have the unplayed part queued again (nothing heard twice or lost).
  std::vector<uint8_t> history_;
  size_t history_pos_ = 0;     // next byte to write in history_
  size_t history_frames_ = 0;  // frames held, up to buffer_frames_
};

}  // namespace orvik::audio
