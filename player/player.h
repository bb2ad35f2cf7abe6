// OrvikDsPlayer: the component's one COM class. One instance plays one source at a time through a
// filter graph of its own and reports to the host through IOrvikDsPlayerCallback.
//
// Threads:
//   - host threads call the four interfaces (threading model "Both");
//   - the creating thread owns the hidden window: graph notifications (the registered message) and
//     the scan timers 101/102 are handled there while that thread dispatches messages;
//   - in thread mode, one event thread polls the graph's events and one scan thread steps the
//     position (event_thread.cc, scan.cc).
// Locking, in lock order:
//   1. m_openLock serialises opens against each other and against graph creation and release
//      (an open builds into the current graph from start to end). A thread that already holds
//      m_csLock (a callback made by the scan-timer handler) leaves it while it waits for this one.
//   2. m_csLock (recursive) guards the transport operations, graph creation and release, the
//      scan-timer handler and the worker-thread handles.
//   3. m_graphLock, a leaf: the graph's four interfaces, the cookies, the manager and the VBR
//      header record, for the methods that take no lock (rate, position, duration, audio, the
//      event handlers and worker threads), which read them as one snapshot (Graph()).
// The graph interfaces change only in CreateGraph and ReleaseGraph, with all three locks held, so
// a holder of any one of them reads them safely. No lock is held while waiting for a worker thread:
// the joins leave m_csLock and m_openLock for the wait. m_lState, m_llScanPosition, the callback
// pointer and the scan parameters are atomics, read without a lock by the worker threads.
//
// Cookies: each graph is bound at CreateGraph to the cookie the player held then, and its events
// carry that cookie. Every delivery holds a reference of its own for the length of the call, so
// the string a callback receives stays valid and unchanged until it returns, whatever an open
// does meanwhile.
//
// States (DsPlayerState):
//
//            Play / Pause(0)                FastForward / Rewind
//   STOPPED ----------------> PLAYING <----------------------------> FASTFORWARD / REWIND
//      ^   <----------------   |   ^        leave-scan (EndScan, Play, Pause, Stop, other scan)
//      |   Stop / completion   v   | Play / Pause(0)
//      +--------------------- PAUSED
//
// Lifetime: the last Release tears the player down (Teardown) before it is deleted. When that
// Release comes from inside OnPlayerEvent, the teardown waits until the callback has returned to
// the player, so nothing is destroyed under a running handler or worker thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "analysis/vbr_header_info.h"
#include "graph/route_context.h"
#include "orvik/identifiers.h"
#include "orvik/platform/com/com_ptr.h"
#include "orvik/platform/com/runtime.h"
#include "orvik/platform/kit/object_root.h"
#include "orvik/platform/kit/window_impl.h"
#include "orvik/platform/media/interfaces.h"
#include "orvik/platform/win32/files.h"
#include "orvik/player_interfaces.h"
#include "orvik/player_types.h"
#include "player/player_lock.h"

namespace orvik::test {
class PlayerTestPeer;  // the unit tests' view of the fields (tests/player/player_test_peer.h)
}  // namespace orvik::test

namespace orvik::player {

// The value a thread-handle field holds when no thread of its kind is there.
inline const HANDLE kNoThread = INVALID_HANDLE_VALUE;

// Scan timer identifiers on the hidden window.
inline constexpr UINT_PTR kScanForwardTimer = 101;
inline constexpr UINT_PTR kScanBackwardTimer = 102;

// The event thread's wait for one graph event, in milliseconds.
inline constexpr LONG kEventPollMs = 100;

// The identifier of the window message "TolvaneDSPlayEvent", registered once per process while
// the module's static data is initialised. 0 if the registration failed.
UINT DsPlayEventMessage();

// Shared between a worker thread and the player; outlives both.
struct WorkerControl {
  std::atomic<DWORD> threadId{0};          // written by the thread itself first thing
  std::atomic<bool> stopRequested{false};  // the thread was joined or retired: it ends at its next check
};

class OrvikDsPlayer;

// The route context a player hands the graph routes (graph_routes.cc): its current graph, the
// open's bag clones and settings, the host's manager, and the records the routes leave (the VBR
// header under the graph lock, the rate-fixed flag). Holds no state beyond its player.
class PlayerRouteContext final : public graph::RouteContext {
 public:
  explicit PlayerRouteContext(OrvikDsPlayer* player) : m_player(player) {}
  IGraphBuilder* Graph() override;
  HRESULT CreateGraph() override;
  IQuenCsMedia* SourceMedia() override;
  IQuenCsMedia* DestinationMedia() override;
  ComPtr<ICsManager> Manager() override;
  bool NativeOutput() override;
  LONG StartTime() override;
  LONG StopTime() override;
  void SetRateFixed(bool fixed) override;
  void PublishVbrHeader(const VbrHeaderInfo& header) override;

 private:
  OrvikDsPlayer* const m_player;  // the player that owns this context
};

// A cookie string shared by the player, the graphs bound to it and every delivery handing it out;
// the last holder frees it.
class Cookie {
 public:
  explicit Cookie(BSTR owned) : m_bstr(owned) {}
  ~Cookie() { SysFreeString(m_bstr); }
  Cookie(const Cookie&) = delete;
  Cookie& operator=(const Cookie&) = delete;
  BSTR get() const { return m_bstr; }

 private:
  BSTR m_bstr;
};
using CookieRef = std::shared_ptr<const Cookie>;

// The BSTR a cookie reference hands out; NULL for no cookie.
inline BSTR CookieString(const CookieRef& cookie) {
  return cookie ? cookie->get() : nullptr;
}

// One consistent reading of the player's graph: each interface carries a reference of its own,
// so it stays usable while an open releases or replaces the graph.
struct GraphSnapshot {
  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaEventEx> events;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaSeeking> seeking;
  CookieRef cookie;  // the cookie this graph's events carry
};

// The player event a graph event is passed on as: DSPE_GRAPH_EVENT_F01/F02 for the private
// notifications 0xF01/0xF02, DSPE_ERROR for EC_ERRORABORT and EC_ERROR_STILLPLAYING, 0 for every
// other code. EC_COMPLETE is not mapped here: each delivery path stops the player its own way
// before it reports DSPE_COMPLETE.
LONG PlayerEventForGraphEvent(LONG graphEvent);

// True while the calling thread is inside a call of the host's callback made by `player`.
bool CalloutOnThisThread(const OrvikDsPlayer* player);

class OrvikDsPlayer : public kit::WindowImpl<OrvikDsPlayer>,
                      public IOrvikDsPlayer,
                      public IDsPlayerGraph,
                      public IDsPlayerControl,
                      public IDsPlayerAudio,
                      public kit::ObjectRoot<OrvikDsPlayer> {
 public:
  BEGIN_INTERFACE_TABLE(OrvikDsPlayer)
  INTERFACE_ENTRY(IDsPlayerGraph)
  INTERFACE_ENTRY(IDsPlayerControl)
  INTERFACE_ENTRY(IOrvikDsPlayer)
  INTERFACE_ENTRY(IDsPlayerAudio)
  END_INTERFACE_TABLE()

  OrvikDsPlayer();
  ~OrvikDsPlayer() override;

  // The initialisation step: resets the fields and creates the hidden window on the calling
  // thread. E_FAIL when the window cannot be created.
  HRESULT FinalConstruct();

  // Called by the object form when the last reference is gone (the count already pinned).
  // Tears the player down and destroys it, now or, from inside a callback, once the callback has
  // returned to the player.
  void LastReferenceGone();

  // --- IOrvikDsPlayer
  STDMETHODIMP SetDsPlayerCsManager(REFIID riid, IUnknown* pUnk) override;
  STDMETHODIMP OpenDsPlayer(REFIID riidSource, IQuenCsMedia* pSource, REFIID riidDestination,
                            IQuenCsMedia* pDestination, LONG Flag) override;
  STDMETHODIMP SetPlayerCallback(REFIID riid, IUnknown* pUnk) override;

  // --- IDsPlayerGraph (graph_interface.cc)
  STDMETHODIMP InsertFilterBeforeRenderer(REFCLSID clsid, LPCWSTR pszFilterName, LPCWSTR pszInputPinName,
                                          LPCWSTR pszOutputPinName, REFIID riid, void** ppv) override;
  STDMETHODIMP FindAudioRenderer(REFIID riid, void** ppv) override;
  STDMETHODIMP FindVideoRenderer(REFIID riid, void** ppv) override;
  STDMETHODIMP QueryGraph(REFIID riid, void** ppv) override;
  STDMETHODIMP GetFilterByName(LPCWSTR pszFilterName, REFIID riid, void** ppv) override;
  STDMETHODIMP CreateGraph() override;
  STDMETHODIMP ReleaseGraph() override;
  STDMETHODIMP ConnectFilters(REFIID riidUpstream, IUnknown* pUpstreamFilter, LPCWSTR pszOutputPinName,
                              REFIID riidDownstream, IUnknown* pDownstreamFilter, LPCWSTR pszInputPinName) override;
  STDMETHODIMP AddFilterByClsid(REFCLSID clsid, void* pReserved, IBaseFilter** ppFilter) override;
  STDMETHODIMP DisconnectPin(REFIID riidFilter, IUnknown* pFilter, LPCWSTR pszPinName, REFIID riidPin, void** ppPin,
                             void** ppPeerPin) override;

  // --- IDsPlayerControl (transport.cc)
  STDMETHODIMP ControlReserved1(LONG lReserved) override;
  STDMETHODIMP Play() override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause(LONG bPause) override;
  STDMETHODIMP SetRate(double dRate) override;
  STDMETHODIMP GetRate(double* pdRate) override;
  STDMETHODIMP FastForward() override;
  STDMETHODIMP Rewind() override;
  STDMETHODIMP EndScan() override;
  STDMETHODIMP SetScanParameters(LONG lIntervalMs, LONG lStepMs) override;
  STDMETHODIMP GetScanParameters(LONG* plIntervalMs, LONG* plStepMs) override;
  STDMETHODIMP GetDuration(LONGLONG* pllDurationMs) override;
  STDMETHODIMP GetPosition(LONGLONG* pllPositionMs) override;
  STDMETHODIMP SetPosition(LONGLONG llPositionMs) override;
  STDMETHODIMP ControlReserved2(LONG lReserved) override;
  STDMETHODIMP ControlReserved3(LONG lReserved) override;
  STDMETHODIMP ControlReserved4(LONG lReserved) override;
  STDMETHODIMP GetState(LONG* plState) override;

  // --- IDsPlayerAudio (audio_control.cc)
  STDMETHODIMP SetVolume(LONG lVolume) override;
  STDMETHODIMP GetVolume(LONG* plVolume) override;
  STDMETHODIMP SetBalance(LONG lBalance) override;
  STDMETHODIMP GetBalance(LONG* plBalance) override;
  STDMETHODIMP AudioReserved1(LONG lReserved) override;
  STDMETHODIMP AudioReserved2(LONG lReserved) override;
  STDMETHODIMP AudioReserved3(LONG lReserved) override;
  STDMETHODIMP AudioReserved4(LONG lReserved1, LONG lReserved2) override;

  // --- Hidden window (event_delivery.cc): the registered message and WM_TIMER, map id 0 only.
  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                            DWORD dwMsgMapID) override;
  void OnFinalMessage(HWND hWnd) override;
  LRESULT OnGraphNotify(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  LRESULT OnScanTimer(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);

  // Passes one event to the host's callback (if any) with the cookie and the current state.
  // Returns false when the host released the player from inside the callback and the player has
  // been torn down: the caller then returns at once without touching the player. The first form
  // hands out the cookie of the current graph; the second that of the graph the event came from.
  [[nodiscard]] bool FirePlayerEvent(LONG lEvent);
  [[nodiscard]] bool FirePlayerEvent(LONG lEvent, const CookieRef& cookie);

  // The graph's interfaces and cookie as one snapshot. Any thread; takes the leaf lock only.
  GraphSnapshot Graph();
  // The host's manager, with a reference of the caller's own. Any thread.
  ComPtr<ICsManager> Manager();
  // The cookie of the last open that gave one. Any thread.
  CookieRef CurrentCookie();
  // Replaces the cookie later graphs are bound to (NULL for none).
  void SetCookie(CookieRef cookie);
  // Publishes a VBR header record read by the MP3 route, or clears its header-found flag.
  void PublishVbrHeader(const VbrHeaderInfo& header);
  void ClearVbrHeaderFound();

  // --- Graph construction (graph_routes.cc): each forwards to the route of the same name in graph/,
  // which builds into the current graph without running it, runs on the thread that opens the
  // source and takes no lock of its own. The path is the caller's.
  HRESULT BuildWaveGraph(BSTR path, LONG lReserved);
  HRESULT BuildGraphByFileType(BSTR path);
  HRESULT BuildPlaylistGraph(BSTR path);
  HRESULT RetryOnOtherDrives(BSTR path);
  HRESULT BuildMp3Graph(BSTR bstrPath);
  HRESULT BuildMpegSplitterGraph(IBaseFilter* pSourceFilter, BOOL bUseAcmWrapper);
  HRESULT BuildWindowsMediaGraph(BSTR path, LONG lReserved);
  HRESULT BuildAa3Graph(BSTR path);
  HRESULT BuildM4aGraph(BSTR path);
  HRESULT BuildSourceFilterGraph(BSTR path);

  // --- Worker threads (scan.cc, event_thread.cc). Called under m_csLock.
  HRESULT StartScanThread();
  HRESULT StartEventThread();
  static unsigned ScanThreadProc(void* pStartBlock);
  static unsigned EventThreadProc(void* pStartBlock);

 protected:
  // Deletes the object through its form (plain or aggregated).
  virtual void DestroySelf() = 0;

 private:
  struct RetiredWorker {
    HANDLE handle;
    std::shared_ptr<WorkerControl> control;
  };
  enum class ScanResult { kGoOn, kFinished, kPlayerGone };
  // What one open took from its bags, kept so that it can be put back (see OpenDsPlayer).
  struct OpenSettings {
    LONG start_time = -1;
    LONG stop_time = -1;
    bool has_cookie = false;
    CookieRef cookie;
    ComPtr<IQuenCsMedia> source;
    ComPtr<IQuenCsMedia> destination;
    LONG native_output = 1;
  };
  void ApplySettings(const OpenSettings& settings);

  // The leave-scan step shared by the transport operations (locked).
  HRESULT LeaveScan();
  // Waits for the thread in `handle` and closes it, leaving m_csLock and m_openLock for the wait. A
  // thread that is the caller itself is not waited for: it is asked to stop and kept for a later
  // join.
  void JoinWorker(HANDLE handle, const std::shared_ptr<WorkerControl>& control);
  // Closes the handles of retired workers that have ended, without waiting (locked).
  void ReapRetiredWorkers_Locked();
  bool EventThreadRunning_Locked();
  // One scan tick; ScanForwardStep and ScanBackwardStep report whether the scan is finished.
  ScanResult ScanForwardStep();
  ScanResult ScanBackwardStep();
  void RunEventLoop(const std::shared_ptr<WorkerControl>& control);
  // The graph's event interface and the cookie its events carry.
  ComPtr<IMediaEventEx> SnapshotMediaEvent(CookieRef* cookie);
  // True when `events` is still the event interface of the player's current graph.
  bool IsCurrentMediaEvent(IMediaEventEx* events);
  // The final-release step plus the joins of every worker thread.
  void Teardown();
  // After a callback has returned: if the host released the player inside it (on this thread),
  // completes the teardown and returns true.
  bool CompleteDeferredRelease();
  bool IsWindowThread() const { return GetCurrentThreadId() == m_dwWindowThreadId; }

  friend class PlayerRouteContext;
  friend class ::orvik::test::PlayerTestPeer;

 private:
  // Fields, in declared order; the members release in reverse order at destruction.
  // Leaf lock of the fields marked "graph lock" (see Locking above).
  std::mutex m_graphLock;
  // Written by CreateGraph/ReleaseGraph holding m_openLock, m_csLock and m_graphLock; read under
  // any one of them (the graph routes run under m_openLock), or through Graph().
  ComPtr<IGraphBuilder> m_pGraph;
  ComPtr<IMediaEventEx> m_pMediaEvent;
  ComPtr<IMediaControl> m_pMediaControl;
  ComPtr<IMediaSeeking> m_pMediaSeeking;
  CookieRef m_graphCookie;  // graph lock: the cookie the current graph's events carry
  std::atomic<LONG> m_lState{DSPS_STOPPED};
  std::atomic<LONGLONG> m_llScanPosition{0};
  std::atomic<IOrvikDsPlayerCallback*> m_pCallback{nullptr};  // held without a reference
  std::atomic<LONG> m_lStartTime{-1};                         // written by opens, read by Play
  std::atomic<LONG> m_lStopTime{-1};
  std::atomic<LONG> m_lScanInterval{500};
  std::atomic<LONG> m_lScanStep{5000};
  PlayerLock m_csLock;
  PlayerLock m_openLock;
  CookieRef m_bstrCookie;                    // graph lock: the cookie of the last open that gave one
  ComPtr<IQuenCsMedia> m_pSourceMedia;       // m_openLock: written by opens, read by the routes
  ComPtr<IQuenCsMedia> m_pDestinationMedia;  // m_openLock
  ComPtr<ICsManager> m_pCsManager;           // graph lock: written by the host, read by the routes
  VbrHeaderInfo m_vbrHeader;                 // graph lock: published by the MP3 route, read by GetDuration
  std::atomic<LONG> m_bRateFixed{0};
  HANDLE m_hEventThread = kNoThread;  // guarded by m_csLock
  HANDLE m_hScanThread = kNoThread;   // guarded by m_csLock
  std::atomic<LONG> m_bThreadMode{0};
  LONG m_bNativeOutput = 1;                             // m_openLock
  LONG m_lResumeState = DSPS_STOPPED;                   // m_csLock
  std::shared_ptr<WorkerControl> m_eventThreadControl;  // guarded by m_csLock, with m_hEventThread
  std::shared_ptr<WorkerControl> m_scanThreadControl;   // guarded by m_csLock, with m_hScanThread
  std::vector<RetiredWorker> m_retiredWorkers;          // guarded by m_csLock
  DWORD m_dwWindowThreadId = 0;
  std::atomic<DWORD> m_dwReleasePendingThread{0};  // the thread whose callback dropped the last reference
  bool m_bDeleteOnFinalMessage = false;
  bool m_bTornDown = false;
  PlayerRouteContext m_routes{this};  // what the graph routes work on
};

}  // namespace orvik::player
