// A player wired to the route fakes: the fake system filters and CLSID_FilterGraph in place, a
// manager whose renderer is a fake filter labelled "renderer", and empty bag clones, so a test can
// call one route and read the log.
#pragma once

#include <gtest/gtest.h>

#include "graph_test_util.h"
#include "player/player.h"
#include "player_test_util.h"
#include "route_fake.h"

namespace orvik::test {

class RoutePlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    impl_ = static_cast<player::OrvikDsPlayer*>(p_.control);
    renderer_ = FakeFilter::Create(L"renderer", {{L"In", PINDIR_INPUT}}, false);
    manager_.SetRenderer(renderer_.get());
    ASSERT_EQ(p_.player->SetDsPlayerCsManager(IID_IUnknown, &manager_), S_OK);
    source_ = MediaBag::Create();
    destination_ = MediaBag::Create();
    impl_->m_pSourceMedia.assign(source_.get());
    impl_->m_pDestinationMedia.assign(destination_.get());
    ASSERT_EQ(p_.graph->CreateGraph(), S_OK);
    graph_ = RouteWorld::graphs().back();
    RouteWorld::log().clear();
  }
  void TearDown() override { p_.Release(); }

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
  PlayerHandle p_;
  player::OrvikDsPlayer* impl_ = nullptr;
  ComPtr<MediaBag> source_, destination_;
  ComPtr<RouteGraph> graph_;
};

}  // namespace orvik::test
