// The seeking calls the engine's seekers share.
#include "orvik/platform/media/seeking_pass_through.h"

#include "orvik/platform/media/ids.h"

namespace orvik::media {

bool IsMediaTimeFormat(const GUID* format) {
  return format && (*format == TIME_FORMAT_MEDIA_TIME || *format == GUID_NULL);
}

STDMETHODIMP MediaTimeSeeking::CheckCapabilities(DWORD* pCapabilities) {
  if (!pCapabilities) return E_POINTER;
  DWORD have = 0;
  HRESULT hr = GetCapabilities(&have);
  if (FAILED(hr)) return hr;
  DWORD wanted = *pCapabilities;
  *pCapabilities &= have;
  if (*pCapabilities == wanted) return S_OK;
  return *pCapabilities ? S_FALSE : E_FAIL;
}

STDMETHODIMP MediaTimeSeeking::IsFormatSupported(const GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

STDMETHODIMP MediaTimeSeeking::QueryPreferredFormat(GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  *pFormat = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

STDMETHODIMP MediaTimeSeeking::GetTimeFormat(GUID* pFormat) {
  return QueryPreferredFormat(pFormat);
}

STDMETHODIMP MediaTimeSeeking::IsUsingTimeFormat(const GUID* pFormat) {
  return IsFormatSupported(pFormat);
}

STDMETHODIMP MediaTimeSeeking::SetTimeFormat(const GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  return IsMediaTimeFormat(pFormat) ? S_OK : E_INVALIDARG;
}

STDMETHODIMP MediaTimeSeeking::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                                 const GUID* pSourceFormat) {
  if (!pTarget) return E_POINTER;
  // NULL: the format in use, which is media time.
  auto in_use = [](const GUID* f) { return !f || IsMediaTimeFormat(f); };
  if (!in_use(pTargetFormat) || !in_use(pSourceFormat)) return E_INVALIDARG;
  *pTarget = Source;
  return S_OK;
}

STDMETHODIMP MediaTimeSeeking::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  if (pCurrent) {
    HRESULT hr = GetCurrentPosition(pCurrent);
    if (FAILED(hr)) return hr;
  }
  return pStop ? GetStopPosition(pStop) : S_OK;
}

STDMETHODIMP MediaTimeSeeking::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  if (pEarliest) *pEarliest = 0;
  return pLatest ? GetDuration(pLatest) : S_OK;
}

STDMETHODIMP MediaTimeSeeking::GetPreroll(LONGLONG* pllPreroll) {
  if (!pllPreroll) return E_POINTER;
  *pllPreroll = 0;
  return S_OK;
}

#define ORVIK_PASS_SEEKING_ON(call)               \
  ComPtr<IMediaSeeking> target = SeekingTarget(); \
  if (!target) return E_NOTIMPL;                  \
  return target->call

STDMETHODIMP SeekingPassThrough::GetCapabilities(DWORD* pCapabilities) {
  ORVIK_PASS_SEEKING_ON(GetCapabilities(pCapabilities));
}
STDMETHODIMP SeekingPassThrough::GetDuration(LONGLONG* pDuration) {
  ORVIK_PASS_SEEKING_ON(GetDuration(pDuration));
}
STDMETHODIMP SeekingPassThrough::GetStopPosition(LONGLONG* pStop) {
  ORVIK_PASS_SEEKING_ON(GetStopPosition(pStop));
}
STDMETHODIMP SeekingPassThrough::GetCurrentPosition(LONGLONG* pCurrent) {
  ORVIK_PASS_SEEKING_ON(GetCurrentPosition(pCurrent));
}
STDMETHODIMP SeekingPassThrough::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                              DWORD dwStopFlags) {
  ORVIK_PASS_SEEKING_ON(SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags));
}
STDMETHODIMP SeekingPassThrough::SetRate(double dRate) {
  ORVIK_PASS_SEEKING_ON(SetRate(dRate));
}
STDMETHODIMP SeekingPassThrough::GetRate(double* pdRate) {
  ORVIK_PASS_SEEKING_ON(GetRate(pdRate));
}
#undef ORVIK_PASS_SEEKING_ON

}  // namespace orvik::media
