// The filter table.
#include "orvik/platform/media/filter_registry.h"

#include <algorithm>
#include <mutex>

#include "orvik/platform/media/ids.h"
#include "orvik/platform/media/status.h"

namespace orvik::media {
namespace {

// Keeps one process-wide list of filter descriptions keyed by CLSID, guarded by a single mutex.
// Registering replaces or appends an entry, and lookups return copies, so callers hold no
// reference into the vector while another thread changes it. FilterRegistration puts an entry in
// this list and its class creator in the COM runtime under the same CLSID.
struct Registry {
  std::mutex lock;
  std::vector<FilterEntry> entries;
};

Registry& GetRegistry() {
  static Registry* r = new Registry;  // never destroyed: static destructors may still look it up
  return *r;
}

}  // namespace

// GUID_NULL in a pair is a wildcard: {MEDIATYPE_Audio, GUID_NULL} takes every audio subtype. The
// optional callback is asked only when no pair matches.
bool FilterEntry::Accepts(REFGUID major, REFGUID sub) const {
  for (const MediaTypePair& t : inputs) {
    if (t.major != GUID_NULL && t.major != major) continue;
    if (t.sub != GUID_NULL && t.sub != sub) continue;
    return true;
  }
  return accepts_also && accepts_also(major, sub);
}

void RegisterFilter(const FilterEntry& entry) {
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  auto it =
      std::find_if(r.entries.begin(), r.entries.end(), [&](const FilterEntry& e) { return e.clsid == entry.clsid; });
  if (it != r.entries.end()) {
    *it = entry;
  } else {
    r.entries.push_back(entry);
  }
}

std::vector<FilterEntry> RegisteredFilters() {
  Registry& r = GetRegistry();
  std::vector<FilterEntry> copy;
  {
    std::lock_guard<std::mutex> g(r.lock);
    copy = r.entries;
  }
  // Sorted on the copy, after the lock is released. Stability keeps filters of equal merit in
  // table order.
  std::stable_sort(copy.begin(), copy.end(),
                   [](const FilterEntry& a, const FilterEntry& b) { return a.merit > b.merit; });
  return copy;
}

std::optional<FilterEntry> FindFilterEntry(REFCLSID clsid) {
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  for (const FilterEntry& e : r.entries) {
    if (e.clsid == clsid) return e;
  }
  return std::nullopt;
}

HRESULT CreateFilterInstance(FilterCreateFn create, IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  IBaseFilter* filter = nullptr;
  HRESULT hr = create(&filter);
  if (FAILED(hr)) return hr;
  // QueryInterface takes its own reference, so the creation reference is dropped whether it
  // succeeds or fails.
  hr = filter->QueryInterface(riid, ppv);
  filter->Release();
  return hr;
}

FilterRegistration::FilterRegistration(const FilterEntry& entry, platform::ClassCreator creator) {
  RegisterFilter(entry);
  platform::RegisterClassCreator(entry.clsid, creator);
}

}  // namespace orvik::media
