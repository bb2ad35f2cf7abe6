// Small helpers the media tests share: a graph with its control interfaces, fixture files, and
// event draining.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvik/platform/com/runtime.h"
#include "orvik/platform/media/interfaces.h"
#include "orvik/platform/media/system_filters.h"
#include "orvik/test/capture_renderer.h"
#include "orvik/test/wave_fixture.h"

namespace orvik::test {

struct Graph {
  ComPtr<IGraphBuilder> builder;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEventEx> events;
  ComPtr<IMediaSeeking> seeking;

  Graph() {
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     builder.put_void()));
    if (!builder) return;
    builder.As(IID_IMediaControl, &control);
    builder.As(IID_IMediaEventEx, &events);
    builder.As(IID_IMediaSeeking, &seeking);
  }
  ~Graph() {
    if (control) control->Stop();
  }

  // Events until the queue stays empty for `quiet_ms`.
  std::vector<LONG> DrainEvents(LONG quiet_ms = 0) {
    std::vector<LONG> codes;
    LONG code;
    LONG_PTR p1, p2;
    while (events->GetEvent(&code, &p1, &p2, quiet_ms) == S_OK) {
      codes.push_back(code);
      events->FreeEventParams(code, p1, p2);
    }
    return codes;
  }
  // Waits for one event with `code`, skipping others; false on timeout.
  bool WaitForEvent(LONG wanted, LONG timeout_ms, LONG_PTR* param1 = nullptr) {
    LONG code;
    LONG_PTR p1, p2;
    while (events->GetEvent(&code, &p1, &p2, timeout_ms) == S_OK) {
      events->FreeEventParams(code, p1, p2);
      if (code == wanted) {
        if (param1) *param1 = p1;
        return true;
      }
    }
    return false;
  }
};

inline std::wstring Wide(const std::string& s) {
  return std::wstring(s.begin(), s.end());
}

// Writes a tone fixture and returns its path.
inline std::string WriteTone(const std::string& name, const WaveSpec& tone) {
  std::string path = FixturePath(name);
  EXPECT_TRUE(WriteBytes(path, MakeWaveFile(tone)));
  return path;
}

inline REFERENCE_TIME Ms(LONGLONG ms) {
  return ms * 10000;
}

}  // namespace orvik::test
