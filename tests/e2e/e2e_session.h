// The player the end-to-end tests drive: one player with a capture renderer behind the host's
// manager and a recording callback, on the calling thread (which pumps its messages).
#pragma once

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "graph_test_util.h"
#include "orvik/player_types.h"
#include "orvik/test/capture_renderer.h"
#include "player/player.h"
#include "player_test_util.h"

namespace orvik::test {

struct Pcm {
  WAVEFORMATEX format = {};
  std::vector<uint8_t> bytes;
  size_t Frames() const { return format.nBlockAlign ? bytes.size() / format.nBlockAlign : 0; }
};

class Session {
 public:
  Session() {
    capture_ = CaptureRenderer::Create();
    manager_.SetRenderer(capture_->filter());
    EXPECT_EQ(p_.player->SetDsPlayerCsManager(IID_IUnknown, &manager_), S_OK);
    EXPECT_EQ(p_.player->SetPlayerCallback(IID_IUnknown, &callback_), S_OK);
  }
  HRESULT Open(IQuenCsMedia* source, IQuenCsMedia* destination) {
    return p_.player->OpenDsPlayer(IID_IQuenCsMedia, source, IID_IQuenCsMedia, destination, 0);
  }
  HRESULT Open(const std::string& path) {
    auto destination = MediaBag::Create();
    return Open(SourceBag(Wide(path), L"e2e-cookie").get(), destination.get());
  }
  // Plays to the end; true when exactly one completion with the cookie arrived, in state 2.
  ::testing::AssertionResult PlayToEnd() {
    HRESULT hr = p_.control->Play();
    if (hr != S_OK) return ::testing::AssertionFailure() << "Play: " << DsPlayerStatusToString(hr);
    if (!PumpUntil([&] { return CompleteCount() >= 1; }, 60000))
      return ::testing::AssertionFailure() << "no DSPE_COMPLETE";
    PumpFor(50);
    if (CompleteCount() != 1) return ::testing::AssertionFailure() << CompleteCount() << " completions";
    for (const auto& e : callback_.Events()) {
      if (e.event != DSPE_COMPLETE) continue;
      if (e.state != DSPS_STOPPED) return ::testing::AssertionFailure() << "state " << e.state;
      if (e.cookie == nullptr || std::wcscmp(e.cookie, L"e2e-cookie") != 0)
        return ::testing::AssertionFailure() << "wrong cookie";
    }
    if (p_.State() != DSPS_STOPPED) return ::testing::AssertionFailure() << "player state " << p_.State();
    return ::testing::AssertionSuccess();
  }
  int CompleteCount() {
    int n = 0;
    for (const auto& e : callback_.Events()) n += e.event == DSPE_COMPLETE;
    return n;
  }
  Pcm Captured() {
    Pcm pcm;
    const media::MediaType type = capture_->ConnectedType();
    const WAVEFORMATEX* wf = type.WaveFormat();
    if (wf) pcm.format = *wf;
    pcm.bytes = capture_->Bytes();
    return pcm;
  }
  // The next open gets a fresh capture renderer (a filter belongs to one graph).
  void NewCapture() {
    capture_ = CaptureRenderer::Create();
    manager_.SetRenderer(capture_->filter());
  }
  // Every event the callback has had, in order.
  std::vector<RecordedEvent> Events() { return callback_.Events(); }
  PlayerHandle& handle() { return p_; }
  CaptureRenderer* capture() { return capture_.get(); }

 private:
  RecordingCallback callback_;
  TestManager manager_;
  ComPtr<CaptureRenderer> capture_;
  PlayerHandle p_;
};

}  // namespace orvik::test
