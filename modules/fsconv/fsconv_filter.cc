/*
 * Converts PCM or float audio to integer PCM in the format agreed with the downstream filter. The
 * setters only check and store values; FlushHook, which also runs when streaming starts, hands
 * them to the converter, so a mix changed while streaming waits for the next flush or start. Each
 * input sample is converted into a pending buffer, which is then stamped by the timeline and
 * delivered. The end of the stream drains the converter and sends the remainder the same way.
 */
#include "fsconv_filter.h"

#include <algorithm>

namespace orvik::modules {

using media::MediaType;

FsConvFilter::FsConvFilter() : TransformFilter(CLSID_TolvaneFsConvFilter, L"In", L"Out") {}

HRESULT FsConvFilter::QueryInterfaceImpl(REFIID riid, void** ppv) {
  if (riid == IID_IFsConvOutputFormat) return media::ReturnInterface(static_cast<IFsConvOutputFormat*>(this), ppv);
  if (riid == IID_IFsConvChannelMix) return media::ReturnInterface(static_cast<IFsConvChannelMix*>(this), ppv);
  return TransformFilter::QueryInterfaceImpl(riid, ppv);
}

STDMETHODIMP FsConvFilter::SetOutputFormat(LONG lBits, LONG lSampleRate, LONG lChannels) {
  HRESULT hr = ValidateOutputFormat(lBits, lSampleRate, lChannels);
  if (FAILED(hr)) return hr;
  OutputFormat wanted{lBits, lSampleRate, lChannels};
  std::lock_guard<std::recursive_mutex> f(filter_lock_);
  if (output_connected()) {
    // The downstream filter agreed on the current format; changing it under the connection would
    // hand it bytes it did not agree to.
    if (!(EffectiveOutput() == wanted)) return VFW_E_ALREADY_CONNECTED;
  }
  // Taken only now because EffectiveOutput above locks the same non-recursive mutex. On a
  // connected output the format agreed on gets this far too, and is then stored as an explicit
  // choice that outlasts the connection.
  std::lock_guard<std::mutex> g(settings_lock_);
  format_ = wanted;
  format_set_ = true;
  return S_OK;
}

// Three zeros mean that no format was set, even if the output currently offers one derived from
// the input.
STDMETHODIMP FsConvFilter::GetOutputFormat(LONG* plBits, LONG* plSampleRate, LONG* plChannels) {
  if (!plBits || !plSampleRate || !plChannels) return E_POINTER;
  std::lock_guard<std::mutex> g(settings_lock_);
  *plBits = format_set_ ? format_.bits : 0;
  *plSampleRate = format_set_ ? format_.rate : 0;
  *plChannels = format_set_ ? format_.channels : 0;
  return S_OK;
}

STDMETHODIMP FsConvFilter::SetMixMode(LONG lMode) {
  std::lock_guard<std::mutex> g(settings_lock_);
  // The new mode is checked together with the stored levels; on failure the old mode stays.
  HRESULT hr = ValidateMix(lMode, mix_.level1, mix_.level2);
  if (SUCCEEDED(hr)) mix_.mode = lMode;
  return hr;
}

STDMETHODIMP FsConvFilter::GetMixMode(LONG* plMode) {
  if (!plMode) return E_POINTER;
  std::lock_guard<std::mutex> g(settings_lock_);
  *plMode = mix_.mode;
  return S_OK;
}

STDMETHODIMP FsConvFilter::SetMixLevels(double dLevel1, double dLevel2) {
  std::lock_guard<std::mutex> g(settings_lock_);
  HRESULT hr = ValidateMix(mix_.mode, dLevel1, dLevel2);
  // Both levels change or neither does.
  if (SUCCEEDED(hr)) {
    mix_.level1 = dLevel1;
    mix_.level2 = dLevel2;
  }
  return hr;
}

STDMETHODIMP FsConvFilter::GetMixLevels(double* pdLevel1, double* pdLevel2) {
  if (!pdLevel1 || !pdLevel2) return E_POINTER;
  std::lock_guard<std::mutex> g(settings_lock_);
  *pdLevel1 = mix_.level1;
  *pdLevel2 = mix_.level2;
  return S_OK;
}

HRESULT FsConvFilter::CheckInputType(const MediaType& mt) {
  media::WaveLayout layout;
  DWORD mask;
  if (!ReadPcmType(mt, &layout, &mask) || !IsSupportedInput(layout)) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

// Picks the format in order of precedence: the connected output type, the format set, then one
// derived from the input. It takes the settings lock itself, so callers must not hold it.
OutputFormat FsConvFilter::EffectiveOutput() {
  OutputFormat f;
  media::WaveLayout layout;
  DWORD mask;
  // A connected output keeps the format it agreed on, whatever the input does later.
  if (output_connected() && ReadPcmType(output_type(), &layout, &mask)) {
    return OutputFormat{layout.bits, static_cast<LONG>(layout.sample_rate), layout.channels};
  }
  std::lock_guard<std::mutex> g(settings_lock_);
  if (format_set_) return format_;
  // Only rate and channels follow the input, while the depth stays at 16 bits. An input at 384000
  // Hz is offered as 192000 Hz. Without a readable input type the defaults remain: 16 bits, 44100
  // Hz, stereo.
  if (ReadPcmType(input_type(), &layout, &mask)) {
    f.rate = std::clamp<LONG>(static_cast<LONG>(layout.sample_rate), kMinOutputRate, kMaxOutputRate);
    f.channels = layout.channels;
  }
  return f;
}

HRESULT FsConvFilter::GetOutputType(int index, const MediaType&, MediaType* mt) {
  OutputFormat f = EffectiveOutput();
  // The plain wave format first (what most renderers take); the extensible form with the speaker
  // mask second.
  if (index == 0) {
    *mt = PcmMediaType(false, static_cast<WORD>(f.bits), static_cast<DWORD>(f.rate), static_cast<WORD>(f.channels),
                       false, 0);
    return S_OK;
  }
  if (index == 1) {
    *mt = PcmMediaType(false, static_cast<WORD>(f.bits), static_cast<DWORD>(f.rate), static_cast<WORD>(f.channels),
                       true, DefaultChannelMask(f.channels));
    return S_OK;
  }
  return VFW_S_NO_MORE_ITEMS;
}

HRESULT FsConvFilter::CheckTransform(const MediaType&, const MediaType& mt) {
  media::WaveLayout layout;
  DWORD mask;
  // Float is refused explicitly, since 32-bit float would otherwise match a 32-bit integer format
  // on bits, rate and channels. The speaker mask is not compared, so both forms from GetOutputType
  // can pass.
  if (!ReadPcmType(mt, &layout, &mask) || layout.is_float) return VFW_E_TYPE_NOT_ACCEPTED;
  OutputFormat f = EffectiveOutput();
  if (layout.bits != f.bits || static_cast<LONG>(layout.sample_rate) != f.rate || layout.channels != f.channels) {
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  return S_OK;
}

HRESULT FsConvFilter::DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES* request) {
  return RequestBuffers(request, OutputBufferSize(), 4);
}

// For 24-bit audio with 6 channels at 48000 Hz this is 2400 frames of 18 bytes, 43200 bytes.
LONG FsConvFilter::OutputBufferSize() {
  OutputFormat f = EffectiveOutput();
  // About 50 ms per buffer.
  return std::max<LONG>(1, f.rate / 20) * f.channels * (f.bits / 8);
}

void FsConvFilter::FlushHook() {
  media::WaveLayout in;
  DWORD mask = 0;
  MixSettings mix;
  {
    // The scope ends before EffectiveOutput is called, which may lock the same mutex; holding it
    // across that call would deadlock.
    std::lock_guard<std::mutex> g(settings_lock_);
    mix = mix_;
  }
  OutputFormat out = EffectiveOutput();
  if (ReadPcmType(input_type(), &in, &mask)) converter_.Configure(in, mask, out, mix);
  // Output from before the flush must not be joined to what follows, and the timeline has to take
  // a new base from the next input.
  pending_.clear();
  timeline_.Reset();
}

HRESULT FsConvFilter::DeliverPending_Locked() {
  ORVIK_ASSERT_HELD(stream_lock_);
  LONG block = converter_.out_block_align();
  size_t frames = pending_.size() / static_cast<size_t>(block);
  // The converter may take input without yielding a frame yet, which is no error; nothing is
  // stamped then.
  if (frames == 0) return S_OK;
  REFERENCE_TIME t0, t1;
  timeline_.Stamp(static_cast<LONGLONG>(frames), EffectiveOutput().rate, segment_rate(), &t0, &t1);
  HRESULT hr = DeliverBytes(pending_.data(), frames * static_cast<size_t>(block), block, t0, t1);
  // Cleared even when delivery failed, so the same audio is not sent again with the next sample.
  pending_.clear();
  return hr;
}

HRESULT FsConvFilter::ReceiveSample(IMediaSample* sample) {
  if (!converter_.configured()) return VFW_E_NOT_CONNECTED;
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data))) return E_POINTER;
  LONG length = sample->GetActualDataLength();
  // An empty sample leaves before TakeBase and so cannot set the base of the timeline.
  if (length <= 0) return S_OK;
  // Has to precede DeliverPending_Locked, whose stamps are counted from this base.
  timeline_.TakeBase(sample);
  HRESULT hr = converter_.Convert(data, static_cast<size_t>(length), &pending_);
  if (FAILED(hr)) return hr;
  return DeliverPending_Locked();
}

HRESULT FsConvFilter::EndOfStreamHook() {
  if (!converter_.configured()) return S_OK;
  // The resampler holds back some input while converting; without this step the last moments of
  // the stream would be lost.
  HRESULT hr = converter_.Drain(&pending_);
  if (FAILED(hr)) return hr;
  return DeliverPending_Locked();
}

}  // namespace orvik::modules
