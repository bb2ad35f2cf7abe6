// The IMediaSeeking every seeker of the engine shares: the source pins that own the position, the
// transforms and renderers that pass it on upstream, and the graph manager that fans it out to its
// renderers.
//
// Time formats: media time (TIME_FORMAT_MEDIA_TIME, 100 ns units) is the only one. GUID_NULL asks
// for the default format, which is media time too: SetTimeFormat(&GUID_NULL) succeeds, and a NULL
// or GUID_NULL format in ConvertTimeFormat means the format in use. IsFormatSupported and
// IsUsingTimeFormat answer S_OK for media time alone.
//
// Threads: called from any thread. These classes keep no state of their own; a pass-through asks
// SeekingTarget for the seeker to forward to on each call and calls it with no lock held.
#pragma once

#include "orvik/platform/com/com_ptr.h"
#include "orvik/platform/media/seeking.h"

namespace orvik::media {

// Whether `format` names media time: TIME_FORMAT_MEDIA_TIME, or GUID_NULL (the default format).
// A NULL pointer is not a format.
bool IsMediaTimeFormat(const GUID* format);

// The half of IMediaSeeking that does not depend on where positions come from: the time formats,
// CheckCapabilities, GetPositions and GetAvailable (in terms of the derived class's
// GetCapabilities, GetCurrentPosition, GetStopPosition and GetDuration) and a preroll of 0.
class MediaTimeSeeking : public IMediaSeeking {
 public:
  STDMETHODIMP CheckCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP IsFormatSupported(const GUID* pFormat) override;
  STDMETHODIMP QueryPreferredFormat(GUID* pFormat) override;
  STDMETHODIMP GetTimeFormat(GUID* pFormat) override;
  STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP SetTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                 const GUID* pSourceFormat) override;
  STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
  STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
  STDMETHODIMP GetPreroll(LONGLONG* pllPreroll) override;

 protected:
  ~MediaTimeSeeking() = default;
};

// Forwards the position, rate and capability calls to the seeker SeekingTarget names (E_NOTIMPL
// when there is none, as for a filter not yet connected); a derived class overrides the calls it
// answers itself.
class SeekingPassThrough : public MediaTimeSeeking {
 public:
  STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
  STDMETHODIMP GetStopPosition(LONGLONG* pStop) override;
  STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
  STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
  STDMETHODIMP SetRate(double dRate) override;
  STDMETHODIMP GetRate(double* pdRate) override;

 protected:
  ~SeekingPassThrough() = default;
  // The seeker upstream (adds a reference), or null.
  virtual ComPtr<IMediaSeeking> SeekingTarget() = 0;
};

}  // namespace orvik::media
