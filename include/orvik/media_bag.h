// orvik::MediaBag: a ready IQuenCsMedia for hosts and tests, header-only.
//
// Thread-safe: any method may be called from any thread. One mutex guards the map; the only
// foreign code that runs under it is the AddRef of an interface value being copied. Values that
// leave the bag (overwritten, cleared, replaced) are released after the mutex is dropped, so a
// value's Release may call back into the bag. The reference count is interlocked.
//
// Ownership: the bag owns one copy of every stored VARIANT. GetProperty and GetAllProperties
// hand out copies that the caller clears; GetAllProperties' two arrays come from CoTaskMemAlloc
// and the caller frees them with CoTaskMemFree after clearing each VARIANT.
#pragma once

#include <climits>
#include <map>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "orvik/host_interfaces.h"
#include "orvik/identifiers.h"
#include "orvik/platform/com/automation.h"
#include "orvik/platform/com/com_ptr.h"
#include "orvik/platform/com/runtime.h"
#include "orvik/platform/com/unknown_object.h"

namespace orvik {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// IUnknown (answering IID_IUnknown and IID_IQuenCsMedia) comes from the platform's UnknownObject.
class MediaBag final : public platform::UnknownObject<MediaBag, IQuenCsMedia, IID_IQuenCsMedia> {
 public:
  // GetProperty's answer for an id the bag does not hold: HRESULT_FROM_WIN32(ERROR_NOT_FOUND).
  static constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(1168u);

  // A new, empty bag; the returned pointer holds its one reference. Null only when out of memory.
  static ComPtr<MediaBag> Create() {
    ComPtr<MediaBag> bag;
    bag.attach(new (std::nothrow) MediaBag());
    return bag;
  }

  MediaBag(const MediaBag&) = delete;
  MediaBag& operator=(const MediaBag&) = delete;

  // --- IQuenCsMedia

  // *pValue is an [out] VARIANT: it is initialised here (not cleared), then receives a copy.
  // Missing id: kNotFound with *pValue VT_EMPTY. NULL pValue: E_POINTER.
  HRESULT STDMETHODCALLTYPE GetProperty(LONG PropertyId, VARIANT* pValue) override {
    if (!pValue) return E_POINTER;
    VariantInit(pValue);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = values_.find(PropertyId);
    if (it == values_.end()) return kNotFound;
    return VariantCopy(pValue, &it->second);
  }

  // Every property in ascending id order. An empty bag gives *pCount 0 and two NULL arrays.
  // On failure all three outputs are 0 / NULL and nothing is left allocated.
  HRESULT STDMETHODCALLTYPE GetAllProperties(LONG* pCount, LONG** ppPropertyIds, VARIANT** ppValues) override {
    if (!pCount || !ppPropertyIds || !ppValues) return E_POINTER;
    *pCount = 0;
    *ppPropertyIds = nullptr;
    *ppValues = nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t count = values_.size();
    if (count == 0) return S_OK;
    if (count > static_cast<size_t>(LONG_MAX)) return E_OUTOFMEMORY;
    auto* ids = static_cast<LONG*>(CoTaskMemAlloc(count * sizeof(LONG)));
    auto* values = static_cast<VARIANT*>(CoTaskMemAlloc(count * sizeof(VARIANT)));
    if (!ids || !values) {
      CoTaskMemFree(ids);
      CoTaskMemFree(values);
      return E_OUTOFMEMORY;
    }
    size_t done = 0;
    for (const auto& [id, value] : values_) {
      ids[done] = id;
      VariantInit(&values[done]);
      const HRESULT hr = VariantCopy(&values[done], &value);
      if (FAILED(hr)) {
        // Only extra references of values the bag still holds are dropped here.
        for (size_t i = 0; i < done; ++i) VariantClear(&values[i]);
        CoTaskMemFree(ids);
        CoTaskMemFree(values);
        return hr;
      }
      ++done;
    }
    *pCount = static_cast<LONG>(count);
    *ppPropertyIds = ids;
    *ppValues = values;
    return S_OK;
  }

  // Stores a copy of Value (a BSTR is duplicated, an interface gets a reference), replacing any
  // earlier value under the id. The caller keeps ownership of Value.
  HRESULT STDMETHODCALLTYPE PutProperty(LONG PropertyId, VARIANT Value) override {
    VARIANT copy;
    VariantInit(&copy);
    const HRESULT hr = VariantCopy(&copy, &Value);
    if (FAILED(hr)) return hr;
    return Store(PropertyId, copy);
  }

  // A new bag holding copies of every property, queried for riid (IID_IQuenCsMedia or
  // IID_IUnknown). Later changes to either bag do not reach the other.
  HRESULT STDMETHODCALLTYPE Clone(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    ComPtr<MediaBag> copy = Create();
    if (!copy) return E_OUTOFMEMORY;
    HRESULT hr = CopyContentsTo(copy->values_);
    if (SUCCEEDED(hr)) hr = copy->QueryInterface(riid, ppv);
    return hr;
  }

  HRESULT STDMETHODCALLTYPE ClearProperties() override {
    Map old;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      old.swap(values_);
    }
    ClearAll(old);
    return S_OK;
  }

  // Replaces the contents with pSource's, read through its GetAllProperties; pSource's arrays must
  // follow this bag's convention (CoTaskMemAlloc). riid is not consulted. NULL pSource:
  // E_INVALIDARG. When pSource fails, or answers an impossible count or NULL arrays with a
  // positive count (E_UNEXPECTED), this bag is left unchanged. A duplicate id keeps its last value.
  // pSource may be this bag.
  HRESULT STDMETHODCALLTYPE CopyFrom(REFIID /*riid*/, IQuenCsMedia* pSource) override {
    if (!pSource) return E_INVALIDARG;
    LONG count = 0;
    LONG* ids = nullptr;
    VARIANT* values = nullptr;
    HRESULT hr = pSource->GetAllProperties(&count, &ids, &values);
    if (FAILED(hr)) return hr;
    if (count < 0 || (count > 0 && (!ids || !values))) {
      // Nothing trustworthy to clear: free only the blocks themselves.
      CoTaskMemFree(ids);
      CoTaskMemFree(values);
      return E_UNEXPECTED;
    }
    Map fresh;
    hr = S_OK;
    try {
      for (LONG i = 0; i < count; ++i) {
        // The array's VARIANTs are ours to own; each is moved into the map bitwise.
        VARIANT& slot = fresh[ids[i]];
        VariantClear(&slot);
        slot = values[i];
        VariantInit(&values[i]);
      }
    } catch (const std::bad_alloc&) {
      hr = E_OUTOFMEMORY;
    }
    for (LONG i = 0; i < count; ++i) VariantClear(&values[i]);
    CoTaskMemFree(ids);
    CoTaskMemFree(values);
    if (FAILED(hr)) {
      ClearAll(fresh);
      return hr;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      values_.swap(fresh);
    }
    ClearAll(fresh);  // the previous contents
    return S_OK;
  }

  // --- Convenience setters for hosts and tests.

  // Stores a VT_I4.
  HRESULT PutLong(LONG PropertyId, LONG value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return Store(PropertyId, v);
  }
  // Stores a VT_BSTR copy of value; a NULL value stores a null BSTR (the empty string).
  HRESULT PutString(LONG PropertyId, const wchar_t* value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(value);
    if (value && !v.bstrVal) return E_OUTOFMEMORY;
    return Store(PropertyId, v);
  }

 private:
  friend UnknownObject;  // deletes the bag on its last Release
  using Map = std::map<LONG, VARIANT>;

  MediaBag() = default;
  ~MediaBag() { ClearAll(values_); }

  static void ClearAll(Map& map) {
    for (auto& entry : map) VariantClear(&entry.second);
    map.clear();
  }

  // Takes ownership of owned; whatever stood under the id is released outside the lock.
  HRESULT Store(LONG id, VARIANT owned) {
    VARIANT old;
    VariantInit(&old);
    try {
      std::lock_guard<std::mutex> lock(mutex_);
      auto [it, inserted] = values_.try_emplace(id, owned);
      if (!inserted) old = std::exchange(it->second, owned);
    } catch (const std::bad_alloc&) {
      VariantClear(&owned);
      return E_OUTOFMEMORY;
    }
    VariantClear(&old);
    return S_OK;
  }

  // Copies every value into target (empty, not yet shared). On failure target keeps what was
  // copied so far; its owner clears it.
  HRESULT CopyContentsTo(Map& target) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [id, value] : values_) {
      VARIANT copy;
      VariantInit(&copy);
      const HRESULT hr = VariantCopy(&copy, &value);
      if (FAILED(hr)) return hr;
      try {
        target.emplace_hint(target.end(), id, copy);
      } catch (const std::bad_alloc&) {
        VariantClear(&copy);
        return E_OUTOFMEMORY;
      }
    }
    return S_OK;
  }

  mutable std::mutex mutex_;
  Map values_;  // guarded by mutex_
};

#pragma GCC diagnostic pop

}  // namespace orvik
