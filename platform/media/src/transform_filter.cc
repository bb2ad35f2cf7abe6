// Transform filter base.
#include "orvik/platform/media/transform_filter.h"

#include <algorithm>
#include <cstring>

#include "orvik/platform/media/events.h"
#include "orvik/platform/media/ids.h"

namespace orvik::media {

// Takes samples on the input pin, converts them through Transform and delivers the results from
// the output pin on the caller's thread. Samples, end of stream, new segments and the reset at the
// end of a flush are handled under stream_lock_, so they do not overlap. BeginFlush stays outside
// that lock, because it has to free a Receive that may be holding it. The output's type depends on
// the input's, so the output can agree on a type only while the input is connected and is
// disconnected along with it.
TransformInputPin::TransformInputPin(TransformFilter* filter, std::wstring name)
    : BaseInputPin(filter, std::move(name)), transform_(filter) {}

STDMETHODIMP TransformInputPin::Receive(IMediaSample* pSample) {
  if (!pSample) return E_POINTER;
  if (flushing_) return S_FALSE;
  if (transform_->state() == State_Stopped) return VFW_E_WRONG_STATE;
  if (!transform_->output_.IsConnected()) return VFW_E_NOT_CONNECTED;
  std::lock_guard<platform::CheckedMutex> g(transform_->stream_lock_);
  // Checked again because a flush may have begun while this thread waited for the lock.
  if (flushing_) return S_FALSE;
  // Cleared for each sample, so that an old delivery failure does not hide a new error raised
  // here.
  transform_->output_.ClearDeliveryFailure();
  HRESULT hr = transform_->ReceiveSample(pSample);
  // Only errors that arose in this filter go to the graph. Wrong state and not committed are
  // ordinary results of stopping, and a failed delivery is left for the receiver to report.
  if (FAILED(hr) && hr != VFW_E_WRONG_STATE && hr != VFW_E_NOT_COMMITTED && !transform_->output_.DeliveryFailed()) {
    transform_->NotifyEvent(EC_ERRORABORT, hr, 0);
  }
  return hr;
}

STDMETHODIMP TransformInputPin::EndOfStream() {
  if (flushing_) return S_OK;
  std::lock_guard<platform::CheckedMutex> g(transform_->stream_lock_);
  if (flushing_) return S_OK;
  TransformOutputPin& out = transform_->output_;
  if (!out.IsConnected()) return S_OK;
  // The hook runs before the end of stream is passed on, so anything it delivers still arrives
  // ahead of it.
  if (transform_->state() != State_Stopped) transform_->EndOfStreamHook();
  return out.DeliverEndOfStream();
}

STDMETHODIMP TransformInputPin::BeginFlush() {
  BaseInputPin::BeginFlush();
  // Downstream first: a renderer blocked in Receive lets go, so our Receive returns.
  return transform_->output_.IsConnected() ? transform_->output_.DeliverBeginFlush() : S_OK;
}

STDMETHODIMP TransformInputPin::EndFlush() {
  {
    // Waits for a Receive still in progress, so that FlushHook does not reset state in the middle
    // of a transform. The base pin ends its flush only afterwards.
    std::lock_guard<platform::CheckedMutex> g(transform_->stream_lock_);
    transform_->FlushHook();
    transform_->discontinuity_ = true;
  }
  BaseInputPin::EndFlush();
  return transform_->output_.IsConnected() ? transform_->output_.DeliverEndFlush() : S_OK;
}

// Holding stream_lock_ keeps the new segment from overtaking a sample that is still being
// transformed. The filter's own hook sees the segment before downstream does.
STDMETHODIMP TransformInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  std::lock_guard<platform::CheckedMutex> g(transform_->stream_lock_);
  BasePin::NewSegment(tStart, tStop, dRate);
  transform_->NewSegmentHook(tStart, tStop, dRate);
  return transform_->output_.IsConnected() ? transform_->output_.DeliverNewSegment(tStart, tStop, dRate) : S_OK;
}

HRESULT TransformInputPin::CheckMediaType(const MediaType& mt) {
  return transform_->CheckInputType(mt);
}

HRESULT TransformInputPin::CompleteConnect(IPin*) {
  return transform_->OnInputConnected(mt_);
}

void TransformInputPin::BreakConnect() {
  transform_->OnInputDisconnected();
  // The output's type depended on this input's.
  if (transform_->output().IsConnected()) {
    // Disconnect acts on one pin only, so both ends of the connection have to be told.
    if (IPin* peer = transform_->output().peer()) peer->Disconnect();
    transform_->output().Disconnect();
  }
  BaseInputPin::BreakConnect();
}

TransformOutputPin::TransformOutputPin(TransformFilter* filter, std::wstring name)
    : BaseOutputPin(filter, std::move(name)), transform_(filter) {}

STDMETHODIMP TransformOutputPin::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IMediaSeeking) return ReturnInterface(static_cast<IMediaSeeking*>(this), ppv);
  return BasePin::QueryInterface(riid, ppv);
}

HRESULT TransformOutputPin::CheckMediaType(const MediaType& mt) {
  if (!transform_->input().IsConnected()) return VFW_E_NOT_CONNECTED;
  return transform_->CheckTransform(transform_->input().media_type(), mt);
}

HRESULT TransformOutputPin::GetMediaType(int index, MediaType* mt) {
  // Without an input type there is nothing to offer, so the list is empty rather than an error.
  if (!transform_->input().IsConnected()) return VFW_S_NO_MORE_ITEMS;
  return transform_->GetOutputType(index, transform_->input().media_type(), mt);
}

HRESULT TransformOutputPin::CompleteConnect(IPin* peer) {
  HRESULT hr = BaseOutputPin::CompleteConnect(peer);
  if (FAILED(hr)) return hr;
  return transform_->OnOutputConnected(mt_);
}

HRESULT TransformOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  return transform_->DecideBufferSize(allocator, request);
}

ComPtr<IMediaSeeking> TransformOutputPin::SeekingTarget() {
  ComPtr<IMediaSeeking> s;
  std::lock_guard<std::recursive_mutex> g(filter_->filter_lock());
  if (IPin* peer = transform_->input().peer()) peer->QueryInterface(IID_IMediaSeeking, s.put_void());
  return s;
}

TransformFilter::TransformFilter(REFCLSID clsid, std::wstring input_name, std::wstring output_name)
    : BaseFilter(clsid), input_(this, std::move(input_name)), output_(this, std::move(output_name)) {}

BasePin* TransformFilter::GetPin(int index) {
  if (index == 0) return &input_;
  if (index == 1) return &output_;
  return nullptr;
}

// Accepts an output type only if GetOutputType offers it for this input. Major type, subtype,
// format type and the bytes of the format block must match; other fields are not compared. The
// search ends at the first index that does not return S_OK, and a type offered at index 16 or
// later is not found.
HRESULT TransformFilter::CheckTransform(const MediaType& in, const MediaType& out) {
  const AM_MEDIA_TYPE& b = out.get();
  for (int i = 0; i < 16; ++i) {
    MediaType offered;
    if (GetOutputType(i, in, &offered) != S_OK) break;
    const AM_MEDIA_TYPE& a = offered.get();
    if (a.majortype == b.majortype && a.subtype == b.subtype && a.formattype == b.formattype &&
        a.cbFormat == b.cbFormat && (a.cbFormat == 0 || std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0)) {
      return S_OK;
    }
  }
  return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TransformFilter::OnPause(FILTER_STATE from) {
  // Only leaving Stopped begins a new stream. A pause from Running keeps the streaming state, so
  // the hook is not run again.
  if (from == State_Stopped) {
    std::lock_guard<platform::CheckedMutex> g(stream_lock_);
    StartStreamingHook();
    discontinuity_ = true;
  }
  return S_OK;
}

// The path for one output sample per input. Times and flags are copied before Transform runs, so
// Transform can still change them on the output. S_FALSE from Transform means there is nothing to
// deliver, and the caller sees success.
HRESULT TransformFilter::ReceiveSample(IMediaSample* in) {
  ComPtr<IMediaSample> out;
  HRESULT hr = output_.GetDeliveryBuffer(out.put());
  // Stopping can make the request for a buffer fail. That becomes the wrong-state result, which
  // Receive does not report as an error.
  if (FAILED(hr)) return state() == State_Stopped ? VFW_E_WRONG_STATE : hr;
  REFERENCE_TIME t0, t1;
  HRESULT th = in->GetTime(&t0, &t1);
  // S_OK means both times are present; another success code means only the start is, and the stop
  // is left unset. After a failure no time is set on the output.
  if (th == S_OK) {
    out->SetTime(&t0, &t1);
  } else if (SUCCEEDED(th)) {
    out->SetTime(&t0, nullptr);
  }
  out->SetSyncPoint(in->IsSyncPoint() == S_OK);
  out->SetDiscontinuity(in->IsDiscontinuity() == S_OK);
  out->SetPreroll(in->IsPreroll() == S_OK);
  hr = Transform(in, out.get());
  if (hr == S_FALSE) return S_OK;
  if (FAILED(hr)) return hr;
  return output_.Deliver(out.get());
}

// Spreads a block of output over as many samples as it needs, each holding whole frames, and
// shares out the time by byte count. For 10000 bytes, a block_align of 4, 4098-byte buffers and
// times from 0 to 1000000, the usable size is 4096; the samples hold 4096, 4096 and 1808 bytes,
// and the first ends at 409600.
HRESULT TransformFilter::DeliverBytes(const BYTE* data, size_t size, LONG block_align, REFERENCE_TIME start,
                                      REFERENCE_TIME stop) {
  if (block_align <= 0) block_align = 1;
  size_t done = 0;
  while (done < size) {
    ComPtr<IMediaSample> out;
    HRESULT hr = output_.GetDeliveryBuffer(out.put());
    if (FAILED(hr)) return hr;
    BYTE* p = nullptr;
    out->GetPointer(&p);
    size_t cap = static_cast<size_t>(out->GetSize());
    cap -= cap % static_cast<size_t>(block_align);
    // A buffer smaller than one frame could take nothing, and the loop would not move on.
    if (cap == 0) return VFW_E_BUFFER_OVERFLOW;
    size_t n = std::min(cap, size - done);
    std::memcpy(p, data + done, n);
    out->SetActualDataLength(static_cast<LONG>(n));
    REFERENCE_TIME span = stop - start;
    // Both times are worked out from the whole span, not added up piece by piece, so rounding does
    // not build up and each sample starts exactly where the one before ended.
    REFERENCE_TIME t0 = start + static_cast<REFERENCE_TIME>(static_cast<double>(span) * done / size);
    REFERENCE_TIME t1 = start + static_cast<REFERENCE_TIME>(static_cast<double>(span) * (done + n) / size);
    out->SetTime(&t0, &t1);
    out->SetSyncPoint(TRUE);
    // Only the first sample sent from here after a start or flush carries the mark.
    if (discontinuity_) {
      out->SetDiscontinuity(TRUE);
      discontinuity_ = false;
    }
    hr = output_.Deliver(out.get());
    // S_FALSE, as from a flushing receiver, ends the loop too, and the rest of the data is
    // dropped.
    if (hr != S_OK) return hr;
    done += n;
  }
  return S_OK;
}

// Raises the request to the given size and count but keeps larger values already there: 4096 bytes
// by 2 against a request of 8192 by 1 gives 8192 by 2. A size of zero or less is refused.
HRESULT TransformFilter::RequestBuffers(ALLOCATOR_PROPERTIES* request, LONG size, LONG count) {
  if (size <= 0) return E_UNEXPECTED;
  request->cbBuffer = std::max(request->cbBuffer, size);
  request->cBuffers = std::max(request->cBuffers, count);
  if (request->cbAlign <= 0) request->cbAlign = 1;
  return S_OK;
}

REFERENCE_TIME TransformFilter::StreamTimeAfter(REFERENCE_TIME base, LONGLONG frames, LONGLONG sample_rate) const {
  return media::StreamTimeAfter(base, frames, sample_rate, segment_rate());
}

}  // namespace orvik::media
