// The graph manager's IFilterGraph and IGraphBuilder: membership, names, and connection and
// rendering with intelligent connection over the filter table.
#include <algorithm>

#include "enumerators.h"
#include "filter_graph.h"
#include "graph_walk.h"
#include "orvik/platform/media/filter_registry.h"

namespace orvik::media {

using namespace graph_walk;

namespace {

constexpr int kConnectDepth = 3;
constexpr int kRenderDepth = 4;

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

}  // namespace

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

}  // namespace orvik::media
