// The host side of the component that orvik-play implements itself: the manager that hands the
// player an audio renderer for the chosen output, and the callback that receives its events.
// The source and destination bags are orvik::MediaBag (include/orvik/media_bag.h).
//
// Threads: the player calls CreateRendererFilter on the thread that opens a source, and
// OnPlayerEvent on the thread that owns its hidden window (orvik-play's main thread, while it
// pumps messages) or on one of its worker threads; the callback therefore queues events under a
// mutex and the main loop takes them.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <string>

#include "orvik/host_interfaces.h"

namespace orvik::play {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// ICsManager whose CreateRendererFilter creates the media library's audio renderer playing to
// `output` ("" = the ORVIK_AUDIO_OUTPUT setting; "null", "wav:PATH", "alsa[:DEVICE]").
class RendererManager final : public ICsManager {
 public:
  explicit RendererManager(std::string output) : output_(std::move(output)) {}

  // The output the next renderer plays to; main thread, between opens.
  void SetOutput(std::string output) { output_ = std::move(output); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return refs_.fetch_add(1) + 1; }
  ULONG STDMETHODCALLTYPE Release() override;

  // The eight methods before CreateRendererFilter belong to the host; orvik-play has no use for them.
  HRESULT STDMETHODCALLTYPE ManagerReserved1() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ManagerReserved2() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ManagerReserved3() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ManagerReserved4() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ManagerReserved5() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ManagerReserved6() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ManagerReserved7() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ManagerReserved8() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateRendererFilter(REFIID riidMedia, IQuenCsMedia* pDestination, REFIID riidFilter,
                                                 void** ppFilter) override;

 private:
  ~RendererManager() = default;
  std::atomic<ULONG> refs_{1};
  std::string output_;
};

struct PlayerEventRecord {
  LONG event = 0;
  LONG state = 0;
  std::string cookie;
};

// IOrvikDsPlayerCallback that queues each event for the main loop. Any thread.
class EventQueueCallback final : public IOrvikDsPlayerCallback {
 public:
  EventQueueCallback() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return refs_.fetch_add(1) + 1; }
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE OnPlayerEvent(BSTR Cookie, LONG Event, LONG State, VARIANT vData) override;

  // Takes the oldest queued event; false when there is none.
  bool Take(PlayerEventRecord* record);

 private:
  ~EventQueueCallback() = default;
  std::atomic<ULONG> refs_{1};
  std::mutex mutex_;
  std::deque<PlayerEventRecord> events_;  // guarded by mutex_
};

#pragma GCC diagnostic pop

}  // namespace orvik::play
