// A filter graph of the media engine for tests: made through CoCreateInstance(CLSID_FilterGraph)
// with its control, event and seeking interfaces, stopped when it goes. Used on one thread.
#pragma once

#include <vector>

#include "orvik/platform/com/com_ptr.h"
#include "orvik/platform/media/interfaces.h"

namespace orvik::test {

struct TestGraph {
  ComPtr<IGraphBuilder> builder;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEventEx> events;
  ComPtr<IMediaSeeking> seeking;
  // The code of the last EC_ERRORABORT that WaitForEvent passed, S_OK while there was none.
  HRESULT error = S_OK;

  TestGraph();
  ~TestGraph();
  TestGraph(const TestGraph&) = delete;
  TestGraph& operator=(const TestGraph&) = delete;

  // Events until the queue stays empty for `quiet_ms`.
  std::vector<LONG> DrainEvents(LONG quiet_ms = 0);
  // Waits for one event with `wanted`, skipping others (an EC_ERRORABORT among them is noted in
  // `error`); false on timeout. `param1`, when given, receives the event's first parameter.
  bool WaitForEvent(LONG wanted, LONG timeout_ms, LONG_PTR* param1 = nullptr);
  // Runs the graph and waits for EC_COMPLETE; a fatal test failure when it cannot run or does not
  // complete in time (call it inside ASSERT_NO_FATAL_FAILURE to stop the test there).
  void RunToCompletion(LONG timeout_ms = 10000);
};

}  // namespace orvik::test
