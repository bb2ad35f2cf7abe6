// Helpers shared by the player tests: a recording callback, a player with its four interfaces,
// and a pump for the hidden window's thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "orvik/identifiers.h"
#include "orvik/platform/window/window.h"
#include "orvik/player_interfaces.h"
#include "orvik/player_types.h"
#include "orvik/test/fake_graph.h"
#include "player/player_factory.h"

namespace orvik::test {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

struct RecordedEvent {
  BSTR cookie;
  LONG event;
  LONG state;
  VARTYPE vt;
  LONG value;
  DWORD thread;
};

// Records every OnPlayerEvent; an optional hook runs inside the call (on the caller's thread).
class RecordingCallback final : public IOrvikDsPlayerCallback {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IOrvikDsPlayerCallback)) return E_NOINTERFACE;
    *ppv = static_cast<IOrvikDsPlayerCallback*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override {
    std::lock_guard<std::mutex> g(lock_);
    ++addrefs_;
    return 2;
  }
  STDMETHODIMP_(ULONG) Release() override {
    std::lock_guard<std::mutex> g(lock_);
    ++releases_;
    return 1;
  }
  STDMETHODIMP OnPlayerEvent(BSTR Cookie, LONG Event, LONG State, VARIANT vData) override {
    std::function<void(LONG, LONG)> hook;
    {
      std::lock_guard<std::mutex> g(lock_);
      events_.push_back({Cookie, Event, State, vData.vt, vData.lVal, GetCurrentThreadId()});
      hook = hook_;
    }
    if (hook) hook(Event, State);
    {
      std::lock_guard<std::mutex> g(lock_);
      ++returned_;
    }
    cv_.notify_all();
    return S_OK;
  }

  void SetHook(std::function<void(LONG, LONG)> hook) {
    std::lock_guard<std::mutex> g(lock_);
    hook_ = std::move(hook);
  }
  std::vector<RecordedEvent> Events() {
    std::lock_guard<std::mutex> g(lock_);
    return events_;
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(lock_);
    return events_.size();
  }
  // Waits until `n` calls have returned.
  bool WaitFor(size_t n, int timeout_ms) {
    std::unique_lock<std::mutex> g(lock_);
    return cv_.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return returned_ >= n; });
  }
  // Net references the player kept: AddRefs minus Releases.
  int NetReferences() {
    std::lock_guard<std::mutex> g(lock_);
    return addrefs_ - releases_;
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<RecordedEvent> events_;
  size_t returned_ = 0;
  std::function<void(LONG, LONG)> hook_;
  int addrefs_ = 0;
  int releases_ = 0;
};

#pragma GCC diagnostic pop

// A player created on the calling thread, with its interfaces. The references are released in
// Release() or the destructor.
struct PlayerHandle {
  IOrvikDsPlayer* player = nullptr;
  IDsPlayerGraph* graph = nullptr;
  IDsPlayerControl* control = nullptr;
  IDsPlayerAudio* audio = nullptr;

  PlayerHandle() {
    HRESULT hr = player::CreateOrvikDsPlayer(nullptr, IID_IOrvikDsPlayer, reinterpret_cast<void**>(&player));
    EXPECT_EQ(hr, S_OK);
    if (player == nullptr) return;
    player->QueryInterface(IID_IDsPlayerGraph, reinterpret_cast<void**>(&graph));
    player->QueryInterface(IID_IDsPlayerControl, reinterpret_cast<void**>(&control));
    player->QueryInterface(IID_IDsPlayerAudio, reinterpret_cast<void**>(&audio));
  }
  ~PlayerHandle() { Release(); }
  PlayerHandle(const PlayerHandle&) = delete;
  PlayerHandle& operator=(const PlayerHandle&) = delete;

  // Drops all four references; the last one destroys the player.
  void Release() {
    if (audio) audio->Release();
    if (control) control->Release();
    if (graph) graph->Release();
    if (player) player->Release();
    audio = nullptr;
    control = nullptr;
    graph = nullptr;
    player = nullptr;
  }
  // Hands the four references to the caller as one: three are dropped now, `player` stays.
  IOrvikDsPlayer* DetachPlayer() {
    audio->Release();
    control->Release();
    graph->Release();
    IOrvikDsPlayer* p = player;
    audio = nullptr;
    control = nullptr;
    graph = nullptr;
    player = nullptr;
    return p;
  }
  LONG State() {
    LONG s = 0;
    control->GetState(&s);
    return s;
  }
};

// Dispatches this thread's messages until `done` holds or `timeout_ms` passes; returns `done()`.
inline bool PumpUntil(const std::function<bool()>& done, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Dispatches this thread's messages for `ms` milliseconds.
inline void PumpFor(int ms) {
  PumpUntil([] { return false; }, ms);
}

constexpr LONGLONG kUnits = 10000;  // 100-ns units per millisecond

}  // namespace orvik::test
