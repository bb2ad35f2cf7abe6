// The scan modes' ticks: the window-mode timer handler and, in thread mode, the scan thread.
// Each tick moves m_llScanPosition by m_lScanStep and seeks there.
#include <new>

#include "player/player.h"

namespace orvik::player {
namespace {

// The scan ends this far before the duration; the position then becomes the duration itself.
constexpr LONGLONG kEndMarginMs = 1000;
// Timers are never faster than this on the window layer; the scan thread keeps the same floor.
constexpr LONG kMinScanIntervalMs = 10;

// What a worker thread receives; allocated with CoTaskMemAlloc, freed by the thread.
struct WorkerStartBlock {
  OrvikDsPlayer* player;
  std::shared_ptr<WorkerControl> control;
};

}  // namespace

OrvikDsPlayer::ScanResult OrvikDsPlayer::ScanForwardStep() {
  LONGLONG duration = 0;
  // Without a duration there is no end to compare with: the tick is skipped and the scan waits
  // for the next one, where the graph may know it.
  if (FAILED(GetDuration(&duration))) return ScanResult::kGoOn;
  LONGLONG position = m_llScanPosition.load() + static_cast<LONGLONG>(m_lScanStep.load());
  bool atEnd = position >= duration - kEndMarginMs;
  if (atEnd) position = duration;
  m_llScanPosition = position;
  HRESULT hr = SetPosition(position);
  if (atEnd && FAILED(hr)) {
    if (!FirePlayerEvent(DSPE_COMPLETE)) return ScanResult::kPlayerGone;
    return ScanResult::kFinished;
  }
  return ScanResult::kGoOn;
}

OrvikDsPlayer::ScanResult OrvikDsPlayer::ScanBackwardStep() {
  LONGLONG step = static_cast<LONGLONG>(m_lScanStep.load());
  (void)SetPosition(m_llScanPosition.load() - step);
  LONGLONG position = m_llScanPosition.load() - step;
  if (position <= 0) {
    m_llScanPosition = 0;
    if (!FirePlayerEvent(DSPE_REWIND_AT_START)) return ScanResult::kPlayerGone;
    return ScanResult::kFinished;
  }
  m_llScanPosition = position;
  return ScanResult::kGoOn;
}

LRESULT OrvikDsPlayer::OnScanTimer(UINT, WPARAM wParam, LPARAM, BOOL&) {
  // Holds the lock across the host's callback as well: the transport operations the host may call
  // from there take the same recursive lock on this thread, and joins leave it while they wait.
  PlayerLockGuard guard(&m_csLock);
  // A finished step leaves its timer running: the end events repeat at every tick until the host
  // leaves the scan mode.
  if (wParam == kScanForwardTimer) {
    (void)ScanForwardStep();
  } else if (wParam == kScanBackwardTimer) {
    (void)ScanBackwardStep();
  }
  return 0;
}

HRESULT OrvikDsPlayer::StartScanThread() {
  PlayerLockGuard guard(&m_csLock);
  ReapRetiredWorkers_Locked();
  auto control = std::make_shared<WorkerControl>();
  void* memory = CoTaskMemAlloc(sizeof(WorkerStartBlock));
  if (memory == nullptr) {
    m_hScanThread = kNoThread;
    return E_OUTOFMEMORY;
  }
  auto* block = new (memory) WorkerStartBlock{this, control};
  unsigned threadId = 0;
  uintptr_t thread = _beginthreadex(nullptr, 0, ScanThreadProc, block, 0, &threadId);
  if (thread == 0) {
    block->~WorkerStartBlock();
    CoTaskMemFree(memory);
    m_hScanThread = kNoThread;
    return E_FAIL;
  }
  m_hScanThread = reinterpret_cast<HANDLE>(thread);
  m_scanThreadControl = std::move(control);
  return S_OK;
}

unsigned OrvikDsPlayer::ScanThreadProc(void* pStartBlock) {
  auto* block = static_cast<WorkerStartBlock*>(pStartBlock);
  std::shared_ptr<WorkerControl> control = block->control;
  OrvikDsPlayer* player = block->player;
  block->~WorkerStartBlock();
  CoTaskMemFree(pStartBlock);
  control->threadId = GetCurrentThreadId();
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);

  const LONG scanState = player->m_lState.load();
  for (;;) {
    LONG interval = player->m_lScanInterval.load();
    Sleep(static_cast<DWORD>(interval < kMinScanIntervalMs ? kMinScanIntervalMs : interval));
    // The step after the sleep runs even when the scan mode was left meanwhile: the thread notices
    // a state change only after it, as a timer tick already due would.
    ScanResult result = ScanResult::kFinished;
    if (scanState == DSPS_FASTFORWARD) {
      result = player->ScanForwardStep();
    } else if (scanState == DSPS_REWIND) {
      result = player->ScanBackwardStep();
    }
    if (result != ScanResult::kGoOn) break;  // kPlayerGone: the player no longer exists
    if (control->stopRequested.load() || player->m_lState.load() != scanState) break;
  }
  CoUninitialize();
  return 0;
}

}  // namespace orvik::player
