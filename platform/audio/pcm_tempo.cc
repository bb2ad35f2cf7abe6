/*
 * Time-stretches PCM through a stage built by the supplied factory, or copies it unchanged at rate
 * 1.0. Process reads the rate once per call and builds the stage when a block first needs it.
 * Configure must succeed before Process or Drain; Flush discards the stage, while Drain finishes
 * it into the output.
 */
#include "orvik/platform/audio/pcm_tempo.h"

namespace orvik::audio {

TempoProcessor::TempoProcessor(TempoStageFactory make_stage) : make_stage_(make_stage) {}
TempoProcessor::~TempoProcessor() = default;

HRESULT TempoProcessor::Configure(const PcmFormat& format) {
  if (!format.IsValid()) return E_INVALIDARG;
  stage_.reset();
  format_ = format;
  configured_ = true;
  next_pts_ = 0;
  return S_OK;
}

HRESULT TempoProcessor::SetRate(double rate) {
  // Written so that NaN fails the test too.
  if (!(rate >= kMinTempoRate && rate <= kMaxTempoRate)) return E_INVALIDARG;
  rate_.store(rate, std::memory_order_relaxed);
  return S_OK;
}

void TempoProcessor::Flush() {
  stage_.reset();
  next_pts_ = 0;
}

HRESULT TempoProcessor::DrainStage(std::vector<uint8_t>* out) {
  if (!stage_) return S_OK;
  HRESULT hr = stage_->Finish(out);
  // Dropped even if Finish failed, so a later stretched block starts with a fresh stage.
  stage_.reset();
  return hr;
}

HRESULT TempoProcessor::Process(const void* in, size_t frames, std::vector<uint8_t>* out) {
  if (!out) return E_POINTER;
  out->clear();
  if (!configured_) return E_UNEXPECTED;
  if (frames > 0 && !in) return E_POINTER;

  const double rate = Rate();
  // A rate change: what the filter still holds was stretched for the old rate and goes out first.
  if (stage_ && stage_rate_ != rate) {
    HRESULT hr = DrainStage(out);
    if (FAILED(hr)) return hr;
  }

  if (rate == 1.0) {
    const auto* src = static_cast<const uint8_t*>(in);
    // Appended, not assigned, because out may already hold the old stage's remaining audio.
    out->insert(out->end(), src, src + frames * format_.BytesPerFrame());
    next_pts_ += static_cast<int64_t>(frames);
    return S_OK;
  }

  if (!stage_) {
    if (!make_stage_) return E_NOTIMPL;
    HRESULT hr = make_stage_(format_, rate, &stage_);
    if (FAILED(hr)) return hr;
    if (!stage_) return E_UNEXPECTED;
    stage_rate_ = rate;
  }
  HRESULT hr = stage_->Push(in, frames, next_pts_, out);
  // Counts input frames whatever the rate: 480 frames pushed at rate 2.0 advance it by 480.
  next_pts_ += static_cast<int64_t>(frames);
  return hr;
}

HRESULT TempoProcessor::Drain(std::vector<uint8_t>* out) {
  if (!out) return E_POINTER;
  out->clear();
  if (!configured_) return E_UNEXPECTED;
  HRESULT hr = DrainStage(out);
  next_pts_ = 0;
  return hr;
}

}  // namespace orvik::audio
