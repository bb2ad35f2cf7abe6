/*
 * Carries samples from the input pin through the derived filter's Transform_Locked to the output
 * pin, all on the thread that calls Receive. The stream lock keeps transforms, draining, segment
 * changes and resets from overlapping, and DeliverBytes_Locked relies on its caller holding it. A
 * flush begins without that lock and ends with it. Output types depend on the input type, so the
 * input has to be connected first. Seeking calls on the output pin bypass the transform and go
 * straight to the upstream peer.
 */
#include "transform_filter.h"

#include <algorithm>
#include <cstring>

#include "orvik/platform/media/events.h"
#include "orvik/platform/media/ids.h"

namespace orvik::modules {

using media::MediaType;

// --- Input ------------------------------------------------------------------------------------

TransformInputPin::TransformInputPin(TransformFilter* filter, std::wstring name)
    : BaseInputPin(filter, std::move(name)), owner_(filter) {}

HRESULT TransformInputPin::CheckMediaType(const MediaType& mt) {
  return owner_->CheckInputType(mt);
}

HRESULT TransformInputPin::CompleteConnect(IPin* peer) {
  return owner_->OnInputConnected(mt_);
}

// The derived filter is told before the base class does its own disconnect work.
void TransformInputPin::BreakConnect() {
  owner_->OnInputDisconnected();
  BaseInputPin::BreakConnect();
}

STDMETHODIMP TransformInputPin::Receive(IMediaSample* pSample) {
  if (!pSample) return E_POINTER;
  // A first look without the lock turns samples away quickly during a flush. The same test is
  // repeated under the lock because a flush may have begun while this thread was waiting for it.
  if (flushing_) return S_FALSE;
  if (owner_->state() == State_Stopped) return VFW_E_WRONG_STATE;
  if (!owner_->output_.IsConnected()) return VFW_E_NOT_CONNECTED;
  std::lock_guard<std::mutex> g(owner_->stream_lock_);
  if (flushing_) return S_FALSE;
  HRESULT hr = owner_->Transform_Locked(pSample);
  // A wrong state or a decommitted allocator is what a transform meets when the graph stops under
  // it, so those two codes go back to the caller without an abort event. Other failures are also
  // reported to the graph.
  if (FAILED(hr) && hr != VFW_E_WRONG_STATE && hr != VFW_E_NOT_COMMITTED) {
    owner_->NotifyEvent(EC_ERRORABORT, hr, 0);
  }
  return hr;
}

STDMETHODIMP TransformInputPin::EndOfStream() {
  if (flushing_) return S_OK;
  std::lock_guard<std::mutex> g(owner_->stream_lock_);
  if (flushing_) return S_OK;
  // Draining precedes the end-of-stream call so that the last buffered bytes arrive ahead of it.
  // The drain result does not hold back end of stream, and a stopped filter skips the drain but
  // still passes the call on.
  if (owner_->output_.IsConnected() && owner_->state() != State_Stopped) owner_->Drain_Locked();
  return owner_->output_.IsConnected() ? owner_->output_.DeliverEndOfStream() : S_OK;
}

// This must not take the stream lock: a Receive blocked downstream holds it, and waiting here
// would keep the flush from reaching the renderer that has to let go.
STDMETHODIMP TransformInputPin::BeginFlush() {
  BaseInputPin::BeginFlush();
  // Downstream first: a renderer blocked in Receive lets go, so our Receive returns.
  return owner_->output_.IsConnected() ? owner_->output_.DeliverBeginFlush() : S_OK;
}

STDMETHODIMP TransformInputPin::EndFlush() {
  {
    // Taking the lock waits for a transform still in progress. The reset is done before the base
    // class ends the flush, so that new samples do not meet buffered data from before the seek.
    std::lock_guard<std::mutex> g(owner_->stream_lock_);
    owner_->ResetStreaming_Locked();
    owner_->discontinuity_ = true;
  }
  BaseInputPin::EndFlush();
  return owner_->output_.IsConnected() ? owner_->output_.DeliverEndFlush() : S_OK;
}

STDMETHODIMP TransformInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  // Under the lock, a segment cannot change in the middle of a transform, and downstream sees the
  // new segment in order with the samples around it.
  std::lock_guard<std::mutex> g(owner_->stream_lock_);
  BasePin::NewSegment(tStart, tStop, dRate);
  owner_->OnSegment_Locked(tStart, tStop, dRate);
  return owner_->output_.IsConnected() ? owner_->output_.DeliverNewSegment(tStart, tStop, dRate) : S_OK;
}

// --- Output -----------------------------------------------------------------------------------

TransformOutputPin::TransformOutputPin(TransformFilter* filter, std::wstring name)
    : BaseOutputPin(filter, std::move(name)), owner_(filter) {}

STDMETHODIMP TransformOutputPin::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // IMediaSeeking is a second base class, so the cast is needed to hand out the right interface
  // pointer; other interfaces are left to the base pin.
  if (riid == IID_IMediaSeeking) return media::ReturnInterface(static_cast<IMediaSeeking*>(this), ppv);
  return BaseOutputPin::QueryInterface(riid, ppv);
}

HRESULT TransformOutputPin::CheckMediaType(const MediaType& mt) {
  if (!owner_->input_.IsConnected()) return VFW_E_NOT_CONNECTED;
  return owner_->CheckOutputType(mt);
}

HRESULT TransformOutputPin::GetMediaType(int index, MediaType* mt) {
  // With no input there is nothing to derive a type from, so the enumeration simply ends, whereas
  // CheckMediaType reports an error.
  if (!owner_->input_.IsConnected()) return VFW_S_NO_MORE_ITEMS;
  return owner_->GetOutputType(index, mt);
}

HRESULT TransformOutputPin::CompleteConnect(IPin* peer) {
  HRESULT hr = BaseOutputPin::CompleteConnect(peer);
  if (FAILED(hr)) return hr;
  return owner_->OnOutputConnected(mt_);
}

HRESULT TransformOutputPin::DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES* request) {
  LONG size = owner_->OutputBufferSize();
  if (size <= 0) return E_UNEXPECTED;
  // The downstream wishes already in the request are only ever raised: a request of 1000 bytes
  // against a needed 9600 becomes 9600, while one of 20000 stays. An alignment of zero or less
  // becomes 1, which means no constraint.
  request->cbBuffer = std::max(request->cbBuffer, size);
  request->cBuffers = std::max(request->cBuffers, owner_->OutputBufferCount());
  if (request->cbAlign <= 0) request->cbAlign = 1;
  return S_OK;
}

// The interface is queried anew for each call, so nothing goes stale when the input is
// reconnected. The result is empty when there is no peer or the peer does not offer seeking.
ComPtr<IMediaSeeking> TransformOutputPin::Upstream() {
  ComPtr<IMediaSeeking> s;
  if (IPin* p = owner_->input_.peer()) p->QueryInterface(IID_IMediaSeeking, s.put_void());
  return s;
}

// Expands to a declaration and two returns, so it has to be the whole body of a method. The local
// pointer keeps the upstream interface referenced until the forwarded call is done.
#define ORVIK_FORWARD_SEEKING(call)      \
  ComPtr<IMediaSeeking> up = Upstream(); \
  if (!up) return E_NOTIMPL;             \
  return up->call

STDMETHODIMP TransformOutputPin::GetCapabilities(DWORD* p) {
  ORVIK_FORWARD_SEEKING(GetCapabilities(p));
}
STDMETHODIMP TransformOutputPin::CheckCapabilities(DWORD* p) {
  ORVIK_FORWARD_SEEKING(CheckCapabilities(p));
}
STDMETHODIMP TransformOutputPin::IsFormatSupported(const GUID* p) {
  ORVIK_FORWARD_SEEKING(IsFormatSupported(p));
}
STDMETHODIMP TransformOutputPin::QueryPreferredFormat(GUID* p) {
  ORVIK_FORWARD_SEEKING(QueryPreferredFormat(p));
}
STDMETHODIMP TransformOutputPin::GetTimeFormat(GUID* p) {
  ORVIK_FORWARD_SEEKING(GetTimeFormat(p));
}
STDMETHODIMP TransformOutputPin::IsUsingTimeFormat(const GUID* p) {
  ORVIK_FORWARD_SEEKING(IsUsingTimeFormat(p));
}
STDMETHODIMP TransformOutputPin::SetTimeFormat(const GUID* p) {
  ORVIK_FORWARD_SEEKING(SetTimeFormat(p));
}
STDMETHODIMP TransformOutputPin::GetDuration(LONGLONG* p) {
  ORVIK_FORWARD_SEEKING(GetDuration(p));
}
STDMETHODIMP TransformOutputPin::GetStopPosition(LONGLONG* p) {
  ORVIK_FORWARD_SEEKING(GetStopPosition(p));
}
STDMETHODIMP TransformOutputPin::GetCurrentPosition(LONGLONG* p) {
  ORVIK_FORWARD_SEEKING(GetCurrentPosition(p));
}
STDMETHODIMP TransformOutputPin::ConvertTimeFormat(LONGLONG* t, const GUID* tf, LONGLONG s, const GUID* sf) {
  ORVIK_FORWARD_SEEKING(ConvertTimeFormat(t, tf, s, sf));
}
STDMETHODIMP TransformOutputPin::SetPositions(LONGLONG* c, DWORD cf, LONGLONG* s, DWORD sf) {
  ORVIK_FORWARD_SEEKING(SetPositions(c, cf, s, sf));
}
STDMETHODIMP TransformOutputPin::GetPositions(LONGLONG* c, LONGLONG* s) {
  ORVIK_FORWARD_SEEKING(GetPositions(c, s));
}
STDMETHODIMP TransformOutputPin::GetAvailable(LONGLONG* e, LONGLONG* l) {
  ORVIK_FORWARD_SEEKING(GetAvailable(e, l));
}
STDMETHODIMP TransformOutputPin::SetRate(double r) {
  ORVIK_FORWARD_SEEKING(SetRate(r));
}
STDMETHODIMP TransformOutputPin::GetRate(double* r) {
  ORVIK_FORWARD_SEEKING(GetRate(r));
}
STDMETHODIMP TransformOutputPin::GetPreroll(LONGLONG* p) {
  ORVIK_FORWARD_SEEKING(GetPreroll(p));
}

#undef ORVIK_FORWARD_SEEKING

// --- Filter -----------------------------------------------------------------------------------

TransformFilter::TransformFilter(REFCLSID clsid, std::wstring input_name, std::wstring output_name)
    : BaseFilter(clsid), input_(this, std::move(input_name)), output_(this, std::move(output_name)) {}

TransformFilter::~TransformFilter() = default;

// The pins are members of the filter, so these pointers last only as long as it does, and no
// reference is added.
media::BasePin* TransformFilter::GetPin(int index) {
  if (index == 0) return &input_;
  if (index == 1) return &output_;
  return nullptr;
}

HRESULT TransformFilter::QueryInterfaceImpl(REFIID riid, void** ppv) {
  return BaseFilter::QueryInterfaceImpl(riid, ppv);
}

HRESULT TransformFilter::CheckOutputType(const MediaType& mt) {
  // The limit of 16 ends the search even if a derived filter returns S_OK for every index; types
  // offered beyond index 15 are not matched.
  for (int i = 0; i < 16; ++i) {
    MediaType offered;
    if (GetOutputType(i, &offered) != S_OK) break;
    const AM_MEDIA_TYPE& a = offered.get();
    const AM_MEDIA_TYPE& b = mt.get();
    // Format blocks must match byte for byte. The zero-length test comes first so that memcmp is
    // not called for types without a block.
    if (a.majortype == b.majortype && a.subtype == b.subtype && a.formattype == b.formattype &&
        a.cbFormat == b.cbFormat && (a.cbFormat == 0 || std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0)) {
      return S_OK;
    }
  }
  return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TransformFilter::OnPause(FILTER_STATE from) {
  // Going from running to paused keeps the buffered data and the timeline; only a start from
  // stopped clears them.
  if (from == State_Stopped) {
    std::lock_guard<std::mutex> g(stream_lock_);
    ResetStreaming_Locked();
    discontinuity_ = true;
  }
  return S_OK;
}

// The bytes are copied, so the caller may reuse its buffer on return. With size 0 no buffer is
// requested and the result is S_OK. Buffers already delivered stay delivered when a later one
// fails.
HRESULT TransformFilter::DeliverBytes_Locked(const BYTE* data, size_t size, LONG block_align, REFERENCE_TIME start,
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
    // Whole blocks only: a 1000-byte buffer with 6-byte blocks takes 996. A buffer smaller than
    // one block is refused, since the loop would otherwise never advance.
    cap -= cap % static_cast<size_t>(block_align);
    if (cap == 0) return VFW_E_BUFFER_OVERFLOW;
    size_t n = std::min(cap, size - done);
    std::memcpy(p, data + done, n);
    out->SetActualDataLength(static_cast<LONG>(n));
    REFERENCE_TIME span = stop - start;
    // Both ends come from the byte position, so each chunk starts exactly where the previous one
    // stopped and rounding does not build up. For 2400 bytes in 996-byte chunks over 0 to 100000,
    // the cuts fall at 41500 and 83000. Working in double keeps the product from overflowing an
    // integer.
    REFERENCE_TIME t0 = start + static_cast<REFERENCE_TIME>(static_cast<double>(span) * done / size);
    REFERENCE_TIME t1 = start + static_cast<REFERENCE_TIME>(static_cast<double>(span) * (done + n) / size);
    out->SetTime(&t0, &t1);
    out->SetSyncPoint(TRUE);
    // Only the first buffer after a start or flush carries the mark.
    if (discontinuity_) {
      out->SetDiscontinuity(TRUE);
      discontinuity_ = false;
    }
    hr = output_.Deliver(out.get());
    // S_FALSE also ends the loop and is passed back, so the upstream filter learns that no more
    // data is wanted.
    if (hr != S_OK) return hr;
    done += n;
  }
  return S_OK;
}

}  // namespace orvik::modules
