// The filter table and the file sources.
#include "orvik/platform/media/filter_registry.h"

#include <algorithm>
#include <mutex>

#include "orvik/platform/com/com_ptr.h"
#include "orvik/platform/media/ids.h"
#include "orvik/platform/media/interfaces.h"
#include "orvik/platform/media/status.h"

namespace orvik::media {
namespace {

// Holds the process-wide tables of filters and file sources, and creates filters from them.
// Registering a clsid again replaces its earlier entry, and lookups return copies, so callers keep
// no reference into a table that may change. Filters stay in registration order and are sorted by
// merit when listed, while sources are kept in rank order on insertion. CreateSourceFilterForFile
// asks the sources in that order and loads the path into the first that takes it.
struct Registry {
  std::mutex lock;
  std::vector<FilterEntry> entries;
  std::vector<FileSourceEntry> sources;  // highest rank first, registration order among equals
};

Registry& GetRegistry() {
  static Registry* r = new Registry;  // never destroyed: static destructors may still look it up
  return *r;
}

}  // namespace

// GUID_NULL in either half of a pair matches anything, so {MEDIATYPE_ScriptCommand, GUID_NULL}
// takes every script-command subtype. The optional accepts_also is asked only when no pair
// matches.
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
  // The sort is stable, so filters of equal merit keep their registration order. An entry replaced
  // in place keeps its old turn.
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
  hr = filter->QueryInterface(riid, ppv);
  // Drops the reference from create. The caller is left with the one QueryInterface added, or with
  // none if riid is not supported.
  filter->Release();
  return hr;
}

FilterRegistration::FilterRegistration(const FilterEntry& entry, platform::ClassCreator creator) {
  RegisterFilter(entry);
  platform::RegisterClassCreator(entry.clsid, creator);
}

void RegisterFileSource(const FileSourceEntry& entry) {
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  std::erase_if(r.sources, [&](const FileSourceEntry& e) { return e.clsid == entry.clsid; });
  auto at =
      std::find_if(r.sources.begin(), r.sources.end(), [&](const FileSourceEntry& e) { return e.rank < entry.rank; });
  // Goes in before the first lower rank: with ranks 5, 3, 3 a new 4 lands after the 5, and a new 3
  // lands last.
  r.sources.insert(at, entry);
}

HRESULT CreateSourceFilterForFile(LPCWSTR path, IBaseFilter** out) {
  if (!path || !out) return E_POINTER;
  *out = nullptr;
  std::vector<FileSourceEntry> sources;
  {
    Registry& r = GetRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    sources = r.sources;
  }
  // The tests read the file, so they run without the registry lock.
  auto chosen =
      std::find_if(sources.begin(), sources.end(), [&](const FileSourceEntry& e) { return !e.takes || e.takes(path); });
  // A source without a takes test accepts any path, so getting here means that each one had a test
  // and refused.
  if (chosen == sources.end()) return VFW_E_UNKNOWN_FILE_TYPE;
  ComPtr<IBaseFilter> source;
  HRESULT hr = chosen->create(source.put());
  if (FAILED(hr)) return hr;
  ComPtr<IFileSourceFilter> file;
  hr = source->QueryInterface(IID_IFileSourceFilter, file.put_void());
  if (FAILED(hr)) return hr;
  hr = file->Load(path, nullptr);
  if (FAILED(hr)) return hr;
  *out = source.detach();
  return S_OK;
}

}  // namespace orvik::media
