// The system reference clock: 100-ns units on the monotonic clock. GetTime is thread-safe and
// never goes back. Advise calls are not offered (E_NOTIMPL): the engine's renderers wait on the
// clock themselves.
#pragma once

#include "orvik/platform/media/com_object.h"
#include "orvik/platform/media/filter_interfaces.h"

namespace orvik::media {

// Monotonic time in 100-ns units; the time base of every clock of the engine.
REFERENCE_TIME MonotonicTime();

class SystemClock final : public MediaObject, public IReferenceClock {
 public:
  SystemClock() = default;
  ORVIK_MEDIA_IUNKNOWN
  STDMETHODIMP GetTime(REFERENCE_TIME* pTime) override;
  STDMETHODIMP AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR*) override { return E_NOTIMPL; }
  STDMETHODIMP AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) override { return E_NOTIMPL; }
  STDMETHODIMP Unadvise(DWORD_PTR) override { return E_NOTIMPL; }

 private:
  HRESULT QueryInterfaceImpl(REFIID riid, void** ppv);
};

}  // namespace orvik::media
