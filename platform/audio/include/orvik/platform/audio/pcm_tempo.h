// Playback-rate change with the pitch kept (time stretching), for the audio renderer's
// IMediaSeeking rate. Backed by libavfilter's "atempo" filter: abuffer → atempo (two in a chain
// outside 0.5..2.0) → abuffersink, with input and output in the same PcmFormat. Rate 1.0 bypasses
// the filter completely and is bit-exact. The filter chain (a TempoStage) comes from a factory that
// whoever owns the processor hands it: the audio renderer's loads the time-stretching module
// (tempo_library.h) the first time a rate other than 1.0 is played.
//
// Threads: Configure, Process, Flush and Drain on the streaming thread only. SetRate and Rate may
// be called from any thread; a new rate takes effect at the next Process or Drain, which first
// hands out what the filter still holds at the old rate.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "orvik/platform/audio/pcm_format.h"
#include "orvik/platform/win32/types.h"

namespace orvik::audio {

inline constexpr double kMinTempoRate = 0.25;
inline constexpr double kMaxTempoRate = 4.0;

// One time-stretching chain for a fixed format and rate.
class TempoStage {
 public:
  virtual ~TempoStage() = default;
  // Feeds `frames` frames, the first of them frame `pts` of the stream, and appends to `out` the
  // frames ready now.
  virtual HRESULT Push(const void* in, size_t frames, int64_t pts, std::vector<uint8_t>* out) = 0;
  // End of stream: appends everything the chain still holds. No input is taken afterwards.
  virtual HRESULT Finish(std::vector<uint8_t>* out) = 0;
};

// Makes a chain for `format` (valid) at `rate` (within kMinTempoRate..kMaxTempoRate, not 1.0)
// with the failures TempoProcessor::Process passes on. Called on the streaming thread.
using TempoStageFactory = HRESULT (*)(const PcmFormat& format, double rate, std::unique_ptr<TempoStage>* out);

class TempoProcessor {
 public:
  // `make_stage` is called for every chain a rate other than 1.0 needs; without one, such a rate
  // fails in Process with E_NOTIMPL (rate 1.0 never needs one).
  explicit TempoProcessor(TempoStageFactory make_stage);
  ~TempoProcessor();
  TempoProcessor(const TempoProcessor&) = delete;
  TempoProcessor& operator=(const TempoProcessor&) = delete;

  // Sets the stream's format and drops any state. E_INVALIDARG for an invalid format.
  HRESULT Configure(const PcmFormat& format);
  const PcmFormat& Format() const { return format_; }

  // E_INVALIDARG outside 0.25..4.0 (and for NaN); the rate is kept unchanged then. Any thread.
  HRESULT SetRate(double rate);
  double Rate() const { return rate_.load(std::memory_order_relaxed); }

  // Feeds `frames` frames and replaces the contents of `out` with the frames ready now (whole
  // frames, same format). At rate 1.0 `out` is an exact copy of the input. The filter holds back
  // some input, so at other rates the output lags the input. E_UNEXPECTED before Configure,
  // E_POINTER for NULL `out` or NULL `in` with frames > 0, E_FAIL (or E_OUTOFMEMORY) when the
  // filter fails, or what the factory returns when it cannot make one (the renderer's:
  // HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) when the time-stretching module is missing).
  HRESULT Process(const void* in, size_t frames, std::vector<uint8_t>* out);

  // Drops what the filter holds (after a seek). The format and the rate are kept.
  void Flush();

  // End of stream: replaces `out` with everything the filter still holds. The processor is then
  // ready for a new stream in the same format.
  HRESULT Drain(std::vector<uint8_t>* out);

 private:
  HRESULT DrainStage(std::vector<uint8_t>* out);

  const TempoStageFactory make_stage_;
  PcmFormat format_{};
  bool configured_ = false;
  std::atomic<double> rate_{1.0};
  std::unique_ptr<TempoStage> stage_;  // null while bypassed or before the first filtered frame
  double stage_rate_ = 1.0;            // the rate stage_ was built for
  int64_t next_pts_ = 0;
};

}  // namespace orvik::audio
