// Thread mode's graph-event thread: polls the graph's event queue every 100 ms while the player
// is not stopped, and handles the completion itself (a Stop would join this very thread).
#include <new>

#include "player/player.h"

namespace orvik::player {
namespace {

struct EventThreadStartBlock {
  OrvikDsPlayer* player;
  std::shared_ptr<WorkerControl> control;
};

}  // namespace

HRESULT OrvikDsPlayer::StartEventThread() {
  PlayerLockGuard guard(&m_csLock);
  void* memory = CoTaskMemAlloc(sizeof(EventThreadStartBlock));
  if (memory == nullptr) return E_OUTOFMEMORY;
  auto control = std::make_shared<WorkerControl>();
  auto* block = new (memory) EventThreadStartBlock{this, control};
  unsigned threadId = 0;
  uintptr_t thread = _beginthreadex(nullptr, 0, EventThreadProc, block, 0, &threadId);
  if (thread == 0) {
    block->~EventThreadStartBlock();
    CoTaskMemFree(memory);
    m_hEventThread = kNoThread;
    return E_FAIL;
  }
  m_hEventThread = reinterpret_cast<HANDLE>(thread);
  m_eventThreadControl = std::move(control);
  return S_OK;
}

unsigned OrvikDsPlayer::EventThreadProc(void* pStartBlock) {
  auto* block = static_cast<EventThreadStartBlock*>(pStartBlock);
  std::shared_ptr<WorkerControl> control = block->control;
  OrvikDsPlayer* player = block->player;
  block->~EventThreadStartBlock();
  CoTaskMemFree(pStartBlock);
  control->threadId = GetCurrentThreadId();
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  player->RunEventLoop(control);
  CoUninitialize();
  return 0;
}

void OrvikDsPlayer::RunEventLoop(const std::shared_ptr<WorkerControl>& control) {
  for (;;) {
    // A stop request ends the loop even when a callback has meanwhile restarted playback: a new
    // Play then has its own event thread, and only one thread polls the queue.
    if (control->stopRequested.load() || m_lState.load() == DSPS_STOPPED) return;
    CookieRef cookie;
    ComPtr<IMediaEventEx> events = SnapshotMediaEvent(&cookie);
    if (!events) return;
    LONG code = 0;
    LONG_PTR param1 = 0;
    LONG_PTR param2 = 0;
    if (FAILED(events->GetEvent(&code, &param1, &param2, kEventPollMs))) continue;
    bool alive = true;
    if (code == EC_COMPLETE) {
      if (m_lState.load() != DSPS_STOPPED) {
        (void)LeaveScan();
        ComPtr<IMediaControl> controlItf;
        {
          PlayerLockGuard guard(&m_csLock);
          controlItf = m_pMediaControl;
        }
        // Unlike Stop, the state becomes DSPS_STOPPED only once the graph has stopped.
        if (!controlItf || FAILED(controlItf->Pause())) return;
        if (FAILED(controlItf->StopWhenReady())) return;
        m_lState = DSPS_STOPPED;
        alive = FirePlayerEvent(DSPE_COMPLETE, cookie);
      }
    } else if (const LONG event = PlayerEventForGraphEvent(code); event != 0) {
      alive = FirePlayerEvent(event, cookie);
    }
    if (!alive) return;  // the host released the player inside the callback; it is gone
    if (IsCurrentMediaEvent(events.get())) events->FreeEventParams(code, param1, param2);
  }
}

}  // namespace orvik::player
