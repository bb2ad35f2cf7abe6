/*
 * Creates a filter graph through COM, pulls its queued events one at a time, freeing each, until
 * the wanted one comes, and stops the graph before the members release their interfaces.
 */
#include "orvik/test/test_graph.h"

#include <gtest/gtest.h>

#include "orvik/platform/com/runtime.h"
#include "orvik/platform/media/events.h"
#include "orvik/platform/media/system_filters.h"

namespace orvik::test {

TestGraph::TestGraph() {
  EXPECT_EQ(S_OK,
            CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, builder.put_void()));
  if (!builder) return;
  builder.As(IID_IMediaControl, &control);
  builder.As(IID_IMediaEventEx, &events);
  builder.As(IID_IMediaSeeking, &seeking);
}

TestGraph::~TestGraph() {
  if (control) control->Stop();
}

std::vector<LONG> TestGraph::DrainEvents(LONG quiet_ms) {
  std::vector<LONG> codes;
  LONG code;
  LONG_PTR p1, p2;
  while (events->GetEvent(&code, &p1, &p2, quiet_ms) == S_OK) {
    codes.push_back(code);
    events->FreeEventParams(code, p1, p2);
  }
  return codes;
}

// The timeout starts anew with each event, so a stream of other events can hold the call longer
// than `timeout_ms`.
bool TestGraph::WaitForEvent(LONG wanted, LONG timeout_ms, LONG_PTR* param1) {
  LONG code;
  LONG_PTR p1, p2;
  while (events->GetEvent(&code, &p1, &p2, timeout_ms) == S_OK) {
    events->FreeEventParams(code, p1, p2);
    // Noted before the comparison, so a wait for EC_ERRORABORT itself records its code too.
    if (code == EC_ERRORABORT) error = static_cast<HRESULT>(p1);
    if (code == wanted) {
      if (param1) *param1 = p1;
      return true;
    }
  }
  return false;
}

void TestGraph::RunToCompletion(LONG timeout_ms) {
  ASSERT_EQ(S_OK, control->Run());
  ASSERT_TRUE(WaitForEvent(EC_COMPLETE, timeout_ms)) << "no completion";
}

}  // namespace orvik::test
