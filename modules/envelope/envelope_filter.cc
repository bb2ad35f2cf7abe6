/*
 * Scales PCM or float audio by a gain that follows each frame's media position within a range.
 * Connecting the input fixes the sample kind, channels, rate and block size, and the output offers
 * that same type. For each incoming sample the filter copies the settings, works out where its
 * frames stand relative to the range start, and then copies, silences or scales them into a
 * scratch buffer for delivery. The setters may run during streaming, and a change takes effect
 * with the next sample.
 */
#include "envelope_filter.h"

#include <algorithm>
#include <cstring>

namespace orvik::modules {

using media::MediaType;

namespace {
// A segment stop beyond this is "no stop" (sources use the maximum value or the duration).
constexpr REFERENCE_TIME kNoStop = INT64_MAX / 4;
constexpr int kMaxEnvelopeChannels = 32;
}  // namespace

EnvelopeFilter::EnvelopeFilter() : TransformFilter(CLSID_OrvikEnvelope, L"In", L"Out") {}

HRESULT EnvelopeFilter::QueryInterfaceImpl(REFIID riid, void** ppv) {
  if (riid == IID_IEnvelopeControl) return media::ReturnInterface(static_cast<IEnvelopeControl*>(this), ppv);
  return TransformFilter::QueryInterfaceImpl(riid, ppv);
}

// Zero stands for an unknown length but is refused here, so a length once set can be replaced but
// not cleared.
STDMETHODIMP EnvelopeFilter::SetRangeLength(REFERENCE_TIME rtLength) {
  if (rtLength <= 0) return E_INVALIDARG;
  std::lock_guard<std::mutex> g(settings_lock_);
  settings_.length = rtLength;
  return S_OK;
}

STDMETHODIMP EnvelopeFilter::GetRangeLength(REFERENCE_TIME* prtLength) {
  if (!prtLength) return E_POINTER;
  std::lock_guard<std::mutex> g(settings_lock_);
  *prtLength = settings_.length;
  return S_OK;
}

// The member pointers let one body serve both fades. Time and mode are written under one lock, so
// the copy taken in ReceiveSample cannot pair a new time with an old mode.
HRESULT EnvelopeFilter::SetFade(LONGLONG EnvelopeSettings::*time, LONG EnvelopeSettings::*mode, REFERENCE_TIME rtTime,
                                LONG lMode) {
  if (rtTime < 0 || !IsValidCurveMode(lMode)) return E_INVALIDARG;
  std::lock_guard<std::mutex> g(settings_lock_);
  settings_.*time = rtTime;
  settings_.*mode = lMode;
  return S_OK;
}

HRESULT EnvelopeFilter::GetFade(LONGLONG EnvelopeSettings::*time, LONG EnvelopeSettings::*mode, REFERENCE_TIME* prtTime,
                                LONG* plMode) {
  if (!prtTime || !plMode) return E_POINTER;
  std::lock_guard<std::mutex> g(settings_lock_);
  *prtTime = settings_.*time;
  *plMode = settings_.*mode;
  return S_OK;
}

STDMETHODIMP EnvelopeFilter::SetEnvelopeTime1(REFERENCE_TIME rtTime, LONG lMode) {
  return SetFade(&EnvelopeSettings::time1, &EnvelopeSettings::mode1, rtTime, lMode);
}

STDMETHODIMP EnvelopeFilter::GetEnvelopeTime1(REFERENCE_TIME* prtTime, LONG* plMode) {
  return GetFade(&EnvelopeSettings::time1, &EnvelopeSettings::mode1, prtTime, plMode);
}

STDMETHODIMP EnvelopeFilter::SetEnvelopeTime2(REFERENCE_TIME rtTime, LONG lMode) {
  return SetFade(&EnvelopeSettings::time2, &EnvelopeSettings::mode2, rtTime, lMode);
}

STDMETHODIMP EnvelopeFilter::GetEnvelopeTime2(REFERENCE_TIME* prtTime, LONG* plMode) {
  return GetFade(&EnvelopeSettings::time2, &EnvelopeSettings::mode2, prtTime, plMode);
}

HRESULT EnvelopeFilter::CheckInputType(const MediaType& mt) {
  media::WaveLayout layout;
  DWORD mask;
  if (!ReadPcmType(mt, &layout, &mask) || !SampleKindOf(layout)) return VFW_E_TYPE_NOT_ACCEPTED;
  // A zero rate must be refused here because ReceiveSample divides by it to get the frame spacing.
  if (layout.channels < 1 || layout.channels > kMaxEnvelopeChannels || layout.sample_rate == 0) {
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  return S_OK;
}

HRESULT EnvelopeFilter::OnInputConnected(const MediaType& mt) {
  media::WaveLayout layout;
  DWORD mask;
  if (!ReadPcmType(mt, &layout, &mask)) return VFW_E_TYPE_NOT_ACCEPTED;
  // The dereference needs a layout that has a sample kind, which CheckInputType demands before
  // accepting a type.
  kind_ = *SampleKindOf(layout);
  channels_ = layout.channels;
  rate_ = layout.sample_rate;
  block_ = channels_ * BytesPerSample(kind_);
  return S_OK;
}

HRESULT EnvelopeFilter::GetOutputType(int index, const MediaType&, MediaType* mt) {
  if (index != 0) return VFW_S_NO_MORE_ITEMS;
  *mt = input_type();
  return S_OK;
}

HRESULT EnvelopeFilter::DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES* request) {
  return RequestBuffers(request, OutputBufferSize(), 4);
}

// For 16-bit stereo at 44100 Hz this gives 2205 frames of 4 bytes, 8820 bytes. The minimum of one
// frame covers rates below 20, where the division gives zero.
LONG EnvelopeFilter::OutputBufferSize() {
  // About 50 ms per buffer.
  return std::max<LONG>(1, static_cast<LONG>(rate_ / 20)) * block_;
}

HRESULT EnvelopeFilter::OnPause(FILTER_STATE from) {
  HRESULT hr = TransformFilter::OnPause(from);
  // Pausing from the running state keeps the origin, so the fades do not shift on resume. The flag
  // is read by ReceiveSample under the stream lock, hence the lock here.
  if (from == State_Stopped) {
    std::lock_guard<platform::CheckedMutex> g(stream_lock_);
    have_fallback_origin_ = false;
  }
  return hr;
}

void EnvelopeFilter::FlushHook() {
  // Samples without times are counted from zero again after a flush or a streaming start.
  frames_seen_ = 0;
}

double EnvelopeFilter::RangeOrigin_Locked(const EnvelopeSettings& s) const {
  ORVIK_ASSERT_HELD(stream_lock_);
  REFERENCE_TIME stop = segment_stop();
  // The range is taken to end at the segment stop: with a stop at 10 s and a length of 4 s it
  // starts at 6 s. A stop at 3 s would put the start before zero, so the fallback is used instead.
  if (s.length > 0 && stop > 0 && stop < kNoStop && stop >= s.length) return static_cast<double>(stop - s.length);
  return static_cast<double>(fallback_origin_);
}

HRESULT EnvelopeFilter::ReceiveSample(IMediaSample* sample) {
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data))) return E_POINTER;
  LONG length = sample->GetActualDataLength();
  if (length <= 0 || block_ <= 0) return S_OK;
  // Rounds down to whole frames: 10 bytes with a 4-byte block give 2 frames, and the last 2 bytes
  // are dropped.
  const size_t frames = static_cast<size_t>(length) / static_cast<size_t>(block_);
  const size_t bytes = frames * static_cast<size_t>(block_);

  EnvelopeSettings s;
  {
    // One copy serves the whole sample, so its gains come from a single state and the lock is not
    // held while scaling.
    std::lock_guard<std::mutex> g(settings_lock_);
    s = settings_;
  }
  // Recorded even when the segment stop supplies the origin, so that it is ready if a later
  // setting or segment makes RangeOrigin_Locked fall back.
  if (!have_fallback_origin_) {
    fallback_origin_ = segment_start();
    have_fallback_origin_ = true;
  }
  // Sample times are stream time, which runs at the segment rate: a sample stamped t starts at
  // media position segment start + t × rate. Its frames are the file's own, 1 / sample rate of
  // media time apart whatever the rate (the renderer changes the tempo).
  const double rate = segment_rate() > 0 ? segment_rate() : 1.0;
  REFERENCE_TIME start = 0, stop = 0;
  bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
  if (!timed) {
    start = StreamTimeAfter(0, frames_seen_, rate_);
    stop = StreamTimeAfter(0, frames_seen_ + static_cast<LONGLONG>(frames), rate_);
  }
  // Timed samples count too, so an untimed one following them is placed after all the frames since
  // the last reset.
  frames_seen_ += static_cast<LONGLONG>(frames);

  const double seg = static_cast<double>(segment_start());
  const double origin = RangeOrigin_Locked(s);
  // Kept fractional, since at 48000 Hz a frame lasts about 208.33 units and a rounded step would
  // drift along the buffer.
  const double step = static_cast<double>(kUnitsPerSecond) / rate_;
  // With a segment start of 5 s, a stamp of 2 s, rate 1.5 and an origin at 6 s, the first frame is
  // at 5 + 3 - 6 = 2 s into the range.
  const double t0 = seg + static_cast<double>(start) * rate - origin;
  // Position of the last frame itself, not the end of the buffer. The test keeps the unsigned
  // subtraction from wrapping when the sample holds less than one frame.
  const double t_last = t0 + step * static_cast<double>(frames > 0 ? frames - 1 : 0);

  scratch_.resize(bytes);
  switch (ClassifySpan(s, t0, t_last)) {
    case SpanKind::kUnity:
      std::memcpy(scratch_.data(), data, bytes);
      break;
    case SpanKind::kSilent:
      // Unsigned 8-bit audio has its midpoint at 0x80; zero bytes would be full negative
      // deflection there.
      std::memset(scratch_.data(), kind_ == SampleKind::kU8 ? 0x80 : 0, bytes);
      break;
    case SpanKind::kShaped:
      gains_.resize(frames);
      for (size_t i = 0; i < frames; ++i) {
        gains_[i] = static_cast<float>(EnvelopeGain(s, t0 + step * static_cast<double>(i)));
      }
      ScaleFrames(kind_, data, scratch_.data(), frames, channels_, gains_.data());
      break;
  }
  return DeliverBytes(scratch_.data(), bytes, block_, start, stop);
}

}  // namespace orvik::modules
