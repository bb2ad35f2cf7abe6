/*
 * Supplies the player with a new audio renderer on request and holds the events it raises until
 * the main loop takes them. Both classes start with one reference, which belongs to their creator,
 * and delete themselves when the last is released, so they must be created with new.
 */
#include "tools/orvik-play/host_objects.h"

#include "orvik/identifiers.h"
#include "orvik/platform/media/filters.h"
#include "orvik/platform/media/ids.h"
#include "orvik/platform/win32/paths.h"

namespace orvik::play {

HRESULT RendererManager::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICsManager)) {
    *ppv = static_cast<ICsManager*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG RendererManager::Release() {
  // fetch_sub returns the count before the subtraction. The result is kept in a local because
  // refs_ is gone after the delete.
  const ULONG left = refs_.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}

HRESULT RendererManager::CreateRendererFilter(REFIID /*riidMedia*/, IQuenCsMedia* /*pDestination*/, REFIID riidFilter,
                                              void** ppFilter) {
  if (!ppFilter) return E_POINTER;
  *ppFilter = nullptr;
  // The renderer takes its output per instance, so one process can write a WAV file for one
  // source and play the next one to a device.
  IBaseFilter* renderer = nullptr;
  HRESULT hr = orvik::media::CreateAudioRendererWithOutput(output_.c_str(), &renderer);
  if (FAILED(hr)) return hr;
  // A successful QueryInterface adds the caller's own reference, so the Release below gives up
  // only the one held here. If the interface is refused, that Release keeps the renderer from
  // leaking.
  hr = renderer->QueryInterface(riidFilter, ppFilter);
  renderer->Release();
  return hr;
}

HRESULT EventQueueCallback::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IOrvikDsPlayerCallback)) {
    *ppv = static_cast<IOrvikDsPlayerCallback*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG EventQueueCallback::Release() {
  const ULONG left = refs_.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}

HRESULT EventQueueCallback::OnPlayerEvent(BSTR Cookie, LONG Event, LONG State, VARIANT /*vData*/) {
  PlayerEventRecord record;
  record.event = Event;
  record.state = State;
  // The cookie stays the player's; only a copy leaves this call.
  if (Cookie) record.cookie = orvik::platform::WideToUtf8(std::wstring(Cookie, SysStringLen(Cookie)));
  // Locked only for the push; the string conversion above runs without holding up Take.
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back(std::move(record));
  return S_OK;
}

bool EventQueueCallback::Take(PlayerEventRecord* record) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (events_.empty()) return false;
  *record = std::move(events_.front());
  events_.pop_front();
  return true;
}

}  // namespace orvik::play
