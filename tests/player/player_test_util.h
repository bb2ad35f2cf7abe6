// Helpers shared by the player tests: a player with its four interfaces and a pump for the hidden
// window's thread. The recording callback is the shared one of tests/support.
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
#include "orvik/test/recording_callback.h"
#include "player/player_factory.h"

namespace orvik::test {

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
