// Transform filter base.
#include "orvik/platform/media/transform_filter.h"

#include "orvik/platform/media/events.h"
#include "orvik/platform/media/ids.h"

namespace orvik::media {

TransformInputPin::TransformInputPin(TransformFilter* filter, std::wstring name)
    : BaseInputPin(filter, std::move(name)), transform_(filter) {}

STDMETHODIMP TransformInputPin::Receive(IMediaSample* pSample) {
  if (!pSample) return E_POINTER;
  if (flushing_) return S_FALSE;
  if (transform_->state() == State_Stopped) return VFW_E_WRONG_STATE;
  return transform_->ReceiveSample(pSample);
}

STDMETHODIMP TransformInputPin::EndOfStream() {
  if (flushing_) return S_OK;
  transform_->EndOfStreamHook();
  return transform_->output().DeliverEndOfStream();
}

STDMETHODIMP TransformInputPin::BeginFlush() {
  BaseInputPin::BeginFlush();
  return transform_->output().DeliverBeginFlush();
}

STDMETHODIMP TransformInputPin::EndFlush() {
  transform_->FlushHook();
  BaseInputPin::EndFlush();
  return transform_->output().DeliverEndFlush();
}

STDMETHODIMP TransformInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  BasePin::NewSegment(tStart, tStop, dRate);
  transform_->NewSegmentHook(tStart, tStop, dRate);
  return transform_->output().DeliverNewSegment(tStart, tStop, dRate);
}

HRESULT TransformInputPin::CheckMediaType(const MediaType& mt) {
  return transform_->CheckInputType(mt);
}

HRESULT TransformInputPin::CompleteConnect(IPin*) {
  return S_OK;
}

void TransformInputPin::BreakConnect() {
  // The output's type depended on this input's.
  if (transform_->output().IsConnected()) {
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
  if (!transform_->input().IsConnected()) return VFW_S_NO_MORE_ITEMS;
  return transform_->GetOutputType(index, transform_->input().media_type(), mt);
}

HRESULT TransformOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  return transform_->DecideBufferSize(allocator, request);
}

ComPtr<IMediaSeeking> TransformOutputPin::Upstream() {
  ComPtr<IMediaSeeking> s;
  std::lock_guard<std::recursive_mutex> g(filter_->filter_lock());
  if (IPin* peer = transform_->input().peer()) peer->QueryInterface(IID_IMediaSeeking, s.put_void());
  return s;
}

#define ORVIK_PASS_UP(call)              \
  ComPtr<IMediaSeeking> up = Upstream(); \
  if (!up) return E_NOTIMPL;             \
  return up->call

STDMETHODIMP TransformOutputPin::GetCapabilities(DWORD* p) {
  ORVIK_PASS_UP(GetCapabilities(p));
}
STDMETHODIMP TransformOutputPin::CheckCapabilities(DWORD* p) {
  ORVIK_PASS_UP(CheckCapabilities(p));
}
STDMETHODIMP TransformOutputPin::IsFormatSupported(const GUID* f) {
  ORVIK_PASS_UP(IsFormatSupported(f));
}
STDMETHODIMP TransformOutputPin::QueryPreferredFormat(GUID* f) {
  ORVIK_PASS_UP(QueryPreferredFormat(f));
}
STDMETHODIMP TransformOutputPin::GetTimeFormat(GUID* f) {
  ORVIK_PASS_UP(GetTimeFormat(f));
}
STDMETHODIMP TransformOutputPin::IsUsingTimeFormat(const GUID* f) {
  ORVIK_PASS_UP(IsUsingTimeFormat(f));
}
STDMETHODIMP TransformOutputPin::SetTimeFormat(const GUID* f) {
  ORVIK_PASS_UP(SetTimeFormat(f));
}
STDMETHODIMP TransformOutputPin::GetDuration(LONGLONG* p) {
  ORVIK_PASS_UP(GetDuration(p));
}
STDMETHODIMP TransformOutputPin::GetStopPosition(LONGLONG* p) {
  ORVIK_PASS_UP(GetStopPosition(p));
}
STDMETHODIMP TransformOutputPin::GetCurrentPosition(LONGLONG* p) {
  ORVIK_PASS_UP(GetCurrentPosition(p));
}
STDMETHODIMP TransformOutputPin::ConvertTimeFormat(LONGLONG* t, const GUID* tf, LONGLONG s, const GUID* sf) {
  ORVIK_PASS_UP(ConvertTimeFormat(t, tf, s, sf));
}
STDMETHODIMP TransformOutputPin::SetPositions(LONGLONG* c, DWORD cf, LONGLONG* s, DWORD sf) {
  ORVIK_PASS_UP(SetPositions(c, cf, s, sf));
}
STDMETHODIMP TransformOutputPin::GetPositions(LONGLONG* c, LONGLONG* s) {
  ORVIK_PASS_UP(GetPositions(c, s));
}
STDMETHODIMP TransformOutputPin::GetAvailable(LONGLONG* e, LONGLONG* l) {
  ORVIK_PASS_UP(GetAvailable(e, l));
}
STDMETHODIMP TransformOutputPin::SetRate(double r) {
  ORVIK_PASS_UP(SetRate(r));
}
STDMETHODIMP TransformOutputPin::GetRate(double* r) {
  ORVIK_PASS_UP(GetRate(r));
}
STDMETHODIMP TransformOutputPin::GetPreroll(LONGLONG* p) {
  ORVIK_PASS_UP(GetPreroll(p));
}
#undef ORVIK_PASS_UP

TransformFilter::TransformFilter(REFCLSID clsid, std::wstring input_name, std::wstring output_name)
    : BaseFilter(clsid), input_(this, std::move(input_name)), output_(this, std::move(output_name)) {}

BasePin* TransformFilter::GetPin(int index) {
  if (index == 0) return &input_;
  if (index == 1) return &output_;
  return nullptr;
}

HRESULT TransformFilter::ReceiveSample(IMediaSample* in) {
  ComPtr<IMediaSample> out;
  HRESULT hr = output_.GetDeliveryBuffer(out.put());
  if (FAILED(hr)) return state() == State_Stopped ? VFW_E_WRONG_STATE : hr;
  REFERENCE_TIME t0, t1;
  HRESULT th = in->GetTime(&t0, &t1);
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
  if (FAILED(hr)) {
    NotifyEvent(EC_ERRORABORT, hr, 0);
    return hr;
  }
  return output_.Deliver(out.get());
}

}  // namespace orvik::media
