/*
 * Turns compressed packets into timed PCM buffers. OnInputConnected opens decoder_, and the output
 * type and buffer size are then read from it. While streaming, ReceiveSample and EndOfStreamHook
 * append decoded bytes to pending_, and DeliverPending_Locked trims them to the segment, stamps
 * them from timeline_ and empties pending_. FlushHook resets all three together, so that no old
 * samples are counted against a new time base.
 */
#include "brell_decoder.h"

#include <algorithm>
#include <cmath>

#include "pcm_codec.h"

namespace orvik::modules {

using media::MediaType;

BrellDecoder::BrellDecoder() : TransformFilter(CLSID_brellDecoder, L"In", L"Out") {}

HRESULT BrellDecoder::CheckInputType(const MediaType& mt) {
  const AM_MEDIA_TYPE& m = mt.get();
  if (m.majortype != MEDIATYPE_Audio || m.subtype != MEDIASUBTYPE_BrellFrames || m.formattype != FORMAT_BrellCodec) {
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  const BrellCodecFormat* format = nullptr;
  const uint8_t* extradata = nullptr;
  HRESULT hr = ParseBrellFormat(m.pbFormat, m.cbFormat, &format, &extradata);
  if (FAILED(hr)) return hr;
  // The codec must be one this build decodes.
  BrellFrameDecoder probe;
  // The probe is a local, so testing a type leaves decoder_ and its current stream untouched.
  return probe.Open(*format, extradata);
}

HRESULT BrellDecoder::OnInputConnected(const MediaType& mt) {
  const BrellCodecFormat* format = nullptr;
  const uint8_t* extradata = nullptr;
  HRESULT hr = ParseBrellFormat(mt.get().pbFormat, mt.get().cbFormat, &format, &extradata);
  if (FAILED(hr)) return hr;
  duration_ = format->duration;
  return decoder_.Open(*format, extradata);
}

void BrellDecoder::OnInputDisconnected() {
  decoder_.Close();
}

HRESULT BrellDecoder::GetOutputType(int index, const MediaType&, MediaType* mt) {
  if (index != 0 || !decoder_.is_open()) return VFW_S_NO_MORE_ITEMS;
  const DecodedFormat& f = decoder_.output();
  *mt = PcmMediaType(f.is_float, static_cast<WORD>(f.bits), static_cast<DWORD>(f.rate), static_cast<WORD>(f.channels),
                     f.channels > 2, 0);
  if (f.channels > 2) {
    // The extensible form names the speakers of the usual layout for the count.
    static constexpr DWORD kMasks[] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};
    auto* x = reinterpret_cast<WAVEFORMATEXTENSIBLE*>(mt->ptr()->pbFormat);
    // The index is the channel count: 6 channels give 0x3F, which is 5.1.
    x->dwChannelMask = kMasks[std::min(f.channels, 8)];
  }
  return S_OK;
}

HRESULT BrellDecoder::DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES* request) {
  return RequestBuffers(request, OutputBufferSize(), 4);
}

LONG BrellDecoder::OutputBufferSize() {
  // For 16-bit stereo at 44100 Hz this is 4410 frames of 4 bytes, 17640 in all. The lower bounds
  // of 1 keep the size above zero.
  const DecodedFormat& f = decoder_.output();
  // About 100 ms per buffer.
  return std::max(1, f.rate / 10) * std::max(1, f.block_align());
}

void BrellDecoder::FlushHook() {
  decoder_.Flush();
  pending_.clear();
  timeline_.Reset();
}

HRESULT BrellDecoder::DeliverPending_Locked() {
  ORVIK_ASSERT_HELD(stream_lock_);
  const DecodedFormat& f = decoder_.output();
  const size_t block = static_cast<size_t>(f.block_align());
  const LONGLONG frames = static_cast<LONGLONG>(pending_.size() / block);
  if (frames == 0) return S_OK;
  // Frame k of the stream since the reset plays at base + k / (rate × segment rate).
  const double rate = segment_rate() > 0 ? segment_rate() : 1.0;
  // The length of one frame in 100 ns units: about 208.33 at 48000 Hz and rate 1, half that at
  // rate 2.
  const double step = static_cast<double>(kUnitsPerSecond) / (f.rate * rate);
  const REFERENCE_TIME base_time = timeline_.base();
  const LONGLONG frames_out = timeline_.frames();
  // A seek lands on the packet holding the position: the frames before it are cut, as are those
  // past the segment's stop in the last packet, so PCM streams start and stop sample-exactly.
  LONGLONG first = 0, last = frames;
  // A negative base puts the first frames before the segment's start. At 48000 Hz and rate 1, a
  // base of -100100 is 480.48 frames, rounded up to 481; with 300 frames already counted, 181 are
  // cut from this batch.
  if (base_time < 0) {
    LONGLONG zero = static_cast<LONGLONG>(std::ceil(static_cast<double>(-base_time) / step));
    first = std::clamp<LONGLONG>(zero - frames_out, 0, frames);
  }
  const REFERENCE_TIME stop = segment_stop(), start = segment_start();
  // A stop at or past a known duration cuts nothing, so the decoder's tail goes out whole.
  if (stop > start && (duration_ <= 0 || stop < duration_)) {
    const double limit = static_cast<double>(stop - start) / rate;
    // The 1e-6 keeps a quotient that is whole but for rounding noise, such as 48000.0000000001,
    // from being raised by ceil to one frame too many.
    LONGLONG end = static_cast<LONGLONG>(std::ceil((limit - static_cast<double>(base_time)) / step - 1e-6));
    last = std::clamp<LONGLONG>(end - frames_out, first, frames);
  }
  const REFERENCE_TIME t0 = timeline_.TimeOf(frames_out + first, f.rate, rate);
  const REFERENCE_TIME t1 = timeline_.TimeOf(frames_out + last, f.rate, rate);
  // Cut frames are counted too, because positions run from the base; counting only delivered ones
  // would stamp later batches too early.
  timeline_.Advance(frames);
  HRESULT hr = S_OK;
  if (last > first) {
    hr = DeliverBytes(pending_.data() + static_cast<size_t>(first) * block, static_cast<size_t>(last - first) * block,
                      static_cast<LONG>(block), t0, t1);
  }
  pending_.clear();
  return hr;
}

HRESULT BrellDecoder::ReceiveSample(IMediaSample* sample) {
  if (!decoder_.is_open()) return VFW_E_NOT_CONNECTED;
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data))) return E_POINTER;
  LONG length = sample->GetActualDataLength();
  if (length <= 0) return S_OK;
  // The base is taken before decoding because DeliverPending_Locked needs it to stamp and trim
  // this packet's frames.
  timeline_.TakeBase(sample);
  HRESULT hr = decoder_.Decode(data, static_cast<size_t>(length), &pending_);
  if (FAILED(hr)) return hr;
  return DeliverPending_Locked();
}

HRESULT BrellDecoder::EndOfStreamHook() {
  if (!decoder_.is_open()) return S_OK;
  HRESULT hr = decoder_.Drain(&pending_);
  if (FAILED(hr)) return hr;
  return DeliverPending_Locked();
}

}  // namespace orvik::modules
