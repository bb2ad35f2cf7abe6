// IDsPlayerControl: play, stop, pause, rate, position, duration and the two scan modes.
// Positions cross the interface in milliseconds; the graph counts 100-ns units.
#include "player/player.h"

namespace orvik::player {
namespace {

constexpr LONGLONG kUnitsPerMs = 10000;

// DirectShow success codes other than S_OK are reported as S_OK.
HRESULT Normalised(HRESULT hr) {
  return FAILED(hr) ? hr : S_OK;
}

}  // namespace

STDMETHODIMP OrvikDsPlayer::ControlReserved1(LONG) {
  return S_OK;
}
STDMETHODIMP OrvikDsPlayer::ControlReserved2(LONG) {
  return S_OK;
}
STDMETHODIMP OrvikDsPlayer::ControlReserved3(LONG) {
  return S_OK;
}
STDMETHODIMP OrvikDsPlayer::ControlReserved4(LONG) {
  return S_OK;
}

HRESULT OrvikDsPlayer::LeaveScan() {
  PlayerLockGuard guard(&m_csLock);
  if (!m_pGraph) return E_UNEXPECTED;
  LONG state = m_lState.load();
  if (state != DSPS_FASTFORWARD && state != DSPS_REWIND) return S_OK;
  // Both timers go whatever the mode: a scan started in window mode may still tick after a Play
  // has switched the player to thread mode.
  if (m_hWnd != nullptr) {
    KillTimer(m_hWnd, kScanForwardTimer);
    KillTimer(m_hWnd, kScanBackwardTimer);
  }
  (void)SetRate(1.0);
  m_lState = DSPS_PLAYING;
  if (m_hScanThread != kNoThread) {
    HANDLE handle = m_hScanThread;
    std::shared_ptr<WorkerControl> control = std::move(m_scanThreadControl);
    m_hScanThread = kNoThread;
    // The scan thread ends at its next tick, since the state changed; the wait leaves the lock.
    JoinWorker(handle, control);
  }
  return S_OK;
}

bool OrvikDsPlayer::EventThreadRunning_Locked() {
  ORVIK_ASSERT_HELD(m_csLock);
  if (m_hEventThread == kNoThread) return false;
  if (WaitForSingleObject(m_hEventThread, 0) != WAIT_OBJECT_0) return true;
  // It ended by itself (after a completion): its handle is closed before a new thread starts.
  CloseHandle(m_hEventThread);
  m_hEventThread = kNoThread;
  m_eventThreadControl.reset();
  return false;
}

STDMETHODIMP OrvikDsPlayer::Play() {
  PlayerLockGuard guard(&m_csLock);
  if (!m_pGraph || !m_pMediaSeeking || !m_pMediaControl) return E_UNEXPECTED;
  {
    ComPtr<IBaseFilter> renderer;
    if (FAILED(FindAudioRenderer(IID_IBaseFilter, renderer.put_void()))) m_bThreadMode = 1;
  }
  (void)LeaveScan();
  // LeaveScan may have left the lock to join the scan thread; an open may have replaced or
  // released the graph since.
  if (!m_pGraph || !m_pMediaSeeking || !m_pMediaControl) return E_UNEXPECTED;
  if (m_lStartTime != -1) {
    LONGLONG start = static_cast<LONGLONG>(m_lStartTime) * kUnitsPerMs;
    (void)m_pMediaSeeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  }
  if (m_lStopTime != -1) {
    LONGLONG stop = static_cast<LONGLONG>(m_lStopTime) * kUnitsPerMs;
    (void)m_pMediaSeeking->SetPositions(nullptr, AM_SEEKING_NoPositioning, &stop, AM_SEEKING_AbsolutePositioning);
  }
  HRESULT hr = m_pMediaControl->Run();
  if (FAILED(hr)) return hr;
  m_lState = DSPS_PLAYING;
  if (m_bThreadMode.load() != 0) {
    ReapRetiredWorkers_Locked();
    // One event thread at a time: one that still runs (play, pause, play) keeps serving.
    if (!EventThreadRunning_Locked()) (void)StartEventThread();
  }
  return S_OK;
}

STDMETHODIMP OrvikDsPlayer::Stop() {
  PlayerLockGuard guard(&m_csLock);
  if (m_lState.load() == DSPS_STOPPED) return S_OK;
  (void)LeaveScan();
  m_lState = DSPS_STOPPED;
  if (m_bThreadMode.load() != 0 && m_hEventThread != kNoThread) {
    HANDLE handle = m_hEventThread;
    std::shared_ptr<WorkerControl> control = std::move(m_eventThreadControl);
    m_hEventThread = kNoThread;
    // The event thread ends once it sees DSPS_STOPPED (or its stop request); the wait leaves the
    // lock, because the thread's completion handling and the host's callback may need it.
    JoinWorker(handle, control);
  }
  ReapRetiredWorkers_Locked();
  if (!m_pGraph || !m_pMediaControl) return E_UNEXPECTED;
  HRESULT hr = m_pMediaControl->Pause();
  if (FAILED(hr)) return hr;
  hr = m_pMediaControl->StopWhenReady();
  if (FAILED(hr)) return hr;
  return S_OK;
}

STDMETHODIMP OrvikDsPlayer::Pause(LONG bPause) {
  PlayerLockGuard guard(&m_csLock);
  if (!m_pGraph || !m_pMediaControl) return E_UNEXPECTED;
  if (bPause != 0) {
    (void)LeaveScan();
    if (!m_pMediaControl) return E_UNEXPECTED;
    HRESULT hr = m_pMediaControl->Pause();
    if (FAILED(hr)) return hr;
    LONG state = m_lState.load();
    if (m_lResumeState != DSPS_PAUSED && m_lResumeState != DSPS_PLAYING) m_lResumeState = state;
    m_lState = DSPS_PAUSED;
    return S_OK;
  }
  HRESULT hr = Play();
  if (FAILED(hr)) return hr;
  // The leave-scan step has already turned a scan into DSPS_PLAYING before the pause was
  // recorded, so a pause taken during a scan resumes as plain playback.
  LONG resume = m_lResumeState;
  m_lResumeState = DSPS_STOPPED;
  if (resume == DSPS_FASTFORWARD) (void)FastForward();
  if (resume == DSPS_REWIND) (void)Rewind();
  return S_OK;
}

// The methods below take no lock: they work on a snapshot of the graph's interfaces, which stay
// valid while an open on another thread releases or replaces the graph.

STDMETHODIMP OrvikDsPlayer::SetRate(double dRate) {
  if (m_bRateFixed.load() != 0) return S_OK;
  const GraphSnapshot g = Graph();
  if (!g.graph || !g.seeking) return E_UNEXPECTED;
  return Normalised(g.seeking->SetRate(dRate));
}

STDMETHODIMP OrvikDsPlayer::GetRate(double* pdRate) {
  if (pdRate == nullptr) return E_POINTER;
  const GraphSnapshot g = Graph();
  if (!g.graph || !g.seeking) return E_UNEXPECTED;
  return Normalised(g.seeking->GetRate(pdRate));
}

STDMETHODIMP OrvikDsPlayer::FastForward() {
  PlayerLockGuard guard(&m_csLock);
  if (!m_pGraph) return E_UNEXPECTED;
  if (m_lState.load() == DSPS_FASTFORWARD) return S_OK;
  (void)LeaveScan();
  LONGLONG position = 0;
  HRESULT hr = GetPosition(&position);
  if (FAILED(hr)) return hr;
  m_llScanPosition = position;
  m_lState = DSPS_FASTFORWARD;
  if (m_bThreadMode.load() != 0) {
    (void)StartScanThread();
  } else if (m_hWnd != nullptr) {
    SetTimer(m_hWnd, kScanForwardTimer, static_cast<UINT>(m_lScanInterval.load()), nullptr);
  }
  return S_OK;
}

STDMETHODIMP OrvikDsPlayer::Rewind() {
  PlayerLockGuard guard(&m_csLock);
  if (!m_pGraph) return E_UNEXPECTED;
  if (m_lState.load() == DSPS_REWIND) return S_OK;
  (void)LeaveScan();
  LONGLONG position = 0;
  HRESULT hr = GetPosition(&position);
  if (FAILED(hr)) return hr;
  m_llScanPosition = position;
  m_lState = DSPS_REWIND;
  if (m_bThreadMode.load() != 0) {
    (void)StartScanThread();
  } else if (m_hWnd != nullptr) {
    SetTimer(m_hWnd, kScanBackwardTimer, static_cast<UINT>(m_lScanInterval.load()), nullptr);
  }
  return S_OK;
}

STDMETHODIMP OrvikDsPlayer::EndScan() {
  (void)LeaveScan();
  return S_OK;
}

STDMETHODIMP OrvikDsPlayer::SetScanParameters(LONG lIntervalMs, LONG lStepMs) {
  // A scan needs a period to wait and a step that moves in the scan's own direction; anything
  // else would spin, sleep for weeks, or run the wrong way.
  if (lIntervalMs <= 0 || lStepMs < 0) return E_INVALIDARG;
  m_lScanInterval = lIntervalMs;
  m_lScanStep = lStepMs;
  return S_OK;
}

STDMETHODIMP OrvikDsPlayer::GetScanParameters(LONG* plIntervalMs, LONG* plStepMs) {
  if (plIntervalMs == nullptr || plStepMs == nullptr) return E_POINTER;
  *plIntervalMs = m_lScanInterval.load();
  *plStepMs = m_lScanStep.load();
  return S_OK;
}

STDMETHODIMP OrvikDsPlayer::GetDuration(LONGLONG* pllDurationMs) {
  if (pllDurationMs == nullptr) return E_POINTER;
  const GraphSnapshot g = Graph();
  if (!g.graph || !g.seeking) return E_UNEXPECTED;
  LONGLONG units = 0;
  HRESULT hr = g.seeking->GetDuration(&units);
  if (FAILED(hr)) return hr;
  *pllDurationMs = static_cast<LONG>(units / kUnitsPerMs);
  std::lock_guard<std::mutex> lock(m_graphLock);
  if (m_vbrHeader.m_bHeaderFound != 0 && m_vbrHeader.m_lDurationSec > 0) {
    // For MPEG audio with a VBR header the header's duration wins over the graph's estimate.
    *pllDurationMs = static_cast<LONGLONG>(m_vbrHeader.m_lDurationSec) * 1000;
  }
  return S_OK;
}

STDMETHODIMP OrvikDsPlayer::GetPosition(LONGLONG* pllPositionMs) {
  if (pllPositionMs == nullptr) return E_POINTER;
  const GraphSnapshot g = Graph();
  if (!g.graph || !g.seeking) return E_UNEXPECTED;
  LONGLONG units = 0;
  HRESULT hr = g.seeking->GetCurrentPosition(&units);
  if (FAILED(hr)) return hr;
  *pllPositionMs = static_cast<LONG>(units / kUnitsPerMs);
  return S_OK;
}

STDMETHODIMP OrvikDsPlayer::SetPosition(LONGLONG llPositionMs) {
  const GraphSnapshot g = Graph();
  IMediaSeeking* seeking = g.seeking.get();
  if (!g.graph || seeking == nullptr) return E_UNEXPECTED;
  LONGLONG units = llPositionMs * kUnitsPerMs;
  HRESULT hr = seeking->SetPositions(&units, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  if (FAILED(hr)) {
    units = llPositionMs * kUnitsPerMs;
    hr = seeking->SetPositions(&units, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

STDMETHODIMP OrvikDsPlayer::GetState(LONG* plState) {
  if (plState == nullptr) return E_POINTER;
  *plState = m_lState.load();
  return S_OK;
}

}  // namespace orvik::player
