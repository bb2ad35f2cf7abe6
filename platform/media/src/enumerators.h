// Snapshot enumerators for pins, filters and media types. Each holds its own copy of the list,
// so the enumerated object may change meanwhile; not thread-safe for concurrent use of one
// enumerator.
#pragma once

#include <vector>

#include "orvik/platform/media/com_object.h"
#include "orvik/platform/media/filter_interfaces.h"
#include "orvik/platform/media/ids.h"

namespace orvik::media {

// Walks a private list of counted pointers: Next hands out elements and advances pos_, Skip and
// Reset only move it, and Clone copies both the list and the position. The list holds a reference
// on its elements, and Next adds another for the caller to release.
template <typename Itf, typename Elem, const IID& kIid>
class ComListEnumerator final : public MediaObject, public Itf {
 public:
  explicit ComListEnumerator(std::vector<ComPtr<Elem>> items, size_t pos = 0) : items_(std::move(items)), pos_(pos) {}

  ORVIK_MEDIA_IUNKNOWN
  STDMETHODIMP Next(ULONG count, Elem** out, ULONG* fetched) override {
    if (!out) return E_POINTER;
    // Without fetched the caller could not tell how many pointers a short batch holds, so it is
    // optional only for a count of one.
    if (count != 1 && !fetched) return E_POINTER;
    ULONG n = 0;
    while (n < count && pos_ < items_.size()) {
      out[n] = items_[pos_++].get();
      out[n]->AddRef();
      ++n;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    // With 5 items and pos_ at 3, Skip(2) reaches the end with S_OK; Skip(3) stops there too, with
    // S_FALSE.
    size_t left = items_.size() - pos_;
    if (count > left) {
      pos_ = items_.size();
      return S_FALSE;
    }
    pos_ += count;
    return S_OK;
  }
  STDMETHODIMP Reset() override {
    pos_ = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(Itf** out) override {
    if (!out) return E_POINTER;
    *out = new ComListEnumerator(items_, pos_);
    return S_OK;
  }

 private:
  HRESULT QueryInterfaceImpl(REFIID riid, void** ppv) {
    if (riid == IID_IUnknown || riid == kIid) return ReturnInterface(static_cast<Itf*>(this), ppv);
    return E_NOINTERFACE;
  }
  std::vector<ComPtr<Elem>> items_;
  size_t pos_;
};

using PinEnumerator = ComListEnumerator<IEnumPins, IPin, IID_IEnumPins>;
using FilterEnumerator = ComListEnumerator<IEnumFilters, IBaseFilter, IID_IEnumFilters>;

}  // namespace orvik::media
