// The player object's life: construction, the initialisation step with the hidden window, the
// host's manager and callback, and the teardown that the last Release runs.
#include "player/player.h"

#include "orvik/platform/win32/files.h"

namespace orvik::player {

OrvikDsPlayer::OrvikDsPlayer() {
  kit::GetModule().Lock();
}

OrvikDsPlayer::~OrvikDsPlayer() {
  kit::GetModule().Unlock();
}

HRESULT OrvikDsPlayer::FinalConstruct() {
  PlayerLockGuard guard(&m_csLock);
  m_pMediaSeeking.reset();
  m_pMediaControl.reset();
  m_pMediaEvent.reset();
  m_pGraph.reset();
  m_lState = DSPS_STOPPED;
  m_llScanPosition = 0;
  m_pCallback = nullptr;
  m_lStartTime = -1;
  m_lStopTime = -1;
  m_hEventThread = kNoThread;
  m_hScanThread = kNoThread;
  m_lScanInterval = 500;
  m_lScanStep = 5000;
  RECT rect = {0, 0, 10, 10};
  if (Create(nullptr, rect, nullptr, WS_POPUP, 0, nullptr, nullptr) == nullptr) return E_FAIL;
  m_dwWindowThreadId = GetCurrentThreadId();
  m_bRateFixed = 0;
  m_bThreadMode = 0;
  m_bNativeOutput = 1;
  return S_OK;
}

STDMETHODIMP OrvikDsPlayer::SetDsPlayerCsManager(REFIID, IUnknown* pUnk) {
  ComPtr<ICsManager> previous;
  {
    std::lock_guard<std::mutex> g(m_graphLock);
    previous = std::move(m_pCsManager);
  }
  previous.reset();  // released without the lock: the host's Release may call anything
  // A NULL manager only detaches the previous one.
  if (pUnk == nullptr) return E_POINTER;
  ComPtr<ICsManager> manager;
  const HRESULT hr = pUnk->QueryInterface(IID_ICsManager, manager.put_void());
  if (FAILED(hr)) return hr;
  std::lock_guard<std::mutex> g(m_graphLock);
  m_pCsManager = std::move(manager);
  return hr;
}

GraphSnapshot OrvikDsPlayer::Graph() {
  std::lock_guard<std::mutex> g(m_graphLock);
  return GraphSnapshot{m_pGraph, m_pMediaEvent, m_pMediaControl, m_pMediaSeeking, m_graphCookie};
}

ComPtr<ICsManager> OrvikDsPlayer::Manager() {
  std::lock_guard<std::mutex> g(m_graphLock);
  return m_pCsManager;
}

CookieRef OrvikDsPlayer::CurrentCookie() {
  std::lock_guard<std::mutex> g(m_graphLock);
  return m_bstrCookie;
}

void OrvikDsPlayer::SetCookie(CookieRef cookie) {
  std::lock_guard<std::mutex> g(m_graphLock);
  // The old string is freed by its last holder: a delivery under way, a graph bound to it, or this
  // swap's local, after the lock is left.
  m_bstrCookie.swap(cookie);
}

void OrvikDsPlayer::PublishVbrHeader(const VbrHeaderInfo& header) {
  std::lock_guard<std::mutex> g(m_graphLock);
  m_vbrHeader = header;
}

void OrvikDsPlayer::ClearVbrHeaderFound() {
  std::lock_guard<std::mutex> g(m_graphLock);
  m_vbrHeader.ClearHeaderFound();
}

STDMETHODIMP OrvikDsPlayer::SetPlayerCallback(REFIID, IUnknown* pUnk) {
  m_pCallback = nullptr;
  if (pUnk == nullptr) return S_OK;
  IOrvikDsPlayerCallback* callback = nullptr;
  HRESULT hr = pUnk->QueryInterface(IID_IOrvikDsPlayerCallback, reinterpret_cast<void**>(&callback));
  if (FAILED(hr)) return hr;
  if (callback == nullptr) return E_NOINTERFACE;
  // The player holds the callback without a reference: the host keeps it alive or detaches it.
  callback->Release();
  m_pCallback = callback;
  return S_OK;
}

void OrvikDsPlayer::JoinWorker(HANDLE handle, const std::shared_ptr<WorkerControl>& control) {
  if (handle == kNoThread) return;
  if (control) control->stopRequested = true;
  if (control && control->threadId.load() == GetCurrentThreadId()) {
    // Called from inside this very thread's callback: it ends when the callback has returned.
    // Keep the handle so that a later join (at the latest the teardown) waits for its last steps.
    PlayerLockGuard guard(&m_csLock);
    m_retiredWorkers.push_back({handle, control});
    return;
  }
  {
    // Both locks are left for the wait: the thread may be inside the host's callback, which may
    // call anything, an open included.
    PlayerLockReleaseForWait unlocked(&m_csLock);
    PlayerLockReleaseForWait unlocked_open(&m_openLock);
    WaitForSingleObject(handle, INFINITE);
  }
  CloseHandle(handle);
}

void OrvikDsPlayer::ReapRetiredWorkers_Locked() {
  ORVIK_ASSERT_HELD(m_csLock);
  for (size_t i = 0; i < m_retiredWorkers.size();) {
    if (WaitForSingleObject(m_retiredWorkers[i].handle, 0) == WAIT_OBJECT_0) {
      CloseHandle(m_retiredWorkers[i].handle);
      m_retiredWorkers.erase(m_retiredWorkers.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

void OrvikDsPlayer::Teardown() {
  if (m_bTornDown) return;
  m_bTornDown = true;
  {
    ComPtr<ICsManager> manager;
    {
      std::lock_guard<std::mutex> g(m_graphLock);
      manager = std::move(m_pCsManager);
    }
  }
  (void)Stop();
  (void)ReleaseGraph();

  // Every worker thread has ended before the object goes, except the calling thread itself when
  // the host released the player from inside its callback: that thread touches nothing of the
  // player once the callback has returned.
  std::vector<RetiredWorker> workers;
  {
    PlayerLockGuard guard(&m_csLock);
    if (m_hEventThread != kNoThread) workers.push_back({m_hEventThread, m_eventThreadControl});
    if (m_hScanThread != kNoThread) workers.push_back({m_hScanThread, m_scanThreadControl});
    m_hEventThread = kNoThread;
    m_hScanThread = kNoThread;
    m_eventThreadControl.reset();
    m_scanThreadControl.reset();
    for (auto& w : m_retiredWorkers) workers.push_back(std::move(w));
    m_retiredWorkers.clear();
  }
  for (auto& w : workers) {
    if (w.control) w.control->stopRequested = true;
    bool self = w.control && w.control->threadId.load() == GetCurrentThreadId();
    if (!self) {
      PlayerLockReleaseForWait unlocked(&m_csLock);
      PlayerLockReleaseForWait unlocked_open(&m_openLock);
      WaitForSingleObject(w.handle, INFINITE);
    }
    CloseHandle(w.handle);
  }

  if (m_hWnd != nullptr) DestroyWindow();
}

void OrvikDsPlayer::LastReferenceGone() {
  if (CalloutOnThisThread(this)) {
    // Released from inside OnPlayerEvent: the code that called the host still runs on this thread
    // and returns into the player; the teardown waits for it (CompleteDeferredRelease).
    m_dwReleasePendingThread = GetCurrentThreadId();
    return;
  }
  Teardown();
  DestroySelf();
}

bool OrvikDsPlayer::CompleteDeferredRelease() {
  if (m_dwReleasePendingThread.load() != GetCurrentThreadId()) return false;
  if (CalloutOnThisThread(this)) return false;  // an outer callback of this thread is still running
  m_dwReleasePendingThread = 0;
  if (IsWindowThread()) {
    // Inside one of the hidden window's handlers: the window procedure still uses the object after
    // the handler returns, so the object is deleted by the final-message hook, which runs once the
    // outermost handler has returned.
    m_bDeleteOnFinalMessage = true;
    Teardown();
    return true;
  }
  Teardown();
  DestroySelf();
  return true;
}

void OrvikDsPlayer::OnFinalMessage(HWND) {
  if (m_bDeleteOnFinalMessage) DestroySelf();
}

}  // namespace orvik::player
