// Filter and pin base classes: state, graph membership, pin enumeration, media-type negotiation,
// allocator agreement and the delivery helpers every filter of the engine uses.
//
// Threads: the state and connection methods are called by the graph manager's thread (any host
// thread, one at a time per graph); Receive, EndOfStream and NewSegment arrive on the upstream
// streaming thread; BeginFlush/EndFlush on the thread that seeks or stops. The filter lock
// (`filter_lock_`, recursive) guards state and connections; it is never held while calling into
// another filter's streaming methods.
//
// Pins delegate their reference count to their filter, so a pin lives as long as its filter.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "orvik/platform/media/allocator.h"
#include "orvik/platform/media/com_object.h"
#include "orvik/platform/media/filter_interfaces.h"
#include "orvik/platform/media/samples.h"
#include "orvik/platform/media/seeking.h"
#include "orvik/platform/media/status.h"

namespace orvik::media {

class BasePin;

class BaseFilter : public MediaObject, public IBaseFilter {
 public:
  explicit BaseFilter(REFCLSID clsid) : clsid_(clsid) {}

  ORVIK_MEDIA_IUNKNOWN

  // IPersist / IMediaFilter
  STDMETHODIMP GetClassID(CLSID* pClassID) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  STDMETHODIMP GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override;
  STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
  STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override;
  // IBaseFilter
  STDMETHODIMP EnumPins(IEnumPins** ppEnum) override;
  STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;
  STDMETHODIMP QueryFilterInfo(FILTER_INFO* pInfo) override;
  STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
  STDMETHODIMP QueryVendorInfo(LPWSTR* pVendorInfo) override;

  virtual int PinCount() = 0;
  virtual BasePin* GetPin(int index) = 0;

  // Hands an event to the graph manager (nothing when the filter is not in a graph).
  void NotifyEvent(LONG code, LONG_PTR p1, LONG_PTR p2);
  FILTER_STATE state() const { return state_.load(); }
  std::recursive_mutex& filter_lock() { return filter_lock_; }
  IFilterGraph* graph() const { return graph_; }
  // The clock; may be null. Adds a reference.
  ComPtr<IReferenceClock> clock();

 protected:
  ~BaseFilter() override = default;
  virtual HRESULT QueryInterfaceImpl(REFIID riid, void** ppv);

  // State hooks, called under the filter lock after the pins were told (Active/Inactive).
  virtual HRESULT OnStop() { return S_OK; }
  virtual HRESULT OnPause(FILTER_STATE from) { return S_OK; }
  virtual HRESULT OnRun(REFERENCE_TIME start) { return S_OK; }

  std::recursive_mutex filter_lock_;
  std::atomic<FILTER_STATE> state_{State_Stopped};
  REFERENCE_TIME start_time_ = 0;

 private:
  CLSID clsid_;
  std::wstring name_;
  IFilterGraph* graph_ = nullptr;  // not a reference: the graph owns its filters
  // The graph's sink, not a reference, for the same reason; atomic so that streaming threads can
  // notify without the filter lock, which Stop holds while it joins them.
  std::atomic<IMediaEventSink*> sink_{nullptr};
  std::mutex clock_lock_;
  ComPtr<IReferenceClock> clock_;
};

class BasePin : public IPin {
 public:
  BasePin(BaseFilter* filter, std::wstring name, PIN_DIRECTION dir)
      : filter_(filter), name_(std::move(name)), dir_(dir) {}
  virtual ~BasePin();

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return filter_->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return filter_->Release(); }

  STDMETHODIMP Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP Disconnect() override;
  STDMETHODIMP ConnectedTo(IPin** pPin) override;
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP QueryPinInfo(PIN_INFO* pInfo) override;
  STDMETHODIMP QueryDirection(PIN_DIRECTION* pPinDir) override;
  STDMETHODIMP QueryId(LPWSTR* Id) override;
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
  STDMETHODIMP QueryInternalConnections(IPin** apPin, ULONG* nPin) override { return E_NOTIMPL; }
  STDMETHODIMP EndOfStream() override { return E_UNEXPECTED; }
  STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
  STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  // Media types: S_OK when this pin can take `mt`, a failure (VFW_E_TYPE_NOT_ACCEPTED) otherwise.
  virtual HRESULT CheckMediaType(const MediaType& mt) = 0;
  // The pin's preferred types, index 0 first; VFW_S_NO_MORE_ITEMS past the end.
  virtual HRESULT GetMediaType(int index, MediaType* mt) { return VFW_S_NO_MORE_ITEMS; }
  // Called once a type is agreed, on both sides; a failure undoes the connection.
  virtual HRESULT CompleteConnect(IPin* peer) { return S_OK; }
  virtual void BreakConnect() {}
  // The graph paused or stopped the filter.
  virtual HRESULT Active() { return S_OK; }
  virtual HRESULT Inactive() { return S_OK; }

  bool IsConnected() const { return connected_.get() != nullptr; }
  IPin* peer() const { return connected_.get(); }
  const MediaType& media_type() const { return mt_; }
  const std::wstring& name() const { return name_; }
  PIN_DIRECTION direction() const { return dir_; }
  BaseFilter* filter() const { return filter_; }

  // The segment last announced through NewSegment.
  REFERENCE_TIME segment_start() const { return seg_start_; }
  REFERENCE_TIME segment_stop() const { return seg_stop_; }
  double segment_rate() const { return seg_rate_; }

 protected:
  HRESULT AgreeMediaType(IPin* receive, const AM_MEDIA_TYPE* pmt);
  HRESULT TryConnection(IPin* receive, const MediaType& mt);

  BaseFilter* filter_;  // not a reference: the filter owns the pin
  std::wstring name_;
  PIN_DIRECTION dir_;
  ComPtr<IPin> connected_;
  MediaType mt_;
  REFERENCE_TIME seg_start_ = 0, seg_stop_ = 0;
  double seg_rate_ = 1.0;
};

// An input pin that takes samples through IMemInputPin. Receive is the derived class's work; the
// base keeps the flushing flag and offers an allocator of its own.
class BaseInputPin : public BasePin, public IMemInputPin {
 public:
  BaseInputPin(BaseFilter* filter, std::wstring name) : BasePin(filter, std::move(name), PINDIR_INPUT) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return filter_->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return filter_->Release(); }

  STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return VFW_E_INVALID_DIRECTION; }
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP EndOfStream() override { return S_OK; }

  STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
  STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override { return E_NOTIMPL; }
  STDMETHODIMP Receive(IMediaSample* pSample) override { return E_NOTIMPL; }
  STDMETHODIMP ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) override;
  STDMETHODIMP ReceiveCanBlock() override { return S_OK; }

  bool flushing() const { return flushing_.load(); }
  void BreakConnect() override;

 protected:
  std::atomic<bool> flushing_{false};
  std::mutex allocator_lock_;
  ComPtr<IMemAllocator> allocator_;
};

// An output pin that delivers to a downstream IMemInputPin through an allocator agreed at
// connection time.
class BaseOutputPin : public BasePin {
 public:
  BaseOutputPin(BaseFilter* filter, std::wstring name) : BasePin(filter, std::move(name), PINDIR_OUTPUT) {}

  STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return VFW_E_INVALID_DIRECTION; }

  HRESULT CompleteConnect(IPin* peer) override;
  void BreakConnect() override;
  HRESULT Active() override;
  HRESULT Inactive() override;

  // Buffer count and size wanted from the allocator.
  virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;

  HRESULT GetDeliveryBuffer(IMediaSample** sample);
  HRESULT Deliver(IMediaSample* sample);
  // Whether a Deliver since the last ClearDeliveryFailure was refused downstream. A filter that
  // passes such a failure upstream leaves the error report to the filter that failed, so one
  // fault gives one EC_ERRORABORT. Streaming thread only.
  bool DeliveryFailed() const { return delivery_failed_; }
  void ClearDeliveryFailure() { delivery_failed_ = false; }
  HRESULT DeliverEndOfStream();
  HRESULT DeliverBeginFlush();
  HRESULT DeliverEndFlush();
  HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

 protected:
  bool delivery_failed_ = false;
  ComPtr<IMemInputPin> input_;
  ComPtr<IMemAllocator> allocator_;
};

// Reads a whole AM_MEDIA_TYPE list for enumerators.
HRESULT CreateMediaTypeEnumerator(BasePin* pin, IEnumMediaTypes** out);

}  // namespace orvik::media
