// Small helpers shared by the graph routes: the extension test, status normalisation, pin lookup
// by identifier and reading a LONG property from a bag.
#pragma once

#include <cwchar>
#include <cwctype>

#include "orvik/host_interfaces.h"
#include "orvik/platform/com/automation.h"
#include "orvik/platform/com/com_ptr.h"
#include "orvik/platform/media/interfaces.h"
#include "orvik/platform/media/status.h"

namespace orvik::graph {

// True when the last four characters of `path` are `ext` (four characters, compared without
// regard to case). A NULL path or one shorter than four characters ends with nothing.
inline bool PathEndsWith(const WCHAR* path, const WCHAR* ext) {
  if (path == nullptr) return false;
  const size_t length = std::wcslen(path);
  if (length < 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    if (std::towlower(static_cast<wint_t>(path[length - 4 + i])) != std::towlower(static_cast<wint_t>(ext[i])))
      return false;
  }
  return true;
}

// The pin `name` of `filter` with a new reference.
inline HRESULT FindPinByName(IBaseFilter* filter, LPCWSTR name, ComPtr<IPin>* pin) {
  if (filter == nullptr) return E_POINTER;
  return filter->FindPin(name, pin->put());
}

// The first pin of `filter` whose direction is `dir`, with a new reference for the caller.
// VFW_E_NOT_FOUND when it has none; *ppPin is then untouched. The routes and the player's
// splicing of a filter before the renderer both find their pins here.
inline HRESULT FindPinByDirection(IBaseFilter* filter, PIN_DIRECTION dir, IPin** ppPin) {
  if (filter == nullptr || ppPin == nullptr) return E_POINTER;
  ComPtr<IEnumPins> pins;
  ORVIK_RETURN_IF_FAILED(filter->EnumPins(pins.put()));
  if (!pins) return E_FAIL;
  for (;;) {
    ComPtr<IPin> pin;
    if (pins->Next(1, pin.put(), nullptr) != S_OK || !pin) break;
    PIN_DIRECTION direction;
    if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == dir) {
      *ppPin = pin.get();
      pin->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

// The 32-bit integer member of property `id`, when GetProperty succeeds (the type tag is not
// looked at). False when the bag is NULL or the read fails.
inline bool ReadLongProperty(IQuenCsMedia* bag, LONG id, LONG* value) {
  if (bag == nullptr) return false;
  VARIANT v;
  VariantInit(&v);
  const HRESULT hr = bag->GetProperty(id, &v);
  if (FAILED(hr)) {
    VariantClear(&v);
    return false;
  }
  *value = v.lVal;
  VariantClear(&v);
  return true;
}

}  // namespace orvik::graph
