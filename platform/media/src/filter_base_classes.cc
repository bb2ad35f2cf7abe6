// Filter and pin base classes.
#include "orvik/platform/media/filter_base_classes.h"

#include <cstring>

#include "enumerators.h"
#include "orvik/platform/com/runtime.h"
#include "orvik/platform/media/ids.h"
#include "orvik/platform/media/status.h"

namespace orvik::media {
namespace {

// Implements the shared behaviour of filters and pins: state changes, pin lookup, connection and
// delivery. An output pin's Connect picks a media type and TryConnection offers it to the peer's
// ReceiveConnection, after which each side runs CompleteConnect; on an output pin that settles the
// allocator and keeps the peer's IMemInputPin. Pausing a stopped filter then commits the allocator
// through Active, Deliver pushes samples to the stored input, and Stop decommits through Inactive.
// Connecting and changing state take the filter's recursive lock, while the clock and an input
// pin's allocator have locks of their own.
void CopyName(const std::wstring& name, WCHAR* out, size_t capacity) {
  // Longer names are cut: a capacity of 128 takes at most 127 characters and the terminator.
  // Capacity must be at least 1, since 0 would wrap the subtraction.
  size_t n = std::min(name.size(), capacity - 1);
  std::wmemcpy(out, name.data(), n);
  out[n] = 0;
}

// The string is task memory, which the receiver frees with CoTaskMemFree. A failed allocation
// gives null, which QueryId reports as E_OUTOFMEMORY.
LPWSTR TaskString(const std::wstring& s) {
  auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(WCHAR)));
  if (p) {
    std::wmemcpy(p, s.data(), s.size());
    p[s.size()] = 0;
  }
  return p;
}

// Enumerates a pin's preferred types into task-memory records.
class MediaTypeEnumerator final : public MediaObject, public IEnumMediaTypes {
 public:
  MediaTypeEnumerator(std::vector<MediaType> types, size_t pos) : types_(std::move(types)), pos_(pos) {}
  ORVIK_MEDIA_IUNKNOWN
  STDMETHODIMP Next(ULONG count, AM_MEDIA_TYPE** out, ULONG* fetched) override {
    if (!out) return E_POINTER;
    if (count != 1 && !fetched) return E_POINTER;
    ULONG n = 0;
    while (n < count && pos_ < types_.size()) {
      out[n] = CreateMediaType(types_[pos_].ptr());
      // A failed allocation ends the batch before pos_ moves, so the next call offers the same
      // type again, and the records already made are still counted in fetched.
      if (!out[n]) break;
      ++pos_;
      ++n;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    size_t left = types_.size() - pos_;
    // Clamped so that pos_ cannot pass the end: with 3 types and pos_ at 1, Skip(5) lands on 3 and
    // returns S_FALSE.
    pos_ += std::min<size_t>(count, left);
    return count > left ? S_FALSE : S_OK;
  }
  STDMETHODIMP Reset() override {
    pos_ = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumMediaTypes** out) override {
    if (!out) return E_POINTER;
    *out = new MediaTypeEnumerator(types_, pos_);
    return S_OK;
  }

 private:
  HRESULT QueryInterfaceImpl(REFIID riid, void** ppv) {
    if (riid == IID_IUnknown || riid == IID_IEnumMediaTypes) return ReturnInterface(this, ppv);
    return E_NOINTERFACE;
  }
  std::vector<MediaType> types_;
  size_t pos_;
};

}  // namespace

HRESULT CreateMediaTypeEnumerator(BasePin* pin, IEnumMediaTypes** out) {
  if (!out) return E_POINTER;
  std::vector<MediaType> types;
  // The pin ends its list by answering anything but S_OK; the limit of 64 also ends the loop for a
  // pin that answers every index.
  for (int i = 0; i < 64; ++i) {
    MediaType mt;
    if (pin->GetMediaType(i, &mt) != S_OK) break;
    types.push_back(mt);
  }
  *out = new MediaTypeEnumerator(std::move(types), 0);
  return S_OK;
}

// --- BaseFilter -----------------------------------------------------------------------------

HRESULT BaseFilter::QueryInterfaceImpl(REFIID riid, void** ppv) {
  // These interfaces form one inheritance chain, so the same pointer serves them all.
  if (riid == IID_IUnknown || riid == IID_IBaseFilter || riid == IID_IMediaFilter || riid == IID_IPersist) {
    return ReturnInterface(static_cast<IBaseFilter*>(this), ppv);
  }
  return E_NOINTERFACE;
}

STDMETHODIMP BaseFilter::GetClassID(CLSID* pClassID) {
  if (!pClassID) return E_POINTER;
  *pClassID = clsid_;
  return S_OK;
}

// Deactivates the connected pins first, then marks the state and calls OnStop. A failing pin does
// not cut the loop short, so the others are still deactivated, and the first pin failure is
// returned ahead of OnStop's result.
STDMETHODIMP BaseFilter::Stop() {
  std::lock_guard<std::recursive_mutex> g(filter_lock_);
  if (state_ == State_Stopped) return S_OK;
  HRESULT result = S_OK;
  for (int i = 0; i < PinCount(); ++i) {
    BasePin* pin = GetPin(i);
    if (pin && pin->IsConnected()) {
      HRESULT hr = pin->Inactive();
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
  }
  state_ = State_Stopped;
  HRESULT hr = OnStop();
  return FAILED(result) ? result : hr;
}

STDMETHODIMP BaseFilter::Pause() {
  std::lock_guard<std::recursive_mutex> g(filter_lock_);
  FILTER_STATE from = state_;
  // Pins are activated only when leaving the stopped state; coming from running they already are.
  // OnPause receives the earlier state so that a subclass can tell the two apart.
  if (from == State_Stopped) {
    for (int i = 0; i < PinCount(); ++i) {
      BasePin* pin = GetPin(i);
      if (pin && pin->IsConnected()) {
        HRESULT hr = pin->Active();
        if (FAILED(hr)) return hr;
      }
    }
  }
  state_ = State_Paused;
  return OnPause(from);
}

STDMETHODIMP BaseFilter::Run(REFERENCE_TIME tStart) {
  std::lock_guard<std::recursive_mutex> g(filter_lock_);
  // A stopped filter passes through Pause, so its pins are active and OnPause has run before
  // OnRun. Pause takes filter_lock_ again, which works because the mutex is recursive.
  if (state_ == State_Stopped) {
    HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  start_time_ = tStart;
  state_ = State_Running;
  return OnRun(tStart);
}

STDMETHODIMP BaseFilter::GetState(DWORD, FILTER_STATE* State) {
  if (!State) return E_POINTER;
  *State = state_;
  return S_OK;
}

STDMETHODIMP BaseFilter::SetSyncSource(IReferenceClock* pClock) {
  // The clock has its own lock, so reading it does not wait for a state change that holds
  // filter_lock_.
  std::lock_guard<std::mutex> g(clock_lock_);
  clock_.assign(pClock);
  return S_OK;
}

STDMETHODIMP BaseFilter::GetSyncSource(IReferenceClock** pClock) {
  std::lock_guard<std::mutex> g(clock_lock_);
  return CopyOut(clock_.get(), pClock);
}

// Returns a counted reference, so the caller's clock stays alive even if SetSyncSource replaces it
// right afterwards.
ComPtr<IReferenceClock> BaseFilter::clock() {
  std::lock_guard<std::mutex> g(clock_lock_);
  return clock_;
}

STDMETHODIMP BaseFilter::EnumPins(IEnumPins** ppEnum) {
  if (!ppEnum) return E_POINTER;
  std::vector<ComPtr<IPin>> pins;
  for (int i = 0; i < PinCount(); ++i) {
    if (BasePin* p = GetPin(i)) pins.emplace_back(p);
  }
  *ppEnum = new PinEnumerator(std::move(pins));
  return S_OK;
}

STDMETHODIMP BaseFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
  if (!ppPin) return E_POINTER;
  *ppPin = nullptr;
  if (!Id) return E_POINTER;
  for (int i = 0; i < PinCount(); ++i) {
    BasePin* p = GetPin(i);
    // A pin's id is its name, the same string QueryId hands out. The match is exact and the first
    // pin wins.
    if (p && p->name() == Id) {
      *ppPin = p;
      p->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

STDMETHODIMP BaseFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
  if (!pInfo) return E_POINTER;
  std::lock_guard<std::recursive_mutex> g(filter_lock_);
  CopyName(name_, pInfo->achName, MAX_FILTER_NAME);
  pInfo->pGraph = graph_;
  // The reference belongs to the caller, who must release it; outside a graph pGraph is null.
  if (graph_) graph_->AddRef();
  return S_OK;
}

STDMETHODIMP BaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
  std::lock_guard<std::recursive_mutex> g(filter_lock_);
  graph_ = pGraph;
  name_ = pName ? pName : L"";
  // Cleared first, so that leaving the graph, or joining one without an event sink, leaves
  // NotifyEvent nothing to call.
  sink_ = nullptr;
  if (pGraph) {
    IMediaEventSink* sink = nullptr;
    if (SUCCEEDED(pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink)))) {
      sink_.store(sink);
      sink->Release();  // the graph outlives its membership; see the field
    }
  }
  return S_OK;
}

STDMETHODIMP BaseFilter::QueryVendorInfo(LPWSTR*) {
  return E_NOTIMPL;
}

void BaseFilter::NotifyEvent(LONG code, LONG_PTR p1, LONG_PTR p2) {
  // Read once into a local, so the test and the call use the same pointer. Without a sink the
  // event is dropped.
  IMediaEventSink* sink = sink_.load();
  if (sink) sink->Notify(code, p1, p2);
}

// --- BasePin --------------------------------------------------------------------------------

BasePin::~BasePin() = default;

STDMETHODIMP BasePin::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IUnknown || riid == IID_IPin) return ReturnInterface(static_cast<IPin*>(this), ppv);
  return E_NOINTERFACE;
}

STDMETHODIMP BasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
  if (!pReceivePin) return E_POINTER;
  // Held through the whole negotiation, so this filter's state and connection cannot be changed by
  // another thread between the checks and the result.
  std::lock_guard<std::recursive_mutex> g(filter_->filter_lock());
  if (dir_ != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
  if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
  if (filter_->state() != State_Stopped) return VFW_E_NOT_STOPPED;
  PIN_DIRECTION peer_dir;
  if (FAILED(pReceivePin->QueryDirection(&peer_dir)) || peer_dir != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
  return AgreeMediaType(pReceivePin, pmt);
}

// A fully specified request is tried alone and its result is final. Otherwise this pin's own types
// are tried in order, then those the receiver lists, and a partial request filters both.
HRESULT BasePin::AgreeMediaType(IPin* receive, const AM_MEDIA_TYPE* pmt) {
  if (pmt) {
    MediaType wanted(*pmt);
    if (wanted.IsFullySpecified()) return TryConnection(receive, wanted);
  }
  // A failure from the connection itself (a parser that rejects the stream's content) says more
  // than "no type fits", so it wins over the generic answer.
  HRESULT error = VFW_E_NO_ACCEPTABLE_TYPES;
  auto attempt = [&](const MediaType& mt) {
    if (!mt.MatchesPartial(pmt)) return false;
    HRESULT hr = TryConnection(receive, mt);
    if (SUCCEEDED(hr)) return true;
    // Plain refusals and E_FAIL leave the stored error alone; a more telling code replaces it, the
    // latest one winning.
    if (hr != VFW_E_TYPE_NOT_ACCEPTED && hr != VFW_E_NO_ACCEPTABLE_TYPES && hr != E_FAIL) error = hr;
    return false;
  };
  for (int i = 0; i < 64; ++i) {
    MediaType mt;
    if (GetMediaType(i, &mt) != S_OK) break;
    if (attempt(mt)) return S_OK;
  }
  ComPtr<IEnumMediaTypes> types;
  if (SUCCEEDED(receive->EnumMediaTypes(types.put())) && types) {
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG got = 0;
    while (types->Next(1, &mt, &got) == S_OK && got == 1) {
      // The record is owned by this loop; copying and freeing it at once leaves the early return
      // below nothing to release.
      MediaType copy(*mt);
      DeleteMediaType(mt);
      if (SUCCEEDED(CheckMediaType(copy)) && attempt(copy)) return S_OK;
    }
  }
  return error;
}

HRESULT BasePin::TryConnection(IPin* receive, const MediaType& mt) {
  HRESULT hr = CheckMediaType(mt);
  if (FAILED(hr)) return VFW_E_TYPE_NOT_ACCEPTED;
  // Set before the peer is called, so ConnectedTo and ConnectionMediaType already answer if it
  // asks during ReceiveConnection.
  connected_.assign(receive);
  mt_ = mt;
  hr = receive->ReceiveConnection(this, mt.ptr());
  if (SUCCEEDED(hr)) {
    hr = CompleteConnect(receive);
    if (SUCCEEDED(hr)) return S_OK;
    // The peer has accepted but this side could not finish, so the peer is undone too; otherwise
    // it would stay connected to a pin that has let go.
    receive->Disconnect();
  }
  // Also runs when the peer refused, so an override must cope with CompleteConnect having failed
  // halfway or not having run.
  BreakConnect();
  connected_.reset();
  mt_.Clear();
  return hr;
}

STDMETHODIMP BasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
  if (!pConnector || !pmt) return E_POINTER;
  std::lock_guard<std::recursive_mutex> g(filter_->filter_lock());
  if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
  if (filter_->state() != State_Stopped) return VFW_E_NOT_STOPPED;
  PIN_DIRECTION peer_dir;
  // Only a pin of the opposite direction may connect, and one that fails to report its direction
  // is refused too.
  if (FAILED(pConnector->QueryDirection(&peer_dir)) || peer_dir == dir_) return VFW_E_INVALID_DIRECTION;
  MediaType mt(*pmt);
  if (FAILED(CheckMediaType(mt))) return VFW_E_TYPE_NOT_ACCEPTED;
  connected_.assign(pConnector);
  mt_ = mt;
  // The peer and type are already stored here for CompleteConnect to use, and are cleared again if
  // it fails.
  HRESULT hr = CompleteConnect(pConnector);
  if (FAILED(hr)) {
    BreakConnect();
    connected_.reset();
    mt_.Clear();
  }
  return hr;
}

STDMETHODIMP BasePin::Disconnect() {
  std::lock_guard<std::recursive_mutex> g(filter_->filter_lock());
  if (filter_->state() != State_Stopped) return VFW_E_NOT_STOPPED;
  if (!IsConnected()) return S_FALSE;
  // Called while the peer and type are still set, so an override can use them for its cleanup.
  BreakConnect();
  connected_.reset();
  mt_.Clear();
  return S_OK;
}

STDMETHODIMP BasePin::ConnectedTo(IPin** pPin) {
  if (!pPin) return E_POINTER;
  std::lock_guard<std::recursive_mutex> g(filter_->filter_lock());
  *pPin = connected_.get();
  if (!*pPin) return VFW_E_NOT_CONNECTED;
  (*pPin)->AddRef();
  return S_OK;
}

STDMETHODIMP BasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  std::lock_guard<std::recursive_mutex> g(filter_->filter_lock());
  if (!IsConnected()) {
    // Zeroed so that a caller who frees the type despite the error finds no stale pointers in it.
    std::memset(pmt, 0, sizeof(*pmt));
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaType(pmt, mt_.ptr());
}

STDMETHODIMP BasePin::QueryPinInfo(PIN_INFO* pInfo) {
  if (!pInfo) return E_POINTER;
  pInfo->pFilter = filter_;
  filter_->AddRef();
  pInfo->dir = dir_;
  CopyName(name_, pInfo->achName, MAX_PIN_NAME);
  return S_OK;
}

STDMETHODIMP BasePin::QueryDirection(PIN_DIRECTION* pPinDir) {
  if (!pPinDir) return E_POINTER;
  *pPinDir = dir_;
  return S_OK;
}

STDMETHODIMP BasePin::QueryId(LPWSTR* Id) {
  if (!Id) return E_POINTER;
  *Id = TaskString(name_);
  return *Id ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP BasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  return SUCCEEDED(CheckMediaType(MediaType(*pmt))) ? S_OK : S_FALSE;
}

STDMETHODIMP BasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  return CreateMediaTypeEnumerator(this, ppEnum);
}

STDMETHODIMP BasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  seg_start_ = tStart;
  seg_stop_ = tStop;
  seg_rate_ = dRate;
  return S_OK;
}

// --- BaseInputPin ---------------------------------------------------------------------------

STDMETHODIMP BaseInputPin::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IMemInputPin) return ReturnInterface(static_cast<IMemInputPin*>(this), ppv);
  return BasePin::QueryInterface(riid, ppv);
}

STDMETHODIMP BaseInputPin::BeginFlush() {
  flushing_ = true;
  return S_OK;
}

STDMETHODIMP BaseInputPin::EndFlush() {
  flushing_ = false;
  return S_OK;
}

STDMETHODIMP BaseInputPin::GetAllocator(IMemAllocator** ppAllocator) {
  if (!ppAllocator) return E_POINTER;
  std::lock_guard<std::mutex> g(allocator_lock_);
  // Made on first request and then kept, so later calls return the same allocator until
  // NotifyAllocator replaces it or BreakConnect drops it.
  if (!allocator_) {
    ComPtr<MemAllocator> a = MemAllocator::Create();
    allocator_.assign(static_cast<IMemAllocator*>(a.get()));
  }
  return CopyOut(allocator_.get(), ppAllocator);
}

STDMETHODIMP BaseInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL) {
  if (!pAllocator) return E_POINTER;
  std::lock_guard<std::mutex> g(allocator_lock_);
  allocator_.assign(pAllocator);
  return S_OK;
}

STDMETHODIMP BaseInputPin::ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) {
  if (!pSamples || !nSamplesProcessed) return E_POINTER;
  *nSamplesProcessed = 0;
  HRESULT hr = S_OK;
  // Any result but S_OK ends the batch, S_FALSE included, and its sample is not counted: with
  // S_FALSE on the second of three, the count is 1.
  while (*nSamplesProcessed < nSamples) {
    hr = Receive(pSamples[*nSamplesProcessed]);
    if (hr != S_OK) break;
    ++*nSamplesProcessed;
  }
  return hr;
}

void BaseInputPin::BreakConnect() {
  std::lock_guard<std::mutex> g(allocator_lock_);
  allocator_.reset();
}

// --- BaseOutputPin --------------------------------------------------------------------------

HRESULT BaseOutputPin::CompleteConnect(IPin* peer) {
  ComPtr<IMemInputPin> input;
  HRESULT hr = peer->QueryInterface(IID_IMemInputPin, input.put_void());
  if (FAILED(hr)) return VFW_E_NO_TRANSPORT;
  ComPtr<IMemAllocator> alloc;
  hr = input->GetAllocator(alloc.put());
  // The input pin's allocator is preferred; one of our own serves only when it offers none.
  if (FAILED(hr) || !alloc) {
    ComPtr<MemAllocator> own = MemAllocator::Create();
    alloc.assign(static_cast<IMemAllocator*>(own.get()));
  }
  ALLOCATOR_PROPERTIES req{0, 0, 0, 0};
  // The result is ignored because requirements are optional: req then keeps its zeros, the
  // alignment is raised to 1, and DecideBufferSize sees those values.
  input->GetAllocatorRequirements(&req);
  if (req.cbAlign <= 0) req.cbAlign = 1;
  hr = DecideBufferSize(alloc.get(), &req);
  if (FAILED(hr)) return hr;
  ALLOCATOR_PROPERTIES actual;
  hr = alloc->SetProperties(&req, &actual);
  if (FAILED(hr)) return hr;
  hr = input->NotifyAllocator(alloc.get(), FALSE);
  if (FAILED(hr)) return hr;
  // Stored only after each step has succeeded, so a failed attempt leaves no half-made transport
  // in the members.
  input_ = std::move(input);
  allocator_ = std::move(alloc);
  return S_OK;
}

void BaseOutputPin::BreakConnect() {
  // Decommitted before the reference is dropped, because the peer may hold the same allocator and
  // keep it alive.
  if (allocator_) allocator_->Decommit();
  allocator_.reset();
  input_.reset();
}

HRESULT BaseOutputPin::Active() {
  return allocator_ ? allocator_->Commit() : VFW_E_NO_ALLOCATOR;
}

HRESULT BaseOutputPin::Inactive() {
  // Decommitting also wakes a thread waiting in GetBuffer, which lets streaming wind down.
  return allocator_ ? allocator_->Decommit() : S_OK;
}

HRESULT BaseOutputPin::GetDeliveryBuffer(IMediaSample** sample) {
  if (!allocator_) return VFW_E_NO_ALLOCATOR;
  return allocator_->GetBuffer(sample, nullptr, nullptr, 0);
}

HRESULT BaseOutputPin::Deliver(IMediaSample* sample) {
  if (!input_) return VFW_E_NOT_CONNECTED;
  const HRESULT hr = input_->Receive(sample);
  // Only failures set the flag; S_FALSE, by which a receiver declines more data, is just returned.
  if (FAILED(hr)) delivery_failed_ = true;
  return hr;
}

HRESULT BaseOutputPin::DeliverEndOfStream() {
  // Stream events go through the peer's IPin, whereas samples go through its IMemInputPin.
  IPin* p = peer();
  return p ? p->EndOfStream() : VFW_E_NOT_CONNECTED;
}

HRESULT BaseOutputPin::DeliverBeginFlush() {
  IPin* p = peer();
  return p ? p->BeginFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT BaseOutputPin::DeliverEndFlush() {
  IPin* p = peer();
  return p ? p->EndFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT BaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  // Records the segment on this pin first, so its own values are set even when there is no peer to
  // tell.
  BasePin::NewSegment(start, stop, rate);
  IPin* p = peer();
  return p ? p->NewSegment(start, stop, rate) : VFW_E_NOT_CONNECTED;
}

}  // namespace orvik::media
