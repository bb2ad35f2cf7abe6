// A route context wired to the route fakes: the fake system filters and CLSID_FilterGraph in
// place, a manager whose renderer is a fake filter labelled "renderer", empty bag clones and a
// graph, so a test can call one route and read the log.
#pragma once

#include <gtest/gtest.h>

#include "graph/route_context.h"
#include "graph/routes.h"
#include "graph_test_util.h"
#include "orvik/media_bag.h"
#include "route_fake.h"

namespace orvik::test {

// What a route sees of its caller, as plain fields a test sets and reads: the graph (made as
// CLSID_FilterGraph, so the route world records it), the bags, the manager, the output flag, the
// play range, and what the routes leave (the rate-fixed flag, the published VBR header).
class FakeRouteContext final : public graph::RouteContext {
 public:
  IGraphBuilder* Graph() override { return graph.get(); }
  HRESULT CreateGraph() override {
    ++graphs_created;
    graph.reset();
    return CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.put_void());
  }
  IQuenCsMedia* SourceMedia() override { return source.get(); }
  IQuenCsMedia* DestinationMedia() override { return destination.get(); }
  ComPtr<ICsManager> Manager() override { return manager; }
  bool NativeOutput() override { return native_output; }
  LONG StartTime() override { return start_time; }
  LONG StopTime() override { return stop_time; }
  void SetRateFixed(bool fixed) override { rate_fixed = fixed; }
  void PublishVbrHeader(const VbrHeaderInfo& header) override {
    ++vbr_published;
    vbr_header = header;
  }

  ComPtr<IGraphBuilder> graph;
  ComPtr<IQuenCsMedia> source;
  ComPtr<IQuenCsMedia> destination;
  ComPtr<ICsManager> manager;
  bool native_output = true;
  LONG start_time = -1;
  LONG stop_time = -1;
  bool rate_fixed = false;
  VbrHeaderInfo vbr_header;
  int vbr_published = 0;
  int graphs_created = 0;
};

// The route world, a manager handing out the fake renderer, and the log checks.
class RouteWorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    renderer_ = FakeFilter::Create(L"renderer", {{L"In", PINDIR_INPUT}}, false);
    manager_.SetRenderer(renderer_.get());
  }

  // A BSTR the test owns for the call.
  struct Bstr {
    BSTR b;
    explicit Bstr(const std::wstring& s) : b(SysAllocString(s.c_str())) {}
    ~Bstr() { SysFreeString(b); }
  };

  static std::wstring Expand(const std::wstring& entry, const std::wstring& path) {
    std::wstring out = entry;
    size_t at = out.find(L'$');
    if (at != std::wstring::npos) out.replace(at, 1, path);
    return out;
  }
  // Every entry in order (not necessarily adjacent), '$' standing for `path`.
  static ::testing::AssertionResult LogHasInOrder(const std::vector<std::wstring>& entries, const std::wstring& path) {
    int last = -1;
    for (const auto& e : entries) {
      const std::wstring want = Expand(e, path);
      const auto& log = RouteWorld::log();
      int found = -1;
      for (size_t i = static_cast<size_t>(last + 1); i < log.size(); ++i) {
        if (log[i] == want) {
          found = static_cast<int>(i);
          break;
        }
      }
      if (found < 0) {
        std::string narrow(want.begin(), want.end());
        std::wstring dump = RouteWorld::Dump();
        return ::testing::AssertionFailure() << "missing (in order) \"" << narrow << "\" in\n"
                                             << std::string(dump.begin(), dump.end());
      }
      last = found;
    }
    return ::testing::AssertionSuccess();
  }
  static ::testing::AssertionResult LogLacks(const std::vector<std::wstring>& entries, const std::wstring& path) {
    for (const auto& e : entries) {
      const std::wstring want = Expand(e, path);
      if (RouteWorld::Has(want)) {
        std::string narrow(want.begin(), want.end());
        return ::testing::AssertionFailure() << "unexpected \"" << narrow << "\"";
      }
    }
    return ::testing::AssertionSuccess();
  }

  RouteWorld world_;
  TestManager manager_;
  ComPtr<FakeFilter> renderer_;
};

// A fake route context over the route world, with empty bags and a graph of its own.
class RouteContextTest : public RouteWorldTest {
 protected:
  void SetUp() override {
    RouteWorldTest::SetUp();
    ctx_.manager.assign(&manager_);
    source_ = MediaBag::Create();
    destination_ = MediaBag::Create();
    ctx_.source.assign(source_.get());
    ctx_.destination.assign(destination_.get());
    ASSERT_EQ(ctx_.CreateGraph(), S_OK);
    ctx_.graphs_created = 0;
    graph_ = RouteWorld::graphs().back();
    RouteWorld::log().clear();
  }

  ComPtr<MediaBag> source_, destination_;
  ComPtr<RouteGraph> graph_;
  FakeRouteContext ctx_;  // declared last: it releases the graph and the manager first
};

}  // namespace orvik::test
