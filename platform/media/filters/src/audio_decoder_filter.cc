// Audio decoder filter base.
#include "orvik/platform/media/filters/audio_decoder_filter.h"

#include <algorithm>
#include <cstring>

namespace orvik::media::filters {
namespace {

// Compares the format block byte for byte as well as the GUIDs, so types that differ only in codec
// data after the wave header count as different and make EnsureOpen open the decoder again.
bool SameType(const MediaType& a, const MediaType& b) {
  const AM_MEDIA_TYPE& x = a.get();
  const AM_MEDIA_TYPE& y = b.get();
  return x.majortype == y.majortype && x.subtype == y.subtype && x.formattype == y.formattype &&
         x.cbFormat == y.cbFormat && (x.cbFormat == 0 || std::memcmp(x.pbFormat, y.pbFormat, x.cbFormat) == 0);
}

WAVEFORMATEX PcmFormat(int rate, int channels) {
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = WAVE_FORMAT_PCM;
  wfx.nChannels = static_cast<WORD>(channels);
  wfx.nSamplesPerSec = static_cast<DWORD>(rate);
  wfx.wBitsPerSample = 16;
  wfx.nBlockAlign = static_cast<WORD>(channels * 2);
  wfx.nAvgBytesPerSec = wfx.nSamplesPerSec * wfx.nBlockAlign;
  return wfx;
}

}  // namespace

HRESULT AudioDecoderFilter::CheckInputType(const MediaType& in) {
  return AcceptsInput(in) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Negotiation comes here through both GetOutputType and CheckTransform, so the rate and channels
// found by one open serve later calls for the same type. opened_ is cleared first: after a failed
// open Transform refuses data, and the next call tries again.
HRESULT AudioDecoderFilter::EnsureOpen(const MediaType& in) {
  if (opened_ && SameType(in, opened_for_)) return S_OK;
  opened_ = false;
  int rate = 0, channels = 0;
  HRESULT hr = OpenDecoder(in, &rate, &channels);
  if (FAILED(hr)) return hr;
  if (rate <= 0 || channels <= 0) return VFW_E_TYPE_NOT_ACCEPTED;
  rate_ = rate;
  channels_ = channels;
  opened_for_ = in;
  opened_ = true;
  return S_OK;
}

HRESULT AudioDecoderFilter::GetOutputType(int index, const MediaType& in, MediaType* out) {
  if (index != 0) return VFW_S_NO_MORE_ITEMS;
  HRESULT hr = EnsureOpen(in);
  if (FAILED(hr)) return hr;
  WAVEFORMATEX wfx = PcmFormat(rate_, channels_);
  *out = AudioMediaType(wfx, sizeof(wfx));
  return S_OK;
}

HRESULT AudioDecoderFilter::CheckTransform(const MediaType& in, const MediaType& out) {
  HRESULT hr = EnsureOpen(in);
  if (FAILED(hr)) return hr;
  const AM_MEDIA_TYPE& m = out.get();
  if (m.majortype != MEDIATYPE_Audio || m.subtype != MEDIASUBTYPE_PCM) return VFW_E_TYPE_NOT_ACCEPTED;
  const WAVEFORMATEX* wfx = out.WaveFormat();
  if (!wfx || wfx->wFormatTag != WAVE_FORMAT_PCM || wfx->wBitsPerSample != 16 ||
      wfx->nSamplesPerSec != static_cast<DWORD>(rate_) || wfx->nChannels != channels_) {
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  return S_OK;
}

HRESULT AudioDecoderFilter::DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES* req) {
  // About a quarter of a second per buffer.
  const LONG bytes = std::max<LONG>(16384, rate_ / 4 * channels_ * 2);
  // Larger figures already in the request are kept. 44100 Hz stereo gives 11025 frames of 4 bytes,
  // 44100 bytes; 8000 Hz mono would give 4000 and is raised to 16384.
  req->cBuffers = std::max<LONG>(req->cBuffers, 4);
  req->cbBuffer = std::max<LONG>(req->cbBuffer, bytes);
  return S_OK;
}

// Copies as many whole frames as fit. `offset` counts int16 elements of pcm_, not bytes or frames.
// False when the sample gives no memory or has no room for a single frame.
bool AudioDecoderFilter::FillSample(IMediaSample* sample, size_t* offset) {
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || !data) return false;
  const size_t frame_bytes = static_cast<size_t>(channels_) * 2;
  const size_t capacity = static_cast<size_t>(std::max<LONG>(0, sample->GetSize())) / frame_bytes;
  const size_t left = (pcm_.size() - *offset) / static_cast<size_t>(channels_);
  const size_t frames = std::min(capacity, left);
  if (frames == 0) return false;
  std::memcpy(data, pcm_.data() + *offset, frames * frame_bytes);
  sample->SetActualDataLength(static_cast<LONG>(frames * frame_bytes));
  REFERENCE_TIME t0, t1;
  // The timeline is told the frames copied here, not all of pcm_, since one decode may be split
  // over several samples.
  timeline_.Stamp(static_cast<LONGLONG>(frames), rate_, segment_rate(), &t0, &t1);
  sample->SetTime(&t0, &t1);
  sample->SetSyncPoint(TRUE);
  *offset += frames * static_cast<size_t>(channels_);
  return true;
}

// Sends PCM through buffers fetched here until the rest fits in `last`, which is filled but left
// for the caller to deliver, so the order is kept. With a null `last` everything goes through
// fetched buffers.
HRESULT AudioDecoderFilter::DeliverPcm(IMediaSample* last, bool* used_last) {
  *used_last = false;
  size_t offset = 0;
  const size_t frame_bytes = static_cast<size_t>(channels_) * 2;
  while (offset < pcm_.size()) {
    const size_t left_bytes = (pcm_.size() - offset) * 2;
    // Capacity is rounded down to whole frames. With 50000 bytes of stereo and 44100-byte buffers,
    // one fetched buffer goes out full and the remaining 5900 bytes go into `last`.
    if (last && left_bytes <= static_cast<size_t>(std::max<LONG>(0, last->GetSize())) / frame_bytes * frame_bytes) {
      FillSample(last, &offset);
      *used_last = true;
      break;
    }
    ComPtr<IMediaSample> extra;
    HRESULT hr = output().GetDeliveryBuffer(extra.put());
    if (FAILED(hr)) return S_FALSE;  // stopping
    extra->SetDiscontinuity(FALSE);
    extra->SetPreroll(FALSE);
    if (!FillSample(extra.get(), &offset)) return E_FAIL;
    hr = output().Deliver(extra.get());
    if (hr != S_OK) return S_FALSE;  // flushing, or the receiver reports its own failure
  }
  pcm_.clear();
  return S_OK;
}

HRESULT AudioDecoderFilter::Transform(IMediaSample* in, IMediaSample* out) {
  if (!opened_) return VFW_E_NOT_CONNECTED;
  BYTE* data = nullptr;
  if (FAILED(in->GetPointer(&data))) return E_POINTER;
  const LONG length = in->GetActualDataLength();
  if (length < 0) return E_INVALIDARG;
  const bool discontinuity = in->IsDiscontinuity() == S_OK;
  // Between discontinuities the input's times are not read once a base is set. A sample without a
  // time leaves the timeline as it was.
  if (!timeline_.has_base() || discontinuity) {
    REFERENCE_TIME t0 = 0, t1 = 0;
    if (SUCCEEDED(in->GetTime(&t0, &t1))) timeline_.StartAt(t0);
  }
  input_media_time_ = SUCCEEDED(in->GetMediaTime(&input_media_start_, &input_media_stop_));
  pcm_.clear();
  HRESULT hr = DecodeInput(data, static_cast<size_t>(length), discontinuity, &pcm_);
  if (FAILED(hr)) return hr;
  if (pcm_.empty()) return S_FALSE;
  bool used_last = false;
  hr = DeliverPcm(out, &used_last);
  if (hr != S_OK) return hr == S_FALSE ? S_FALSE : hr;
  // S_FALSE says that `out` was not filled, even if PCM went out in other buffers.
  return used_last ? S_OK : S_FALSE;
}

HRESULT AudioDecoderFilter::EndOfStreamHook() {
  if (!opened_) return S_OK;
  pcm_.clear();
  // Whatever the drain appended is delivered, even if it reports a failure.
  DrainDecoder(&pcm_);
  bool used_last = false;
  if (!pcm_.empty()) DeliverPcm(nullptr, &used_last);
  pcm_.clear();
  return S_OK;
}

void AudioDecoderFilter::FlushHook() {
  if (opened_) ResetDecoder();
  pcm_.clear();
  timeline_.Reset();
}

// Only the time base is dropped here; the decoder's state is reset by FlushHook.
void AudioDecoderFilter::NewSegmentHook(REFERENCE_TIME, REFERENCE_TIME, double) {
  timeline_.Reset();
}

}  // namespace orvik::media::filters
