// A graph with its control interfaces and a capture renderer, for the format filters' tests, and
// the fixture files they play.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "orvik/platform/com/runtime.h"
#include "orvik/platform/media/events.h"
#include "orvik/platform/media/interfaces.h"
#include "orvik/platform/media/system_filters.h"
#include "orvik/test/capture_renderer.h"
#include "orvik/test/encoded_fixtures.h"
#include "orvik/test/test_graph.h"
#include "orvik/test/wave_fixture.h"

namespace orvik::test {

// The shared test graph with a capture renderer added (unless asked not to).
struct FormatGraph : TestGraph {
  ComPtr<CaptureRenderer> capture;

  explicit FormatGraph(bool with_capture = true) {
    if (!builder || !with_capture) return;
    capture = CaptureRenderer::Create();
    EXPECT_EQ(S_OK, builder->AddFilter(capture->filter(), L"Capture"));
  }

  // Runs to EC_COMPLETE; false when an error or a timeout comes first.
  bool PlayToEnd(LONG timeout_ms = 20000) {
    if (control->Run() < 0) return false;
    LONG code;
    LONG_PTR p1, p2;
    while (events->GetEvent(&code, &p1, &p2, timeout_ms) == S_OK) {
      events->FreeEventParams(code, p1, p2);
      if (code == EC_COMPLETE) return true;
      if (code == EC_ERRORABORT) return false;
    }
    return false;
  }
  std::vector<int16_t> Pcm() {
    std::vector<uint8_t> bytes = capture->Bytes();
    std::vector<int16_t> pcm(bytes.size() / 2);
    if (!pcm.empty()) std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    return pcm;
  }
  // Names of the filters in the graph, in its order.
  std::vector<CLSID> FilterClasses() {
    std::vector<CLSID> out;
    ComPtr<IEnumFilters> e;
    if (FAILED(builder->EnumFilters(e.put()))) return out;
    IBaseFilter* f = nullptr;
    while (e->Next(1, &f, nullptr) == S_OK) {
      CLSID c = GUID_NULL;
      f->GetClassID(&c);
      out.push_back(c);
      f->Release();
    }
    return out;
  }
  bool Has(REFCLSID clsid) {
    for (const CLSID& c : FilterClasses()) {
      if (c == clsid) return true;
    }
    return false;
  }
};

inline std::wstring Wide(const std::string& s) {
  return std::wstring(s.begin(), s.end());
}

inline ComPtr<IPin> FindPin(IBaseFilter* f, const wchar_t* id) {
  ComPtr<IPin> p;
  f->FindPin(id, p.put());
  return p;
}

}  // namespace orvik::test
