// Event delivery: the registered message, the hidden window's message map, the drain of the
// graph's event queue in window mode, and the one step every event takes to the host.
#include "orvik/platform/com/automation.h"
#include "player/player.h"

namespace orvik::player {
namespace {

// Registered while the module's static data is initialised, once per process.
const UINT g_uDsPlayEventMessage = RegisterWindowMessageW(DSPLAYER_EVENT_MESSAGE_NAME);

// The callbacks under way on this thread, innermost first. A Release that drops the last
// reference while one of them runs must not destroy the player under its caller.
struct CalloutScope {
  explicit CalloutScope(const OrvikDsPlayer* p) : player(p), outer(t_top) { t_top = this; }
  ~CalloutScope() { t_top = outer; }
  CalloutScope(const CalloutScope&) = delete;
  CalloutScope& operator=(const CalloutScope&) = delete;

  const OrvikDsPlayer* player;
  CalloutScope* outer;
  static thread_local CalloutScope* t_top;
};
thread_local CalloutScope* CalloutScope::t_top = nullptr;

}  // namespace

UINT DsPlayEventMessage() {
  return g_uDsPlayEventMessage;
}

LONG PlayerEventForGraphEvent(LONG graphEvent) {
  switch (graphEvent) {
    case 0xF01:
      return DSPE_GRAPH_EVENT_F01;
    case 0xF02:
      return DSPE_GRAPH_EVENT_F02;
    case EC_ERRORABORT:
    case EC_ERROR_STILLPLAYING:
      return DSPE_ERROR;
    default:
      return 0;
  }
}

bool CalloutOnThisThread(const OrvikDsPlayer* player) {
  for (const CalloutScope* s = CalloutScope::t_top; s != nullptr; s = s->outer) {
    if (s->player == player) return true;
  }
  return false;
}

BOOL OrvikDsPlayer::ProcessWindowMessage(HWND, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                         DWORD dwMsgMapID) {
  if (dwMsgMapID != 0) return FALSE;
  BOOL bHandled = TRUE;
  if (g_uDsPlayEventMessage != 0 && uMsg == g_uDsPlayEventMessage) {
    lResult = OnGraphNotify(uMsg, wParam, lParam, bHandled);
    return bHandled;
  }
  if (uMsg == WM_TIMER) {
    lResult = OnScanTimer(uMsg, wParam, lParam, bHandled);
    return bHandled;
  }
  return FALSE;
}

bool OrvikDsPlayer::FirePlayerEvent(LONG lEvent) {
  // Only the cookie is taken: a snapshot of the whole graph would hold the graph's interfaces
  // across the callback, past a last Release the host makes inside it.
  CookieRef cookie;
  {
    std::lock_guard<std::mutex> g(m_graphLock);
    cookie = m_graphCookie;
  }
  return FirePlayerEvent(lEvent, cookie);
}

bool OrvikDsPlayer::FirePlayerEvent(LONG lEvent, const CookieRef& cookie) {
  IOrvikDsPlayerCallback* callback = m_pCallback.load();
  if (callback == nullptr) return true;
  VARIANT data;
  VariantInit(&data);
  data.vt = VT_I4;
  data.lVal = 0;
  {
    // `held` keeps the string alive and unchanged until the callback returns, whatever an open
    // on another thread (or inside the callback) does with the player's cookie meanwhile.
    const CookieRef held = cookie;
    CalloutScope scope(this);
    callback->OnPlayerEvent(CookieString(held), lEvent, m_lState.load(), data);
  }
  VariantClear(&data);
  return !CompleteDeferredRelease();
}

ComPtr<IMediaEventEx> OrvikDsPlayer::SnapshotMediaEvent(CookieRef* cookie) {
  // A reference of our own keeps the queue alive while we wait on it or call the host, even when
  // the graph is released or replaced meanwhile; the cookie is the one that graph's events carry.
  GraphSnapshot g = Graph();
  *cookie = std::move(g.cookie);
  return std::move(g.events);
}

bool OrvikDsPlayer::IsCurrentMediaEvent(IMediaEventEx* events) {
  std::lock_guard<std::mutex> g(m_graphLock);
  return m_pMediaEvent.get() == events;
}

LRESULT OrvikDsPlayer::OnGraphNotify(UINT, WPARAM, LPARAM, BOOL&) {
  // In thread mode the event thread serves the queue. A graph made while the player was still in
  // window mode keeps posting here as well; its events are left to that thread while it runs.
  // Taken here, a completion's Stop would make the host's thread wait for the event thread to
  // notice it, which it does only at the end of its current poll (up to 100 ms).
  {
    PlayerLockGuard guard(&m_csLock);
    if (m_bThreadMode.load() != 0 && EventThreadRunning_Locked()) return 0;
  }
  // Drains the queue: one message may carry several events. The event interface is read afresh
  // for every event, because the host may release or replace the graph from inside its callback;
  // the drain then ends or goes on with the new graph's queue.
  for (;;) {
    CookieRef cookie;
    ComPtr<IMediaEventEx> events = SnapshotMediaEvent(&cookie);
    if (!events) return 0;
    LONG code = 0;
    LONG_PTR param1 = 0;
    LONG_PTR param2 = 0;
    if (FAILED(events->GetEvent(&code, &param1, &param2, 0))) return 0;
    bool alive = true;
    if (code == EC_COMPLETE) {
      if (m_lState.load() != DSPS_STOPPED) {
        (void)Stop();
        alive = FirePlayerEvent(DSPE_COMPLETE, cookie);
      }
    } else if (const LONG event = PlayerEventForGraphEvent(code); event != 0) {
      alive = FirePlayerEvent(event, cookie);
    }
    // The parameters go back to the queue they came from; a graph the player no longer holds is
    // not touched again.
    if (alive && IsCurrentMediaEvent(events.get())) events->FreeEventParams(code, param1, param2);
    if (!alive) return 0;
  }
}

}  // namespace orvik::player
