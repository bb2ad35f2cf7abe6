// IOrvikDsPlayer::OpenDsPlayer: checks the source file, keeps clones of both bags and the settings
// read from them, stops what plays, and has graph construction build a stopped graph for the file.
// Runs on the caller's thread without the player's lock; Stop and the graph operations it calls
// lock where they need to.
#include "graph/route_helpers.h"
#include "orvik/platform/win32/errors.h"
#include "orvik/properties.h"
#include "player/player.h"

namespace orvik::player {

namespace {

// Frees the operation's own copy of the path on every exit.
struct ScopedBstr {
  BSTR value = nullptr;
  ~ScopedBstr() { SysFreeString(value); }
};

LONG ReadTime(IQuenCsMedia* bag, LONG id) {
  LONG value = -1;
  return graph::ReadLongProperty(bag, id, &value) ? value : -1;
}

}  // namespace

void OrvikDsPlayer::ApplySettings(const OpenSettings& settings) {
  m_lStartTime = settings.start_time;
  m_lStopTime = settings.stop_time;
  if (settings.has_cookie) SetCookie(settings.cookie);
  m_pSourceMedia = settings.source;
  m_pDestinationMedia = settings.destination;
  m_bNativeOutput = settings.native_output;
}

STDMETHODIMP OrvikDsPlayer::OpenDsPlayer(REFIID, IQuenCsMedia* pSource, REFIID, IQuenCsMedia* pDestination, LONG) {
  if (pSource == nullptr || pDestination == nullptr) return E_INVALIDARG;
  // Opens run one at a time: each builds into the graph it created from start to end. The lock is
  // left while a Stop below joins a worker thread, whose callback may open in turn; what this open
  // took from its bags is then put back before it goes on (ApplySettings).
  PlayerLockOrderedGuard open(&m_openLock, &m_csLock);

  ScopedBstr path;
  {
    VARIANT value;
    VariantInit(&value);
    const HRESULT hr = pSource->GetProperty(PROPID_PATH, &value);
    if (FAILED(hr)) {
      VariantClear(&value);
      return hr;
    }
    if (value.vt == VT_BSTR && value.bstrVal != nullptr) {
      path.value = SysAllocStringLen(value.bstrVal, SysStringLen(value.bstrVal));
      if (path.value == nullptr) {
        VariantClear(&value);
        return E_OUTOFMEMORY;
      }
    }
    VariantClear(&value);
  }

  OpenSettings settings;
  settings.start_time = ReadTime(pSource, PROPID_START_TIME);
  settings.stop_time = ReadTime(pSource, PROPID_STOP_TIME);
  m_lStartTime = settings.start_time;
  m_lStopTime = settings.stop_time;

  // A NULL path has no attributes: it reports as a missing file.
  const DWORD attributes = path.value ? GetFileAttributesW(path.value) : INVALID_FILE_ATTRIBUTES;
  if (path.value == nullptr) SetLastError(ERROR_FILE_NOT_FOUND);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return GetLastError() == ERROR_ACCESS_DENIED ? DSPLAYER_E_ACCESSDENIED : DSPLAYER_E_FILENOTFOUND;
  }

  {
    VARIANT cookie;
    VariantInit(&cookie);
    if (SUCCEEDED(pSource->GetProperty(PROPID_COOKIE, &cookie))) {
      BSTR copy = nullptr;
      if (cookie.vt == VT_BSTR && cookie.bstrVal != nullptr) {
        copy = SysAllocStringLen(cookie.bstrVal, SysStringLen(cookie.bstrVal));
        if (copy == nullptr) {
          VariantClear(&cookie);
          return E_OUTOFMEMORY;
        }
      }
      // The old string is not freed here: a delivery under way, or a graph bound to it, still
      // holds it.
      settings.has_cookie = true;
      settings.cookie = copy ? std::make_shared<const Cookie>(copy) : nullptr;
      SetCookie(settings.cookie);
    }
    VariantClear(&cookie);
  }

  {
    const HRESULT hr = pSource->Clone(IID_IQuenCsMedia, settings.source.put_void());
    if (FAILED(hr)) return hr;
    m_pSourceMedia = settings.source;
  }
  {
    const HRESULT hr = pDestination->Clone(IID_IQuenCsMedia, settings.destination.put_void());
    if (FAILED(hr)) return hr;
    m_pDestinationMedia = settings.destination;
  }

  LONG kind = 0;
  if (!graph::ReadLongProperty(pDestination, PROPID_OUTPUT_KIND, &kind))
    settings.native_output = 1;
  else
    settings.native_output = kind == DSPLAYER_OUTPUT_KIND_NATIVE ? 1 : 0;
  m_bNativeOutput = settings.native_output;

  Stop();
  // Stop may have left the open lock to join the event thread, and an open made from its callback
  // may have written its own settings meanwhile: this open's are put back.
  ApplySettings(settings);

  {
    const HRESULT hr = BuildWaveGraph(path.value, 0);
    if (SUCCEEDED(hr)) return hr;
  }

  ClearVbrHeaderFound();
  ORVIK_RETURN_IF_FAILED(ReleaseGraph());
  ORVIK_RETURN_IF_FAILED(CreateGraph());

  if (graph::PathEndsWith(path.value, L".m3u")) {
    ORVIK_RETURN_IF_FAILED(BuildPlaylistGraph(path.value));
  } else {
    const HRESULT hr = BuildGraphByFileType(path.value);
    if (hr == DSPLAYER_E_UNPLAYABLE) return hr;
    if (FAILED(hr)) {
      const HRESULT retried = RetryOnOtherDrives(path.value);
      // With no other drive to try, the routing's failure (a renderer whose output did not open,
      // a file no filter reads) is the answer.
      if (retried == S_FALSE) return hr;
      ORVIK_RETURN_IF_FAILED(retried);
    }
  }

  m_lState = DSPS_STOPPED;
  return S_OK;
}

}  // namespace orvik::player
