// A one-in, one-out filter base for the modules: the input takes pushed samples, the derived
// filter turns them into output bytes, and the output delivers them downstream in buffers of the
// allocator agreed at connection. The output pin passes IMediaSeeking through to the upstream
// filter, so the graph's seeks reach the source.
//
// Threads: connection and state calls on the graph's thread under the filter lock; Receive,
// EndOfStream and NewSegment on the upstream streaming thread, serialised by `stream_lock_`;
// BeginFlush/EndFlush on the seeking thread (EndFlush takes `stream_lock_` once Receive has
// returned). The filter lock is never held while delivering downstream.
#pragma once

#include <mutex>
#include <string>

#include "orvik/platform/media/base_filter.h"

namespace orvik::modules {

class TransformFilter;

class TransformInputPin final : public media::BaseInputPin {
 public:
  TransformInputPin(TransformFilter* filter, std::wstring name);

  HRESULT CheckMediaType(const media::MediaType& mt) override;
  HRESULT CompleteConnect(IPin* peer) override;
  void BreakConnect() override;

  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

 private:
  TransformFilter* owner_;  // the owning filter; not a reference
};

class TransformOutputPin final : public media::BaseOutputPin, public IMediaSeeking {
 public:
  TransformOutputPin(TransformFilter* filter, std::wstring name);

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return filter_->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return filter_->Release(); }

  HRESULT CheckMediaType(const media::MediaType& mt) override;
  HRESULT GetMediaType(int index, media::MediaType* mt) override;
  HRESULT CompleteConnect(IPin* peer) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

  // IMediaSeeking, forwarded to the pin upstream of the filter's input.
  STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP CheckCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP IsFormatSupported(const GUID* pFormat) override;
  STDMETHODIMP QueryPreferredFormat(GUID* pFormat) override;
  STDMETHODIMP GetTimeFormat(GUID* pFormat) override;
  STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP SetTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
  STDMETHODIMP GetStopPosition(LONGLONG* pStop) override;
  STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
  STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                 const GUID* pSourceFormat) override;
  STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
  STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
  STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
  STDMETHODIMP SetRate(double dRate) override;
  STDMETHODIMP GetRate(double* pdRate) override;
  STDMETHODIMP GetPreroll(LONGLONG* pllPreroll) override;

 private:
  ComPtr<IMediaSeeking> Upstream();
  TransformFilter* owner_;  // the owning filter; not a reference
};

class TransformFilter : public media::BaseFilter {
 public:
  TransformFilter(REFCLSID clsid, std::wstring input_name, std::wstring output_name);

  int PinCount() override { return 2; }
  media::BasePin* GetPin(int index) override;

 protected:
  friend class TransformInputPin;
  friend class TransformOutputPin;
  ~TransformFilter() override;

  // --- Connection hooks (graph thread, filter lock held) ---
  virtual HRESULT CheckInputType(const media::MediaType& mt) = 0;
  // The output types offered for the connected input type, index 0 first.
  virtual HRESULT GetOutputType(int index, media::MediaType* mt) = 0;
  // Default: the type must equal one GetOutputType offers in major, sub and format type and
  // format block.
  virtual HRESULT CheckOutputType(const media::MediaType& mt);
  virtual HRESULT OnInputConnected(const media::MediaType& mt) { return S_OK; }
  virtual void OnInputDisconnected() {}
  virtual HRESULT OnOutputConnected(const media::MediaType& mt) { return S_OK; }
  // Bytes per output buffer (a multiple of the output's block alignment) and buffer count.
  virtual LONG OutputBufferSize() = 0;
  virtual LONG OutputBufferCount() { return 4; }

  // --- Streaming hooks (upstream thread, stream lock held) ---
  // Fresh start: the filter left the stopped state, or a flush ended.
  virtual void ResetStreaming_Locked() {}
  virtual HRESULT Transform_Locked(IMediaSample* sample) = 0;
  // Before end-of-stream is passed on: deliver what is still buffered.
  virtual HRESULT Drain_Locked() { return S_OK; }
  virtual void OnSegment_Locked(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {}

  // Delivers `size` bytes in as many buffers as needed, splitting the time span [start, stop)
  // across them in proportion. Chunks are cut at multiples of `block_align`. Returns the first
  // status other than S_OK from downstream (S_FALSE: downstream wants no more).
  HRESULT DeliverBytes_Locked(const BYTE* data, size_t size, LONG block_align, REFERENCE_TIME start,
                              REFERENCE_TIME stop);

  HRESULT OnPause(FILTER_STATE from) override;

  const media::MediaType& input_type() const { return input_.media_type(); }
  const media::MediaType& output_type() const { return output_.media_type(); }
  bool input_connected() const { return input_.IsConnected(); }
  bool output_connected() const { return output_.IsConnected(); }
  // Segment announced upstream (valid while streaming).
  REFERENCE_TIME segment_start() const { return input_.segment_start(); }
  REFERENCE_TIME segment_stop() const { return input_.segment_stop(); }
  double segment_rate() const { return input_.segment_rate(); }

  HRESULT QueryInterfaceImpl(REFIID riid, void** ppv) override;

  std::mutex stream_lock_;

 private:
  TransformInputPin input_;
  TransformOutputPin output_;
  bool discontinuity_ = true;  // the next delivery follows a start or a flush
};

}  // namespace orvik::modules
