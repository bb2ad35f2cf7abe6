/*
 * Replaces the system filter graph with a scripted one, so tests can drive the player without real
 * media. While a FakeGraphFactory lives, creating CLSID_FilterGraph yields a FakeGraph built from
 * the current script, and the factory keeps a reference for the test to inspect. The graph logs
 * the control calls it receives and answers with results from its script; tests feed it events and
 * wait for calls. Each graph guards its state with its own lock and condition variable, while the
 * factory's state is global under a separate lock. The factory must exist before the player
 * creates its graph.
 */
#include "orvik/test/fake_graph.h"

#include <atomic>
#include <chrono>

#include "orvik/platform/com/runtime.h"
#include "orvik/platform/window/window.h"

namespace orvik::test {
namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// A filter with no pins; it answers IBasicAudio only when told to, which is what makes it the
// audio renderer for the player's renderer search.
class FakeFilter final : public IBaseFilter, public IBasicAudio {
 public:
  // The reference count starts at 0, so a new filter must go straight into an owning pointer.
  explicit FakeFilter(bool basic_audio) : basic_audio_(basic_audio) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Both bases derive from IUnknown. Answering IUnknown through IBaseFilter gives the same
    // pointer each time, which COM uses to compare identity.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IBaseFilter) || IsEqualIID(riid, IID_IMediaFilter) ||
        IsEqualIID(riid, IID_IPersist)) {
      *ppv = static_cast<IBaseFilter*>(this);
    } else if (basic_audio_ && IsEqualIID(riid, IID_IBasicAudio)) {
      *ppv = static_cast<IBasicAudio*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs_); }
  STDMETHODIMP_(ULONG) Release() override {
    // The count is kept in a local because the object may be gone when the return value is formed.
    LONG n = --refs_;
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }
  ORVIK_MEDIA_DISPATCH_NOT_SUPPORTED
  STDMETHODIMP GetClassID(CLSID*) override { return E_NOTIMPL; }
  // State changes succeed without effect; the graph, not its filters, records what the player asks
  // for.
  STDMETHODIMP Stop() override { return S_OK; }
  STDMETHODIMP Pause() override { return S_OK; }
  STDMETHODIMP Run(REFERENCE_TIME) override { return S_OK; }
  STDMETHODIMP GetState(DWORD, FILTER_STATE*) override { return E_NOTIMPL; }
  STDMETHODIMP SetSyncSource(IReferenceClock*) override { return S_OK; }
  STDMETHODIMP GetSyncSource(IReferenceClock**) override { return E_NOTIMPL; }
  STDMETHODIMP EnumPins(IEnumPins**) override { return E_NOTIMPL; }
  STDMETHODIMP FindPin(LPCWSTR, IPin** pp) override {
    if (pp) *pp = nullptr;
    return VFW_E_NOT_FOUND;
  }
  STDMETHODIMP QueryFilterInfo(FILTER_INFO*) override { return E_NOTIMPL; }
  STDMETHODIMP JoinFilterGraph(IFilterGraph*, LPCWSTR) override { return S_OK; }
  STDMETHODIMP QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }
  // Volume and balance set here are dropped. The graph's own put_Volume and put_Balance record and
  // store them.
  STDMETHODIMP put_Volume(LONG) override { return S_OK; }
  STDMETHODIMP get_Volume(LONG*) override { return S_OK; }
  STDMETHODIMP put_Balance(LONG) override { return S_OK; }
  STDMETHODIMP get_Balance(LONG*) override { return S_OK; }

 private:
  // Private, so the filter cannot be put on the stack or deleted from outside; its life ends in
  // Release.
  ~FakeFilter() = default;
  bool basic_audio_;
  std::atomic<LONG> refs_{0};
};

// Walks its own list of filters, fixed at construction. Filters added to the graph later do not
// appear, and the held references keep the listed ones alive.
class FakeEnumFilters final : public IEnumFilters {
 public:
  explicit FakeEnumFilters(std::vector<ComPtr<IBaseFilter>> filters) : filters_(std::move(filters)) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IEnumFilters)) return E_NOINTERFACE;
    *ppv = static_cast<IEnumFilters*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs_); }
  STDMETHODIMP_(ULONG) Release() override {
    LONG n = --refs_;
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }
  // Each filter handed out carries a reference that the caller must release. Asking for 3 with 1
  // left returns that one, sets `fetched` to 1 and gives S_FALSE.
  STDMETHODIMP Next(ULONG count, IBaseFilter** out, ULONG* fetched) override {
    ULONG n = 0;
    while (n < count && next_ < filters_.size()) {
      out[n] = filters_[next_++].get();
      out[n]->AddRef();
      ++n;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    // May move past the end; Next then finds nothing, as it compares with the size. From the start
    // of a one-filter list, Skip(1) is S_OK and Skip(2) is S_FALSE.
    next_ += count;
    return next_ <= filters_.size() ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    next_ = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumFilters**) override { return E_NOTIMPL; }

 private:
  ~FakeEnumFilters() = default;
  std::vector<ComPtr<IBaseFilter>> filters_;
  size_t next_ = 0;
  std::atomic<LONG> refs_{0};
};

#pragma GCC diagnostic pop

// Guards the globals below, which the factory's static creator shares with the test thread.
std::mutex g_factory_lock;
FakeGraphScript g_script;
// A failure code here makes Create return it; a success code lets creation go on.
HRESULT g_fail_creation = S_OK;
// These references keep graphs alive after the player lets go, and they count in RefCount.
std::vector<ComPtr<FakeGraph>> g_graphs;
// The creator that was registered before the factory; null if there was none.
platform::ClassCreator g_previous = nullptr;

}  // namespace

// Every graph starts with one renderer. filters_ and filter_names_ run in parallel and must grow
// together. The renderer's IBasicAudio answer is fixed here, so a later SetScript changes only the
// graph's own answer.
FakeGraph::FakeGraph(const FakeGraphScript& script) : script_(script) {
  ComPtr<IBaseFilter> renderer;
  renderer.assign(new FakeFilter(script.has_basic_audio));
  filters_.push_back(renderer);
  filter_names_.push_back(L"Fake Renderer");
}

FakeGraph::~FakeGraph() = default;

// Call with lock_ held: it does not lock, and taking the mutex twice would deadlock. The notify
// wakes WaitForCount, and also GetEvent, which checks its queue again.
void FakeGraph::Record(const char* name, LONGLONG a, LONGLONG b) {
  calls_.push_back({name, a, b});
  cv_.notify_all();
}

STDMETHODIMP FakeGraph::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IGraphBuilder) || IsEqualIID(riid, IID_IFilterGraph)) {
    *ppv = static_cast<IGraphBuilder*>(this);
  } else if (IsEqualIID(riid, IID_IMediaControl)) {
    *ppv = static_cast<IMediaControl*>(this);
  } else if (IsEqualIID(riid, IID_IMediaEventEx) || IsEqualIID(riid, IID_IMediaEvent)) {
    *ppv = static_cast<IMediaEventEx*>(this);
  } else if (IsEqualIID(riid, IID_IMediaSeeking)) {
    *ppv = static_cast<IMediaSeeking*>(this);
  } else if (IsEqualIID(riid, IID_IBasicAudio)) {
    // Read under the lock because SetScript may change it from another thread.
    std::lock_guard<std::mutex> guard(lock_);
    if (!script_.has_basic_audio) return E_NOINTERFACE;
    *ppv = static_cast<IBasicAudio*>(this);
  } else {
    return E_NOINTERFACE;
  }
  static_cast<IUnknown*>(*ppv)->AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) FakeGraph::AddRef() {
  return static_cast<ULONG>(InterlockedIncrement(&refs_));
}

STDMETHODIMP_(ULONG) FakeGraph::Release() {
  LONG n = InterlockedDecrement(&refs_);
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

// Adding 0 is an atomic way to read the counter without changing it.
LONG FakeGraph::RefCount() {
  return InterlockedExchangeAdd(&refs_, 0);
}

// Queues an event and, if `post` is set, tells the notify window as a real graph would. With
// `post` false the event is found only by a call to GetEvent.
void FakeGraph::QueueEvent(LONG code, LONG_PTR p1, LONG_PTR p2, bool post) {
  HWND hwnd;
  LONG msg;
  LONG_PTR data;
  {
    std::lock_guard<std::mutex> guard(lock_);
    events_.push_back({code, p1, p2});
    hwnd = notify_window_;
    msg = notify_message_;
    data = notify_data_;
    cv_.notify_all();
  }
  // Posted after the lock is released, using values copied under it, so a receiver that calls
  // GetEvent at once need not wait for this thread. Without a window the event just stays queued.
  if (post && hwnd != nullptr) PostMessageW(hwnd, static_cast<UINT>(msg), 0, data);
}

// Returns a copy, so a test can walk through it while other threads go on recording.
std::vector<FakeCall> FakeGraph::Calls() {
  std::lock_guard<std::mutex> guard(lock_);
  return calls_;
}

std::vector<FakeCall> FakeGraph::CallsNamed(const std::string& name) {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<FakeCall> out;
  for (const auto& c : calls_)
    if (c.name == name) out.push_back(c);
  return out;
}

// CallsNamed takes the lock, so this must not be called with it held.
int FakeGraph::Count(const std::string& name) {
  return static_cast<int>(CallsNamed(name).size());
}

// Returns true at once if enough calls are already logged, false if the time runs out. Calls count
// from the last ClearCalls, not from the start of the wait.
bool FakeGraph::WaitForCount(const std::string& name, int count, int timeout_ms) {
  std::unique_lock<std::mutex> guard(lock_);
  return cv_.wait_for(guard, std::chrono::milliseconds(timeout_ms), [&] {
    // The predicate runs with lock_ held, so it counts here instead of calling Count, which would
    // lock again.
    int n = 0;
    for (const auto& c : calls_)
      if (c.name == name) ++n;
    return n >= count;
  });
}

// Empties the log only; queued events, position, rate and volume stay.
void FakeGraph::ClearCalls() {
  std::lock_guard<std::mutex> guard(lock_);
  calls_.clear();
}

LONGLONG FakeGraph::CurrentPosition() {
  std::lock_guard<std::mutex> guard(lock_);
  return current_;
}

// Moves the position as playback would, without logging a seek.
void FakeGraph::SetCurrentPosition(LONGLONG units) {
  std::lock_guard<std::mutex> guard(lock_);
  current_ = units;
}

double FakeGraph::Rate() {
  std::lock_guard<std::mutex> guard(lock_);
  return rate_;
}

HWND FakeGraph::NotifyWindow() {
  std::lock_guard<std::mutex> guard(lock_);
  return notify_window_;
}

LONG FakeGraph::NotifyMessage() {
  std::lock_guard<std::mutex> guard(lock_);
  return notify_message_;
}

size_t FakeGraph::PendingEvents() {
  std::lock_guard<std::mutex> guard(lock_);
  return events_.size();
}

// Replaces the whole script, including what is left of the fail_set_positions countdown. It
// affects this graph alone.
void FakeGraph::SetScript(const FakeGraphScript& script) {
  std::lock_guard<std::mutex> guard(lock_);
  script_ = script;
}

STDMETHODIMP FakeGraph::AddFilter(IBaseFilter* pFilter, LPCWSTR pName) {
  if (!pFilter) return E_POINTER;
  std::lock_guard<std::mutex> guard(lock_);
  ComPtr<IBaseFilter> f;
  f.assign(pFilter);
  filters_.push_back(f);
  // A null name is stored as an empty one, which keeps both lists the same length.
  filter_names_.push_back(pName ? pName : L"");
  Record("AddFilter");
  return S_OK;
}

STDMETHODIMP FakeGraph::EnumFilters(IEnumFilters** ppEnum) {
  if (!ppEnum) return E_POINTER;
  std::lock_guard<std::mutex> guard(lock_);
  auto* e = new FakeEnumFilters(filters_);
  // The enumerator starts with no references; this one belongs to the caller.
  e->AddRef();
  *ppEnum = e;
  return S_OK;
}

STDMETHODIMP FakeGraph::FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) {
  if (!ppFilter) return E_POINTER;
  *ppFilter = nullptr;
  std::lock_guard<std::mutex> guard(lock_);
  for (size_t i = 0; i < filters_.size(); ++i) {
    // The first exact match wins, so of two filters with one name only the earlier is found. A
    // null name matches nothing.
    if (pName && filter_names_[i] == pName) {
      *ppFilter = filters_[i].get();
      (*ppFilter)->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

STDMETHODIMP FakeGraph::Run() {
  std::lock_guard<std::mutex> guard(lock_);
  // Logged before the scripted result is returned, so failed attempts count as well. Pause and
  // StopWhenReady do the same.
  Record("Run");
  return script_.run_result;
}

STDMETHODIMP FakeGraph::Pause() {
  std::lock_guard<std::mutex> guard(lock_);
  Record("Pause");
  return script_.pause_result;
}

STDMETHODIMP FakeGraph::Stop() {
  std::lock_guard<std::mutex> guard(lock_);
  Record("Stop");
  return S_OK;
}

STDMETHODIMP FakeGraph::GetState(LONG, OAFilterState* pfs) {
  // Reports 0, the stopped state, whatever Run or Pause did before.
  if (pfs) *pfs = 0;
  return S_OK;
}

STDMETHODIMP FakeGraph::StopWhenReady() {
  std::lock_guard<std::mutex> guard(lock_);
  Record("StopWhenReady");
  return script_.stop_when_ready_result;
}

STDMETHODIMP FakeGraph::GetEvent(LONG* code, LONG_PTR* p1, LONG_PTR* p2, LONG msTimeout) {
  if (!code || !p1 || !p2) return E_POINTER;
  std::unique_lock<std::mutex> guard(lock_);
  // Only a positive timeout waits; otherwise an empty queue gives E_ABORT at once. The predicate
  // is needed because Record signals the same condition variable for unrelated calls.
  if (events_.empty() && msTimeout > 0) {
    cv_.wait_for(guard, std::chrono::milliseconds(msTimeout), [&] { return !events_.empty(); });
  }
  if (events_.empty()) return E_ABORT;
  Event e = events_.front();
  events_.pop_front();
  *code = e.code;
  *p1 = e.p1;
  *p2 = e.p2;
  // Logged only when an event is delivered, so the count of GetEvent leaves out empty polls. The
  // code is kept so a test can match it with FreeEventParams.
  Record("GetEvent", e.code);
  return S_OK;
}

STDMETHODIMP FakeGraph::FreeEventParams(LONG lEvCode, LONG_PTR, LONG_PTR) {
  std::lock_guard<std::mutex> guard(lock_);
  Record("FreeEventParams", lEvCode);
  return S_OK;
}

STDMETHODIMP FakeGraph::SetNotifyWindow(OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData) {
  std::lock_guard<std::mutex> guard(lock_);
  // QueueEvent posts to this window from now on; a null window turns posting off.
  notify_window_ = reinterpret_cast<HWND>(hwnd);
  notify_message_ = lMsg;
  notify_data_ = lInstanceData;
  Record("SetNotifyWindow", static_cast<LONGLONG>(hwnd), lMsg);
  return S_OK;
}

STDMETHODIMP FakeGraph::SetTimeFormat(const GUID* pFormat) {
  std::lock_guard<std::mutex> guard(lock_);
  // Logs 1 for media time and 0 for another format or a null pointer.
  Record("SetTimeFormat", pFormat && IsEqualGUID(*pFormat, TIME_FORMAT_MEDIA_TIME) ? 1 : 0);
  return script_.set_time_format_result;
}

STDMETHODIMP FakeGraph::GetDuration(LONGLONG* pDuration) {
  if (!pDuration) return E_POINTER;
  std::lock_guard<std::mutex> guard(lock_);
  // On a scripted failure the caller's variable is left as it was.
  if (FAILED(script_.duration_result)) return script_.duration_result;
  *pDuration = script_.duration;
  return S_OK;
}

STDMETHODIMP FakeGraph::GetStopPosition(LONGLONG* pStop) {
  if (!pStop) return E_POINTER;
  std::lock_guard<std::mutex> guard(lock_);
  *pStop = stop_ < 0 ? script_.duration : stop_;
  return S_OK;
}

STDMETHODIMP FakeGraph::GetCurrentPosition(LONGLONG* pCurrent) {
  if (!pCurrent) return E_POINTER;
  std::lock_guard<std::mutex> guard(lock_);
  *pCurrent = current_;
  return S_OK;
}

STDMETHODIMP FakeGraph::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) {
  std::lock_guard<std::mutex> guard(lock_);
  // A position counts only if its pointer is given and its flags ask for positioning; otherwise it
  // is logged as -1 and left alone.
  bool set_current = pCurrent && (dwCurrentFlags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_NoPositioning;
  bool set_stop = pStop && (dwStopFlags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_NoPositioning;
  Record("SetPositions", set_current ? *pCurrent : -1, set_stop ? *pStop : -1);
  // A countdown: with 2, the next two calls fail and the third goes through. Failed calls are in
  // the log already.
  if (script_.fail_set_positions > 0) {
    --script_.fail_set_positions;
    return E_FAIL;
  }
  // The limit itself fails too. Returning here leaves both the position and the stop unchanged,
  // even if the stop was valid.
  if (set_current && *pCurrent >= script_.fail_seeks_from) return E_FAIL;
  // A negative target lands on 0, while the log keeps the value that was asked for.
  if (set_current) current_ = *pCurrent < 0 ? 0 : *pCurrent;
  if (set_stop) stop_ = *pStop;
  return S_OK;
}

STDMETHODIMP FakeGraph::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  std::lock_guard<std::mutex> guard(lock_);
  if (pCurrent) *pCurrent = current_;
  if (pStop) *pStop = stop_;
  return S_OK;
}

STDMETHODIMP FakeGraph::SetRate(double dRate) {
  std::lock_guard<std::mutex> guard(lock_);
  // The log holds whole numbers, so the rate is kept in thousandths: 1.5 is logged as 1500. A rate
  // of 0 or less is logged but refused, and the old one stays.
  Record("SetRate", static_cast<LONGLONG>(dRate * 1000));
  if (dRate <= 0) return E_INVALIDARG;
  rate_ = dRate;
  return S_OK;
}

STDMETHODIMP FakeGraph::GetRate(double* pdRate) {
  if (!pdRate) return E_POINTER;
  std::lock_guard<std::mutex> guard(lock_);
  *pdRate = rate_;
  return S_OK;
}

STDMETHODIMP FakeGraph::put_Volume(LONG lVolume) {
  std::lock_guard<std::mutex> guard(lock_);
  Record("put_Volume", lVolume);
  // DirectShow volume runs from -10000 (silence) to 0 (full), in hundredths of a decibel. A
  // refused value is logged but not stored.
  if (lVolume > 0 || lVolume < -10000) return E_INVALIDARG;
  volume_ = lVolume;
  return S_OK;
}

STDMETHODIMP FakeGraph::get_Volume(LONG* plVolume) {
  if (!plVolume) return E_POINTER;
  std::lock_guard<std::mutex> guard(lock_);
  *plVolume = volume_;
  return S_OK;
}

STDMETHODIMP FakeGraph::put_Balance(LONG lBalance) {
  std::lock_guard<std::mutex> guard(lock_);
  Record("put_Balance", lBalance);
  // Both ends, -10000 and 10000, are accepted; 0 is the centre.
  if (lBalance > 10000 || lBalance < -10000) return E_INVALIDARG;
  balance_ = lBalance;
  return S_OK;
}

STDMETHODIMP FakeGraph::get_Balance(LONG* plBalance) {
  if (!plBalance) return E_POINTER;
  std::lock_guard<std::mutex> guard(lock_);
  *plBalance = balance_;
  return S_OK;
}

// Has the form of a class creator, so it can be registered for a class. Its filter does not answer
// IBasicAudio and so cannot pass for the audio renderer.
HRESULT CreatePinlessFilter(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  ComPtr<IBaseFilter> filter;
  filter.assign(new FakeFilter(false));
  return filter->QueryInterface(riid, ppv);
}

// Clears what an earlier test left behind before taking over the class. Keep one factory alive at
// a time: the state is global, and a second constructor would reset the first one's.
FakeGraphFactory::FakeGraphFactory() {
  std::lock_guard<std::mutex> guard(g_factory_lock);
  g_script = FakeGraphScript{};
  g_fail_creation = S_OK;
  g_graphs.clear();
  g_previous = platform::RegisterClassCreator(CLSID_FilterGraph, &FakeGraphFactory::Create);
}

FakeGraphFactory::~FakeGraphFactory() {
  // Declared outside the locked block so the graphs' references are dropped after the lock is
  // released; destroying a graph releases its filters too.
  std::vector<ComPtr<FakeGraph>> graphs;
  {
    std::lock_guard<std::mutex> guard(g_factory_lock);
    if (g_previous) {
      platform::RegisterClassCreator(CLSID_FilterGraph, g_previous);
    } else {
      platform::UnregisterClassCreator(CLSID_FilterGraph);
    }
    graphs.swap(g_graphs);
  }
}

void FakeGraphFactory::SetScript(const FakeGraphScript& script) {
  std::lock_guard<std::mutex> guard(g_factory_lock);
  // Used for graphs created from now on. Existing graphs keep their own copy; change those with
  // FakeGraph::SetScript.
  g_script = script;
}

void FakeGraphFactory::FailCreation(HRESULT hr) {
  std::lock_guard<std::mutex> guard(g_factory_lock);
  // Stays in force for each later creation until it is set again or a new factory resets it.
  g_fail_creation = hr;
}

std::vector<ComPtr<FakeGraph>> FakeGraphFactory::Graphs() {
  std::lock_guard<std::mutex> guard(g_factory_lock);
  return g_graphs;
}

ComPtr<FakeGraph> FakeGraphFactory::Last() {
  std::lock_guard<std::mutex> guard(g_factory_lock);
  // A null pointer when no graph has been created yet.
  return g_graphs.empty() ? ComPtr<FakeGraph>() : g_graphs.back();
}

int FakeGraphFactory::CreatedCount() {
  std::lock_guard<std::mutex> guard(g_factory_lock);
  return static_cast<int>(g_graphs.size());
}

HRESULT FakeGraphFactory::Create(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  std::lock_guard<std::mutex> guard(g_factory_lock);
  if (FAILED(g_fail_creation)) return g_fail_creation;
  ComPtr<FakeGraph> graph;
  graph.assign(new FakeGraph(g_script));
  HRESULT hr = graph->QueryInterface(riid, ppv);
  // Only a graph that answered the requested interface is kept, so CreatedCount leaves out failed
  // creations.
  if (SUCCEEDED(hr)) g_graphs.push_back(graph);
  return hr;
}

}  // namespace orvik::test
