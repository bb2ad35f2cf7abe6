// The filter graph manager.
#include "filter_graph.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

#include "enumerators.h"
#include "orvik/platform/audio/pcm_tempo.h"
#include "orvik/platform/media/clock.h"
#include "orvik/platform/media/filter_registry.h"
#include "orvik/platform/media/filters.h"
#include "orvik/platform/window/window.h"

namespace orvik::media {
namespace {

constexpr int kConnectDepth = 3;
constexpr int kRenderDepth = 4;
constexpr LONG kStopWhenReadyWaitMs = 2000;

std::vector<ComPtr<IPin>> Pins(IBaseFilter* f) {
  std::vector<ComPtr<IPin>> pins;
  ComPtr<IEnumPins> e;
  if (FAILED(f->EnumPins(e.put())) || !e) return pins;
  IPin* p = nullptr;
  ULONG got = 0;
  while (e->Next(1, &p, &got) == S_OK && got == 1) {
    ComPtr<IPin> pin;
    pin.attach(p);
    pins.push_back(std::move(pin));
  }
  return pins;
}

PIN_DIRECTION Direction(IPin* p) {
  PIN_DIRECTION d = PINDIR_INPUT;
  p->QueryDirection(&d);
  return d;
}

bool IsConnected(IPin* p) {
  ComPtr<IPin> peer;
  return SUCCEEDED(p->ConnectedTo(peer.put())) && peer;
}

ComPtr<IBaseFilter> OwnerOf(IPin* p) {
  PIN_INFO info{};
  ComPtr<IBaseFilter> f;
  if (SUCCEEDED(p->QueryPinInfo(&info))) f.attach(info.pFilter);
  return f;
}

std::vector<MediaType> PinTypes(IPin* p) {
  std::vector<MediaType> types;
  ComPtr<IEnumMediaTypes> e;
  if (FAILED(p->EnumMediaTypes(e.put())) || !e) return types;
  AM_MEDIA_TYPE* mt = nullptr;
  ULONG got = 0;
  while (types.size() < 64 && e->Next(1, &mt, &got) == S_OK && got == 1) {
    types.emplace_back(*mt);
    DeleteMediaType(mt);
  }
  return types;
}

// A failure that says more than "these pins do not fit": a parser that took the stream's type but
// refused its content (a damaged WAVE header). A catch-all parser answering that it does not know
// the stream (VFW_E_UNSUPPORTED_STREAM) says no more than a type refusal, so an unknown file
// still ends as VFW_E_CANNOT_RENDER.
bool IsSpecific(HRESULT hr) {
  return FAILED(hr) && hr != VFW_E_TYPE_NOT_ACCEPTED && hr != VFW_E_NO_ACCEPTABLE_TYPES && hr != VFW_E_CANNOT_CONNECT &&
         hr != VFW_E_CANNOT_RENDER && hr != E_FAIL && hr != VFW_E_NOT_CONNECTED && hr != VFW_E_UNSUPPORTED_STREAM;
}

// A renderer still waiting for its stream: a filter without output pins that has an input pin
// not yet connected.
bool WaitsForStream(IBaseFilter* f) {
  bool open_input = false;
  for (auto& pin : Pins(f)) {
    if (Direction(pin.get()) == PINDIR_OUTPUT) return false;
    if (!IsConnected(pin.get())) open_input = true;
  }
  return open_input;
}

void DisconnectAll(IBaseFilter* f) {
  for (auto& pin : Pins(f)) {
    ComPtr<IPin> peer;
    if (SUCCEEDED(pin->ConnectedTo(peer.put())) && peer) {
      peer->Disconnect();
      pin->Disconnect();
    }
  }
}

}  // namespace

FilterGraph::FilterGraph() = default;

FilterGraph::~FilterGraph() {
  std::lock_guard g(graph_lock_);
  StopFilters_Locked();
  for (Entry& e : filters_) DisconnectAll(e.filter.get());
  for (Entry& e : filters_) {
    e.filter->SetSyncSource(nullptr);
    e.filter->JoinFilterGraph(nullptr, nullptr);
  }
  filters_.clear();
}

HRESULT FilterGraph::QueryInterfaceImpl(REFIID riid, void** ppv) {
  if (riid == IID_IUnknown || riid == IID_IGraphBuilder || riid == IID_IFilterGraph) {
    return ReturnInterface(static_cast<IGraphBuilder*>(this), ppv);
  }
  if (riid == IID_IMediaControl || riid == IID_IDispatch)
    return ReturnInterface(static_cast<IMediaControl*>(this), ppv);
  if (riid == IID_IMediaEvent || riid == IID_IMediaEventEx)
    return ReturnInterface(static_cast<IMediaEventEx*>(this), ppv);
  if (riid == IID_IMediaSeeking) return ReturnInterface(static_cast<IMediaSeeking*>(this), ppv);
  if (riid == IID_IBasicAudio) return ReturnInterface(static_cast<IBasicAudio*>(this), ppv);
  if (riid == IID_IMediaEventSink) return ReturnInterface(static_cast<IMediaEventSink*>(this), ppv);
  return E_NOINTERFACE;
}

// --- building -------------------------------------------------------------------------------

bool FilterGraph::Contains_Locked(IBaseFilter* f) {
  ORVIK_ASSERT_HELD(graph_lock_);
  return std::any_of(filters_.begin(), filters_.end(), [f](const Entry& e) { return e.filter.get() == f; });
}

std::wstring FilterGraph::UniqueName_Locked(const std::wstring& wanted, bool* renamed) {
  ORVIK_ASSERT_HELD(graph_lock_);
  std::wstring base = wanted.substr(0, MAX_FILTER_NAME - 6);
  auto taken = [this](const std::wstring& n) {
    return std::any_of(filters_.begin(), filters_.end(), [&](const Entry& e) { return e.name == n; });
  };
  *renamed = false;
  if (!taken(base)) return base;
  *renamed = true;
  for (int i = 1; i < 10000; ++i) {
    wchar_t suffix[8];
    swprintf(suffix, 8, L" %04d", i);
    std::wstring n = base + suffix;
    if (!taken(n)) return n;
  }
  return base + L" ????";
}

STDMETHODIMP FilterGraph::AddFilter(IBaseFilter* pFilter, LPCWSTR pName) {
  if (!pFilter) return E_POINTER;
  std::lock_guard g(graph_lock_);
  if (Contains_Locked(pFilter)) return E_INVALIDARG;
  std::wstring wanted;
  if (pName && *pName) {
    wanted = pName;
  } else {
    CLSID clsid = GUID_NULL;
    pFilter->GetClassID(&clsid);
    auto entry = FindFilterEntry(clsid);
    wanted = entry ? entry->name : L"Filter";
  }
  bool renamed = false;
  std::wstring name = UniqueName_Locked(wanted, &renamed);
  HRESULT hr = pFilter->JoinFilterGraph(self(), name.c_str());
  if (FAILED(hr)) return hr;
  filters_.push_back({ComPtr<IBaseFilter>(pFilter), name});
  if (clock_set_) pFilter->SetSyncSource(clock_.get());
  return renamed && pName && *pName ? VFW_S_DUPLICATE_NAME : S_OK;
}

STDMETHODIMP FilterGraph::RemoveFilter(IBaseFilter* pFilter) {
  if (!pFilter) return E_POINTER;
  std::lock_guard g(graph_lock_);
  auto it = std::find_if(filters_.begin(), filters_.end(), [&](const Entry& e) { return e.filter.get() == pFilter; });
  if (it == filters_.end()) return VFW_E_NOT_FOUND;
  if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  ComPtr<IBaseFilter> keep = it->filter;
  filters_.erase(it);
  DisconnectAll(keep.get());
  keep->SetSyncSource(nullptr);
  keep->JoinFilterGraph(nullptr, nullptr);
  return S_OK;
}

STDMETHODIMP FilterGraph::EnumFilters(IEnumFilters** ppEnum) {
  if (!ppEnum) return E_POINTER;
  std::lock_guard g(graph_lock_);
  std::vector<ComPtr<IBaseFilter>> list;
  for (const Entry& e : filters_) list.push_back(e.filter);
  *ppEnum = new FilterEnumerator(std::move(list));
  return S_OK;
}

STDMETHODIMP FilterGraph::FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) {
  if (!ppFilter) return E_POINTER;
  *ppFilter = nullptr;
  if (!pName) return E_POINTER;
  std::lock_guard g(graph_lock_);
  for (const Entry& e : filters_) {
    if (e.name == pName) return CopyOut(e.filter.get(), ppFilter);
  }
  return VFW_E_NOT_FOUND;
}

STDMETHODIMP FilterGraph::ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) {
  if (!ppinOut || !ppinIn) return E_POINTER;
  std::lock_guard g(graph_lock_);
  if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  return ppinOut->Connect(ppinIn, pmt);
}

STDMETHODIMP FilterGraph::Disconnect(IPin* ppin) {
  if (!ppin) return E_POINTER;
  std::lock_guard g(graph_lock_);
  return ppin->Disconnect();
}

STDMETHODIMP FilterGraph::Connect(IPin* ppinOut, IPin* ppinIn) {
  if (!ppinOut || !ppinIn) return E_POINTER;
  std::lock_guard g(graph_lock_);
  if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  if (Direction(ppinOut) != PINDIR_OUTPUT || Direction(ppinIn) != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
  if (IsConnected(ppinOut) || IsConnected(ppinIn)) return VFW_E_ALREADY_CONNECTED;
  ResetBuildErrors_Locked();
  HRESULT hr = ConnectRecursive_Locked(ppinOut, ppinIn, kConnectDepth);
  if (SUCCEEDED(hr)) return S_OK;
  return BuildError_Locked(VFW_E_CANNOT_CONNECT);
}

void FilterGraph::ResetBuildErrors_Locked() {
  ORVIK_ASSERT_HELD(graph_lock_);
  specific_error_ = S_OK;
  renderer_error_ = S_OK;
}

HRESULT FilterGraph::BuildError_Locked(HRESULT generic) {
  ORVIK_ASSERT_HELD(graph_lock_);
  if (IsSpecific(renderer_error_)) return renderer_error_;
  return IsSpecific(specific_error_) ? specific_error_ : generic;
}

HRESULT FilterGraph::ConnectPins_Locked(IPin* out, IPin* in) {
  ORVIK_ASSERT_HELD(graph_lock_);
  const HRESULT hr = out->Connect(in, nullptr);
  if (SUCCEEDED(hr) || !IsSpecific(hr)) return hr;
  if (!IsSpecific(specific_error_)) specific_error_ = hr;
  // A renderer that took the stream's type and still refused (its output did not open) has the
  // answer the caller needs: where its audio was meant to go failed.
  if (!IsSpecific(renderer_error_)) {
    ComPtr<IBaseFilter> owner = OwnerOf(in);
    if (owner && WaitsForStream(owner.get())) renderer_error_ = hr;
  }
  return hr;
}

bool FilterGraph::RendererWaits_Locked() {
  ORVIK_ASSERT_HELD(graph_lock_);
  return std::any_of(filters_.begin(), filters_.end(), [](const Entry& e) { return WaitsForStream(e.filter.get()); });
}

HRESULT FilterGraph::ConnectRecursive_Locked(IPin* out, IPin* in, int depth) {
  ORVIK_ASSERT_HELD(graph_lock_);
  HRESULT hr = ConnectPins_Locked(out, in);
  if (SUCCEEDED(hr)) return S_OK;
  if (depth <= 0) return hr;
  return TryTableFilter_Locked(out, in, depth, /*renderers=*/false);
}

// Tries the table's filters that accept one of `out`'s types: each is added, fed from `out`, and
// then either connected on to `target` (Connect) or rendered (target NULL). A filter that does not
// lead anywhere is taken out again.
HRESULT FilterGraph::TryTableFilter_Locked(IPin* out, IPin* target, int depth, bool renderers) {
  ORVIK_ASSERT_HELD(graph_lock_);
  std::vector<MediaType> types = PinTypes(out);
  ComPtr<IBaseFilter> out_owner = OwnerOf(out);
  CLSID out_clsid = GUID_NULL;
  if (out_owner) out_owner->GetClassID(&out_clsid);
  for (const FilterEntry& entry : RegisteredFilters()) {
    if (entry.renderer != renderers || entry.merit <= MERIT_DO_NOT_USE) continue;
    if (entry.clsid == out_clsid) continue;  // never chain a filter into its own kind
    bool accepted = std::any_of(types.begin(), types.end(),
                                [&](const MediaType& t) { return entry.Accepts(t.get().majortype, t.get().subtype); });
    if (!accepted) continue;
    ComPtr<IBaseFilter> filter;
    if (FAILED(entry.create(filter.put())) || !filter) continue;
    if (FAILED(AddFilter(filter.get(), nullptr))) continue;
    bool done = false;
    for (auto& pin : Pins(filter.get())) {
      if (Direction(pin.get()) != PINDIR_INPUT || IsConnected(pin.get())) continue;
      if (FAILED(ConnectPins_Locked(out, pin.get()))) continue;
      if (renderers) {
        done = true;
      } else if (target) {
        for (auto& next : Pins(filter.get())) {
          if (Direction(next.get()) != PINDIR_OUTPUT || IsConnected(next.get())) continue;
          if (SUCCEEDED(ConnectRecursive_Locked(next.get(), target, depth - 1))) {
            done = true;
            break;
          }
        }
      } else {
        bool any = false;
        RenderOutputs_Locked(filter.get(), depth - 1, &any);
        done = any;
      }
      if (done) break;
      out->Disconnect();
      pin->Disconnect();
    }
    if (done) return S_OK;
    RemoveFilter(filter.get());
  }
  return VFW_E_CANNOT_CONNECT;
}

HRESULT FilterGraph::RenderOutputs_Locked(IBaseFilter* filter, int depth, bool* any) {
  ORVIK_ASSERT_HELD(graph_lock_);
  *any = false;
  bool all = true, has_outputs = false;
  for (auto& pin : Pins(filter)) {
    if (Direction(pin.get()) != PINDIR_OUTPUT || IsConnected(pin.get())) continue;
    has_outputs = true;
    if (SUCCEEDED(RenderRecursive_Locked(pin.get(), depth))) {
      *any = true;
    } else {
      all = false;
    }
  }
  if (!has_outputs) {
    *any = true;  // a renderer: nothing left to render
    return S_OK;
  }
  if (!*any) return VFW_E_CANNOT_RENDER;
  return all ? S_OK : VFW_S_PARTIAL_RENDER;
}

HRESULT FilterGraph::RenderRecursive_Locked(IPin* out, int depth) {
  ORVIK_ASSERT_HELD(graph_lock_);
  if (depth < 0) return VFW_E_CANNOT_RENDER;
  ComPtr<IBaseFilter> own = OwnerOf(out);
  // 1. Filters already in the graph: a direct connection first, then through transforms.
  std::vector<ComPtr<IBaseFilter>> existing;
  for (const Entry& e : filters_) {
    if (e.filter.get() != own.get()) existing.push_back(e.filter);
  }
  for (int pass = 0; pass < 2; ++pass) {
    for (auto& f : existing) {
      if (!Contains_Locked(f.get())) continue;
      for (auto& pin : Pins(f.get())) {
        if (Direction(pin.get()) != PINDIR_INPUT || IsConnected(pin.get())) continue;
        HRESULT hr =
            pass == 0 ? ConnectPins_Locked(out, pin.get()) : ConnectRecursive_Locked(out, pin.get(), kConnectDepth);
        if (FAILED(hr)) continue;
        bool any = false;
        return RenderOutputs_Locked(f.get(), depth - 1, &any);
      }
    }
  }
  // 2. Transforms from the table, 3. renderers from the table (the default audio renderer). While
  // a renderer the caller added waits for a stream, the stream ends there or the build fails with
  // that renderer's error: playing to the default renderer instead would send the audio somewhere
  // the caller did not ask for, and report success.
  if (depth > 0 && SUCCEEDED(TryTableFilter_Locked(out, nullptr, depth, /*renderers=*/false))) return S_OK;
  if (!RendererWaits_Locked() && SUCCEEDED(TryTableFilter_Locked(out, nullptr, depth, /*renderers=*/true))) return S_OK;
  return VFW_E_CANNOT_RENDER;
}

STDMETHODIMP FilterGraph::Render(IPin* ppinOut) {
  if (!ppinOut) return E_POINTER;
  std::lock_guard g(graph_lock_);
  if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  if (Direction(ppinOut) != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
  if (IsConnected(ppinOut)) return VFW_E_ALREADY_CONNECTED;
  ResetBuildErrors_Locked();
  HRESULT hr = RenderRecursive_Locked(ppinOut, kRenderDepth);
  if (SUCCEEDED(hr)) return hr;
  return BuildError_Locked(VFW_E_CANNOT_RENDER);
}

STDMETHODIMP FilterGraph::AddSourceFilter(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName, IBaseFilter** ppFilter) {
  if (!lpcwstrFileName || !ppFilter) return E_POINTER;
  *ppFilter = nullptr;
  // The first registered file source that takes the file (see filter_registry.h).
  ComPtr<IBaseFilter> source;
  HRESULT hr = CreateSourceFilterForFile(lpcwstrFileName, source.put());
  if (FAILED(hr)) return hr;
  hr = AddFilter(source.get(), lpcwstrFilterName ? lpcwstrFilterName : lpcwstrFileName);
  if (FAILED(hr)) return hr;
  *ppFilter = source.detach();
  return S_OK;
}

STDMETHODIMP FilterGraph::RenderFile(LPCWSTR lpcwstrFile, LPCWSTR) {
  if (!lpcwstrFile) return E_POINTER;
  std::lock_guard g(graph_lock_);
  if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  ComPtr<IBaseFilter> source;
  HRESULT hr = AddSourceFilter(lpcwstrFile, lpcwstrFile, source.put());
  if (FAILED(hr)) return hr;
  ResetBuildErrors_Locked();
  bool any = false, all = true, has_outputs = false;
  for (auto& pin : Pins(source.get())) {
    if (Direction(pin.get()) != PINDIR_OUTPUT) continue;
    has_outputs = true;
    if (SUCCEEDED(RenderRecursive_Locked(pin.get(), kRenderDepth))) {
      any = true;
    } else {
      all = false;
    }
  }
  if (!has_outputs || !any) {
    HRESULT err = BuildError_Locked(VFW_E_CANNOT_RENDER);
    RemoveFilter(source.get());
    return err;
  }
  return all ? S_OK : VFW_S_PARTIAL_RENDER;
}

STDMETHODIMP FilterGraph::RenderFile(BSTR strFilename) {
  return RenderFile(static_cast<LPCWSTR>(strFilename), nullptr);
}

// --- clock and state ------------------------------------------------------------------------

STDMETHODIMP FilterGraph::SetDefaultSyncSource() {
  std::lock_guard g(graph_lock_);
  ComPtr<IReferenceClock> chosen;
  for (const Entry& e : filters_) {
    if (SUCCEEDED(e.filter->QueryInterface(IID_IReferenceClock, chosen.put_void())) && chosen) break;
  }
  if (!chosen) CreateSystemClock(chosen.put());
  clock_ = chosen;
  clock_set_ = true;
  for (const Entry& e : filters_) e.filter->SetSyncSource(clock_.get());
  return S_OK;
}

void FilterGraph::ChooseClock_Locked() {
  ORVIK_ASSERT_HELD(graph_lock_);
  if (!clock_set_) SetDefaultSyncSource();
}

REFERENCE_TIME FilterGraph::Now() {
  REFERENCE_TIME t = 0;
  if (!clock_ || FAILED(clock_->GetTime(&t))) t = MonotonicTime();
  return t;
}

std::vector<ComPtr<IBaseFilter>> FilterGraph::UpstreamFirst_Locked() {
  ORVIK_ASSERT_HELD(graph_lock_);
  // Kahn's order over the connections; filters in a cycle (which connection rules prevent) go last.
  std::map<IBaseFilter*, int> index;
  for (size_t i = 0; i < filters_.size(); ++i) index[filters_[i].filter.get()] = static_cast<int>(i);
  std::vector<std::vector<int>> next(filters_.size());
  std::vector<int> incoming(filters_.size(), 0);
  for (size_t i = 0; i < filters_.size(); ++i) {
    for (auto& pin : Pins(filters_[i].filter.get())) {
      if (Direction(pin.get()) != PINDIR_OUTPUT) continue;
      ComPtr<IPin> peer;
      if (FAILED(pin->ConnectedTo(peer.put())) || !peer) continue;
      ComPtr<IBaseFilter> down = OwnerOf(peer.get());
      auto it = index.find(down.get());
      if (it == index.end()) continue;
      next[i].push_back(it->second);
      ++incoming[it->second];
    }
  }
  std::vector<ComPtr<IBaseFilter>> order;
  std::vector<bool> placed(filters_.size(), false);
  std::deque<int> ready;
  for (size_t i = 0; i < filters_.size(); ++i) {
    if (incoming[i] == 0) ready.push_back(static_cast<int>(i));
  }
  while (!ready.empty()) {
    int i = ready.front();
    ready.pop_front();
    placed[i] = true;
    order.push_back(filters_[i].filter);
    for (int n : next[i]) {
      if (--incoming[n] == 0) ready.push_back(n);
    }
  }
  for (size_t i = 0; i < filters_.size(); ++i) {
    if (!placed[i]) order.push_back(filters_[i].filter);
  }
  return order;
}

std::vector<ComPtr<IMediaSeeking>> FilterGraph::Renderers_Locked() {
  ORVIK_ASSERT_HELD(graph_lock_);
  std::vector<ComPtr<IMediaSeeking>> result;
  for (const Entry& e : filters_) {
    bool has_output = false, has_connected_input = false;
    for (auto& pin : Pins(e.filter.get())) {
      if (Direction(pin.get()) == PINDIR_OUTPUT) {
        has_output = true;
      } else if (IsConnected(pin.get())) {
        has_connected_input = true;
      }
    }
    if (has_output || !has_connected_input) continue;
    ComPtr<IMediaSeeking> s;
    if (SUCCEEDED(e.filter->QueryInterface(IID_IMediaSeeking, s.put_void())) && s) result.push_back(s);
  }
  return result;
}

void FilterGraph::ResetCompletion_Locked(int renderers) {
  ORVIK_ASSERT_HELD(graph_lock_);
  std::lock_guard<std::mutex> g(event_lock_);
  completed_.clear();
  complete_sent_ = false;
  completion_code_ = 0;
  if (renderers >= 0) renderer_count_ = static_cast<size_t>(renderers);
}

HRESULT FilterGraph::PauseFilters_Locked() {
  ORVIK_ASSERT_HELD(graph_lock_);
  auto order = UpstreamFirst_Locked();
  HRESULT result = S_OK;
  // Downstream first, so each filter is ready before data reaches it.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    HRESULT hr = (*it)->Pause();
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

HRESULT FilterGraph::RunFilters_Locked(REFERENCE_TIME start) {
  ORVIK_ASSERT_HELD(graph_lock_);
  auto order = UpstreamFirst_Locked();
  HRESULT result = S_OK;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    HRESULT hr = (*it)->Run(start);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

HRESULT FilterGraph::StopFilters_Locked() {
  ORVIK_ASSERT_HELD(graph_lock_);
  auto order = UpstreamFirst_Locked();
  HRESULT result = S_OK;
  // Renderers first: their blocked Receive calls return, so the streaming threads upstream can be
  // joined.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    HRESULT hr = (*it)->Stop();
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

STDMETHODIMP FilterGraph::Pause() {
  std::lock_guard g(graph_lock_);
  if (state_ == State_Paused) return S_OK;
  ChooseClock_Locked();
  if (state_ == State_Stopped) {
    ResetCompletion_Locked(static_cast<int>(Renderers_Locked().size()));
    paused_stream_time_ = 0;
  } else {
    paused_stream_time_ = std::max<REFERENCE_TIME>(0, Now() - run_base_);
  }
  HRESULT hr = PauseFilters_Locked();
  if (FAILED(hr)) {
    StopFilters_Locked();
    state_ = State_Stopped;
    return hr;
  }
  state_ = State_Paused;
  return S_OK;
}

STDMETHODIMP FilterGraph::Run() {
  std::lock_guard g(graph_lock_);
  if (state_ == State_Running) return S_OK;
  if (state_ == State_Stopped) {
    HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  run_base_ = Now() - paused_stream_time_;
  HRESULT hr = RunFilters_Locked(run_base_);
  if (FAILED(hr)) {
    StopFilters_Locked();
    state_ = State_Stopped;
    return hr;
  }
  state_ = State_Running;
  return S_OK;
}

STDMETHODIMP FilterGraph::Stop() {
  std::lock_guard g(graph_lock_);
  if (state_ == State_Stopped) return S_OK;
  // Remember where the stream stood: the next run continues from there.
  LONGLONG position = 0;
  bool have_position = SUCCEEDED(GetCurrentPosition(&position));
  HRESULT hr = StopFilters_Locked();
  state_ = State_Stopped;
  paused_stream_time_ = 0;
  ResetCompletion_Locked(-1);
  if (have_position) SeekRenderers_Locked(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  return hr;
}

STDMETHODIMP FilterGraph::GetState(LONG msTimeout, OAFilterState* pfs) {
  if (!pfs) return E_POINTER;
  std::vector<ComPtr<IBaseFilter>> filters;
  {
    std::lock_guard g(graph_lock_);
    *pfs = state_;
    if (state_ != State_Paused) return S_OK;
    for (const Entry& e : filters_) filters.push_back(e.filter);
  }
  // The filters are waited for without the graph lock: a filter becomes ready only when its
  // streaming thread delivers, and that thread may need a caller of the graph to get on (a seek,
  // a stop). A negative timeout waits for ever, so it must never wait under the lock.
  return WaitForFilters(filters, msTimeout);
}

HRESULT FilterGraph::WaitForFilters(const std::vector<ComPtr<IBaseFilter>>& filters, LONG msTimeout) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(msTimeout < 0 ? 0 : msTimeout);
  for (const ComPtr<IBaseFilter>& f : filters) {
    DWORD wait = INFINITE;
    if (msTimeout >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      wait = static_cast<DWORD>(std::max<long long>(0, left.count()));
    }
    FILTER_STATE fs;
    if (f->GetState(wait, &fs) == VFW_S_STATE_INTERMEDIATE) return VFW_S_STATE_INTERMEDIATE;
  }
  return S_OK;
}

STDMETHODIMP FilterGraph::StopWhenReady() {
  {
    std::lock_guard g(graph_lock_);
    if (state_ == State_Stopped) return S_OK;
    if (state_ == State_Running) {
      HRESULT hr = Pause();
      if (FAILED(hr)) return hr;
    }
  }
  // Wait (bounded) for the pause to complete without the graph lock, then stop: another caller
  // may meanwhile have changed the state, and Stop copes with any state.
  OAFilterState fs;
  GetState(kStopWhenReadyWaitMs, &fs);
  return Stop();
}

// --- events ---------------------------------------------------------------------------------

void FilterGraph::Queue(LONG code, LONG_PTR p1, LONG_PTR p2) {
  OAHWND hwnd;
  LONG msg;
  LONG_PTR instance;
  {
    std::lock_guard<std::mutex> g(event_lock_);
    events_.push_back({code, p1, p2});
    if (code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT) {
      if (completion_code_ == 0) completion_code_ = code;
    }
    hwnd = (notify_flags_ & AM_MEDIAEVENT_NONOTIFY) ? 0 : notify_hwnd_;
    msg = notify_msg_;
    instance = notify_instance_;
  }
  event_cv_.notify_all();
  if (hwnd) PostMessageW(reinterpret_cast<HWND>(hwnd), static_cast<UINT>(msg), 0, instance);
}

STDMETHODIMP FilterGraph::Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
  if (EventCode == EC_COMPLETE) {
    // One EC_COMPLETE for the graph, once every renderer has reached its end.
    {
      std::lock_guard<std::mutex> g(event_lock_);
      if (complete_sent_) return S_OK;
      completed_.insert(EventParam2);
      if (completed_.size() < std::max<size_t>(renderer_count_, 1)) return S_OK;
      complete_sent_ = true;
    }
    Queue(EC_COMPLETE, S_OK, 0);
    return S_OK;
  }
  Queue(EventCode, EventParam1, EventParam2);
  return S_OK;
}

STDMETHODIMP FilterGraph::GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) {
  if (!lEventCode || !lParam1 || !lParam2) return E_POINTER;
  std::unique_lock<std::mutex> g(event_lock_);
  auto have = [this] { return !events_.empty(); };
  if (msTimeout < 0) {
    event_cv_.wait(g, have);
  } else if (!event_cv_.wait_for(g, std::chrono::milliseconds(msTimeout), have)) {
    *lEventCode = 0;
    *lParam1 = *lParam2 = 0;
    return E_ABORT;
  }
  Event e = events_.front();
  events_.pop_front();
  *lEventCode = e.code;
  *lParam1 = e.p1;
  *lParam2 = e.p2;
  return S_OK;
}

STDMETHODIMP FilterGraph::WaitForCompletion(LONG msTimeout, LONG* pEvCode) {
  if (!pEvCode) return E_POINTER;
  *pEvCode = 0;
  {
    std::lock_guard g(graph_lock_);
    if (state_ != State_Running) return VFW_E_WRONG_STATE;
  }
  std::unique_lock<std::mutex> g(event_lock_);
  auto done = [this] { return completion_code_ != 0; };
  if (msTimeout < 0) {
    event_cv_.wait(g, done);
  } else if (!event_cv_.wait_for(g, std::chrono::milliseconds(msTimeout), done)) {
    return E_ABORT;
  }
  *pEvCode = completion_code_;
  return S_OK;
}

STDMETHODIMP FilterGraph::SetNotifyWindow(OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData) {
  std::lock_guard<std::mutex> g(event_lock_);
  notify_hwnd_ = hwnd;
  notify_msg_ = lMsg;
  notify_instance_ = lInstanceData;
  return S_OK;
}

STDMETHODIMP FilterGraph::SetNotifyFlags(LONG lNoNotifyFlags) {
  if (lNoNotifyFlags != 0 && lNoNotifyFlags != AM_MEDIAEVENT_NONOTIFY) return E_INVALIDARG;
  std::lock_guard<std::mutex> g(event_lock_);
  notify_flags_ = lNoNotifyFlags;
  return S_OK;
}

STDMETHODIMP FilterGraph::GetNotifyFlags(LONG* lplNoNotifyFlags) {
  if (!lplNoNotifyFlags) return E_POINTER;
  std::lock_guard<std::mutex> g(event_lock_);
  *lplNoNotifyFlags = notify_flags_;
  return S_OK;
}

// --- seeking --------------------------------------------------------------------------------

#define ORVIK_FIRST_RENDERER(call)         \
  std::lock_guard g(graph_lock_);          \
  auto renderers = Renderers_Locked();     \
  if (renderers.empty()) return E_NOTIMPL; \
  return renderers.front()->call

STDMETHODIMP FilterGraph::GetCapabilities(DWORD* pCapabilities) {
  if (!pCapabilities) return E_POINTER;
  std::lock_guard g(graph_lock_);
  auto renderers = Renderers_Locked();
  if (renderers.empty()) return E_NOTIMPL;
  DWORD caps = ~0u;
  for (auto& r : renderers) {
    DWORD c = 0;
    if (SUCCEEDED(r->GetCapabilities(&c))) caps &= c;
  }
  *pCapabilities = caps;
  return S_OK;
}
STDMETHODIMP FilterGraph::GetDuration(LONGLONG* pDuration) {
  if (!pDuration) return E_POINTER;
  std::lock_guard g(graph_lock_);
  auto renderers = Renderers_Locked();
  if (renderers.empty()) return E_NOTIMPL;
  HRESULT result = E_NOTIMPL;
  LONGLONG longest = 0;
  for (auto& r : renderers) {
    LONGLONG d = 0;
    HRESULT hr = r->GetDuration(&d);
    if (SUCCEEDED(hr)) {
      longest = std::max(longest, d);
      result = S_OK;
    } else if (FAILED(result)) {
      result = hr;
    }
  }
  if (SUCCEEDED(result)) *pDuration = longest;
  return result;
}

STDMETHODIMP FilterGraph::GetStopPosition(LONGLONG* pStop) {
  if (!pStop) return E_POINTER;
  ORVIK_FIRST_RENDERER(GetStopPosition(pStop));
}

STDMETHODIMP FilterGraph::GetCurrentPosition(LONGLONG* pCurrent) {
  if (!pCurrent) return E_POINTER;
  ORVIK_FIRST_RENDERER(GetCurrentPosition(pCurrent));
}

HRESULT FilterGraph::SeekRenderers_Locked(LONGLONG* cur, DWORD cur_flags, LONGLONG* stop, DWORD stop_flags) {
  ORVIK_ASSERT_HELD(graph_lock_);
  auto renderers = Renderers_Locked();
  if (renderers.empty()) return E_NOTIMPL;
  HRESULT result = S_OK;
  for (auto& r : renderers) {
    HRESULT hr = r->SetPositions(cur, cur_flags, stop, stop_flags);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

STDMETHODIMP FilterGraph::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) {
  DWORD cur_mode = dwCurrentFlags & AM_SEEKING_PositioningBitsMask;
  DWORD stop_mode = dwStopFlags & AM_SEEKING_PositioningBitsMask;
  if ((cur_mode && !pCurrent) || (stop_mode && !pStop)) return E_POINTER;
  if (!cur_mode && !stop_mode) return S_OK;
  std::lock_guard g(graph_lock_);
  if (Renderers_Locked().empty()) return E_NOTIMPL;
  FILTER_STATE was = state_;
  LONGLONG cur = cur_mode ? *pCurrent : 0;
  DWORD cur_flags = dwCurrentFlags;
  if (!cur_mode && was != State_Stopped) {
    // A new end for a stream under way restarts it where it stands.
    if (FAILED(GetCurrentPosition(&cur))) cur = 0;
    cur_flags = AM_SEEKING_AbsolutePositioning;
  }
  if (was == State_Running) {
    paused_stream_time_ = std::max<REFERENCE_TIME>(0, Now() - run_base_);
    PauseFilters_Locked();
  }
  HRESULT hr = SeekRenderers_Locked((cur_flags & AM_SEEKING_PositioningBitsMask) ? &cur : nullptr, cur_flags, pStop,
                                    dwStopFlags);
  if (cur_mode && (dwCurrentFlags & AM_SEEKING_ReturnTime)) *pCurrent = cur;
  if (was != State_Stopped) {
    ResetCompletion_Locked(-1);
    paused_stream_time_ = 0;
  }
  if (was == State_Running) {
    run_base_ = Now();
    RunFilters_Locked(run_base_);
  }
  return hr;
}

STDMETHODIMP FilterGraph::SetRate(double dRate) {
  // The pitch-keeping tempo change covers 0.25..4; other rates are refused here, for every graph.
  if (!std::isfinite(dRate) || dRate < audio::kMinTempoRate || dRate > audio::kMaxTempoRate) return E_INVALIDARG;
  std::lock_guard g(graph_lock_);
  auto renderers = Renderers_Locked();
  if (renderers.empty()) return E_NOTIMPL;
  double old_rate = 1.0;
  renderers.front()->GetRate(&old_rate);
  if (old_rate == dRate) return S_OK;
  LONGLONG position = 0;
  bool restart = state_ != State_Stopped && SUCCEEDED(GetCurrentPosition(&position));
  for (auto& r : renderers) {
    HRESULT hr = r->SetRate(dRate);
    if (FAILED(hr)) {
      for (auto& back : renderers) back->SetRate(old_rate);
      return hr;
    }
  }
  // A stream under way continues from where it stands, in a new segment at the new rate.
  if (restart) return SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  return S_OK;
}

STDMETHODIMP FilterGraph::GetRate(double* pdRate) {
  if (!pdRate) return E_POINTER;
  ORVIK_FIRST_RENDERER(GetRate(pdRate));
}

#undef ORVIK_FIRST_RENDERER

// --- IBasicAudio ----------------------------------------------------------------------------

ComPtr<IBasicAudio> FilterGraph::AudioRenderer() {
  std::lock_guard g(graph_lock_);
  ComPtr<IBasicAudio> audio;
  for (const Entry& e : filters_) {
    if (SUCCEEDED(e.filter->QueryInterface(IID_IBasicAudio, audio.put_void())) && audio) return audio;
  }
  return audio;
}

STDMETHODIMP FilterGraph::put_Volume(LONG lVolume) {
  auto a = AudioRenderer();
  return a ? a->put_Volume(lVolume) : E_NOTIMPL;
}
STDMETHODIMP FilterGraph::get_Volume(LONG* plVolume) {
  if (!plVolume) return E_POINTER;
  auto a = AudioRenderer();
  return a ? a->get_Volume(plVolume) : E_NOTIMPL;
}
STDMETHODIMP FilterGraph::put_Balance(LONG lBalance) {
  auto a = AudioRenderer();
  return a ? a->put_Balance(lBalance) : E_NOTIMPL;
}
STDMETHODIMP FilterGraph::get_Balance(LONG* plBalance) {
  if (!plBalance) return E_POINTER;
  auto a = AudioRenderer();
  return a ? a->get_Balance(plBalance) : E_NOTIMPL;
}

// --- creation -------------------------------------------------------------------------------

HRESULT CreateFilterGraph(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  auto* graph = new FilterGraph();
  HRESULT hr = graph->QueryInterface(riid, ppv);
  graph->Release();
  return hr;
}

namespace {

HRESULT CreateFilterGraphClass(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  return CreateFilterGraph(riid, ppv);
}

HRESULT CreateSystemClockClass(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  ComPtr<IReferenceClock> clock;
  CreateSystemClock(clock.put());
  return clock->QueryInterface(riid, ppv);
}

// The graph manager and the system clock join the class table when the library loads.
const bool kRegistered = [] {
  platform::RegisterClassCreator(CLSID_FilterGraph, CreateFilterGraphClass);
  platform::RegisterClassCreator(CLSID_SystemClock, CreateSystemClockClass);
  return true;
}();

}  // namespace

}  // namespace orvik::media
