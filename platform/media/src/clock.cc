// The system reference clock.
#include "orvik/platform/media/clock.h"

#include <chrono>

#include "orvik/platform/media/ids.h"
#include "orvik/platform/media/system_filters.h"

namespace orvik::media {

// Converts the steady clock's time to REFERENCE_TIME units of 100 ns and serves it both as a free
// function and through an IReferenceClock object.
REFERENCE_TIME MonotonicTime() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
  // Integer division drops the remainder: 1,234,567 ns becomes 12,345 units.
  return ns.count() / 100;
}

HRESULT SystemClock::QueryInterfaceImpl(REFIID riid, void** ppv) {
  if (riid == IID_IUnknown || riid == IID_IReferenceClock) return ReturnInterface(this, ppv);
  return E_NOINTERFACE;
}

STDMETHODIMP SystemClock::GetTime(REFERENCE_TIME* pTime) {
  if (!pTime) return E_POINTER;
  *pTime = MonotonicTime();
  return S_OK;
}

HRESULT CreateSystemClock(IReferenceClock** out) {
  if (!out) return E_POINTER;
  *out = new SystemClock();
  return S_OK;
}

}  // namespace orvik::media
