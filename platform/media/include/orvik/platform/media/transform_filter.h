// Base of one-input, one-output transform filters (decoders, converters). Samples are transformed
// on the caller's (upstream streaming) thread into a buffer of the output pin's allocator and
// delivered downstream; flushes, segments and end of stream pass through; the output pin answers
// IMediaSeeking by asking upstream.
//
// Threads: connection and state on the graph's thread under the filter lock; Receive and the
// stream notifications on the upstream streaming thread; flushes on the seeking thread. The
// derived class's Transform runs on the streaming thread only.
#pragma once

#include "orvik/platform/media/base_filter.h"
#include "orvik/platform/media/seeking.h"

namespace orvik::media {

class TransformFilter;

class TransformInputPin final : public BaseInputPin {
 public:
  TransformInputPin(TransformFilter* filter, std::wstring name);
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
  HRESULT CheckMediaType(const MediaType& mt) override;
  HRESULT CompleteConnect(IPin* peer) override;
  void BreakConnect() override;

 private:
  TransformFilter* transform_;
};

class TransformOutputPin final : public BaseOutputPin, public IMediaSeeking {
 public:
  TransformOutputPin(TransformFilter* filter, std::wstring name);

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return filter_->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return filter_->Release(); }

  HRESULT CheckMediaType(const MediaType& mt) override;
  HRESULT GetMediaType(int index, MediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

  // IMediaSeeking, forwarded upstream.
  STDMETHODIMP GetCapabilities(DWORD* p) override;
  STDMETHODIMP CheckCapabilities(DWORD* p) override;
  STDMETHODIMP IsFormatSupported(const GUID* f) override;
  STDMETHODIMP QueryPreferredFormat(GUID* f) override;
  STDMETHODIMP GetTimeFormat(GUID* f) override;
  STDMETHODIMP IsUsingTimeFormat(const GUID* f) override;
  STDMETHODIMP SetTimeFormat(const GUID* f) override;
  STDMETHODIMP GetDuration(LONGLONG* p) override;
  STDMETHODIMP GetStopPosition(LONGLONG* p) override;
  STDMETHODIMP GetCurrentPosition(LONGLONG* p) override;
  STDMETHODIMP ConvertTimeFormat(LONGLONG* t, const GUID* tf, LONGLONG s, const GUID* sf) override;
  STDMETHODIMP SetPositions(LONGLONG* c, DWORD cf, LONGLONG* s, DWORD sf) override;
  STDMETHODIMP GetPositions(LONGLONG* c, LONGLONG* s) override;
  STDMETHODIMP GetAvailable(LONGLONG* e, LONGLONG* l) override;
  STDMETHODIMP SetRate(double r) override;
  STDMETHODIMP GetRate(double* r) override;
  STDMETHODIMP GetPreroll(LONGLONG* p) override;

 private:
  ComPtr<IMediaSeeking> Upstream();
  TransformFilter* transform_;
};

class TransformFilter : public BaseFilter {
 public:
  TransformFilter(REFCLSID clsid, std::wstring input_name, std::wstring output_name);

  int PinCount() override { return 2; }
  BasePin* GetPin(int index) override;

  // Types: the input the filter takes, the outputs it offers for the connected input, and
  // whether a given pair works.
  virtual HRESULT CheckInputType(const MediaType& in) = 0;
  virtual HRESULT GetOutputType(int index, const MediaType& in, MediaType* out) = 0;
  virtual HRESULT CheckTransform(const MediaType& in, const MediaType& out) = 0;
  virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
  // Fills `out` from `in` (data, length, and any times it changes; the base copies times and
  // flags first). S_FALSE: nothing to deliver for this input.
  virtual HRESULT Transform(IMediaSample* in, IMediaSample* out) = 0;
  // End of stream, flush and segment hooks, on the threads of the calls they follow.
  virtual HRESULT EndOfStreamHook() { return S_OK; }
  virtual void FlushHook() {}
  virtual void NewSegmentHook(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {}

  HRESULT ReceiveSample(IMediaSample* in);

  TransformInputPin& input() { return input_; }
  TransformOutputPin& output() { return output_; }

 protected:
  ~TransformFilter() override = default;

  TransformInputPin input_;
  TransformOutputPin output_;
};

}  // namespace orvik::media
