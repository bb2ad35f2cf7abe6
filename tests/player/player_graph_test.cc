// IDsPlayerGraph against the fake graph: argument checks, the life of the graph, and the filter
// operations that do not need pins.
#include "orvik/platform/com/runtime.h"
#include "orvik/test/watchdog.h"
#include "player/player.h"
#include "player_test_peer.h"
#include "player_test_util.h"

namespace orvik::test {
namespace {

using namespace std::chrono_literals;

// {0B5D2E71-6C1A-4F0E-9D35-3E8A7C2B9F14}: a pinless test filter registered for these tests.
constexpr CLSID kPinlessFilter = {0x0B5D2E71, 0x6C1A, 0x4F0E, {0x9D, 0x35, 0x3E, 0x8A, 0x7C, 0x2B, 0x9F, 0x14}};
// Registered nowhere.
constexpr CLSID kUnknownClass = {0x0B5D2E72, 0x6C1A, 0x4F0E, {0x9D, 0x35, 0x3E, 0x8A, 0x7C, 0x2B, 0x9F, 0x14}};

// Drives one player through IDsPlayerGraph while a factory hands it scripted fake graphs, and
// reads the effect back from return codes, recorded graph calls and reference counts. Each test
// gets its own fixture, with the pinless filter class registered before the body and unregistered
// after it. A test sets a script on the factory before the CreateGraph call that should see it,
// and factory_.Last() then gives the graph from that call. The members are destroyed in reverse
// order, so the player goes first, while the factory that made its graph still exists.
class PlayerGraphTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::RegisterClassCreator(kPinlessFilter, &CreatePinlessFilter); }
  void TearDown() override { platform::UnregisterClassCreator(kPinlessFilter); }

  // Declared first and so destroyed last, which keeps the watchdog in place while the player and
  // the factory are torn down.
  Watchdog dog_{20s, "PlayerGraphTest"};
  FakeGraphFactory factory_;
  PlayerHandle p_;
};

TEST_F(PlayerGraphTest, ArgumentChecksComeBeforeTheGraph) {
  IDsPlayerGraph* g = p_.graph;
  void* out = reinterpret_cast<void*>(1);
  IBaseFilter* filter = reinterpret_cast<IBaseFilter*>(1);
  // With a graph present, an object that is not a filter yields E_NOINTERFACE. Here such an object
  // yields E_UNEXPECTED, so the order is null check, then graph check, then the query for the
  // filter interface.
  IUnknown* some = p_.graph;  // any non-null unknown
  struct Case {
    const char* what;
    HRESULT got;
    HRESULT want;
  } noGraph[] = {
      {"Insert NULL", g->InsertFilterBeforeRenderer(kPinlessFilter, L"x", L"In", L"Out", IID_IBaseFilter, nullptr),
       E_POINTER},
      {"FindAudio NULL", g->FindAudioRenderer(IID_IBaseFilter, nullptr), E_POINTER},
      {"FindVideo NULL", g->FindVideoRenderer(IID_IBaseFilter, nullptr), E_POINTER},
      {"QueryGraph NULL", g->QueryGraph(IID_IGraphBuilder, nullptr), E_POINTER},
      {"ByName NULL", g->GetFilterByName(L"x", IID_IBaseFilter, nullptr), E_POINTER},
      {"AddByClsid NULL", g->AddFilterByClsid(kPinlessFilter, nullptr, nullptr), E_POINTER},
      {"Connect NULL up", g->ConnectFilters(IID_IBaseFilter, nullptr, L"Out", IID_IBaseFilter, some, L"In"), E_POINTER},
      {"Connect NULL down", g->ConnectFilters(IID_IBaseFilter, some, L"Out", IID_IBaseFilter, nullptr, L"In"),
       E_POINTER},
      {"Disconnect NULL", g->DisconnectPin(IID_IBaseFilter, nullptr, L"In", IID_IPin, &out, &out), E_POINTER},
      {"Connect", g->ConnectFilters(IID_IBaseFilter, some, L"Out", IID_IBaseFilter, some, L"In"), E_UNEXPECTED},
      {"Disconnect", g->DisconnectPin(IID_IBaseFilter, some, L"In", IID_IPin, &out, &out), E_UNEXPECTED},
      {"ReleaseGraph", g->ReleaseGraph(), S_OK},
  };
  for (const auto& k : noGraph) EXPECT_EQ(k.got, k.want) << k.what << ": " << DsPlayerStatusToString(k.got);

  // The out-pointer methods clear their out-pointer before they report the missing graph.
  using Call = std::function<HRESULT(void**)>;
  // ConnectFilters is left out because it has no out-pointer, and DisconnectPin because it leaves
  // its two out-pointers as they were when a pin lookup fails.
  std::vector<std::pair<const char*, Call>> clearing = {
      {"Insert",
       [&](void** pp) {
         return g->InsertFilterBeforeRenderer(kPinlessFilter, L"x", L"In", L"Out", IID_IBaseFilter, pp);
       }},
      {"FindAudio", [&](void** pp) { return g->FindAudioRenderer(IID_IBaseFilter, pp); }},
      {"FindVideo", [&](void** pp) { return g->FindVideoRenderer(IID_IBaseFilter, pp); }},
      {"QueryGraph", [&](void** pp) { return g->QueryGraph(IID_IGraphBuilder, pp); }},
      {"ByName", [&](void** pp) { return g->GetFilterByName(L"x", IID_IBaseFilter, pp); }},
      {"AddByClsid",
       [&](void** pp) { return g->AddFilterByClsid(kPinlessFilter, nullptr, reinterpret_cast<IBaseFilter**>(pp)); }},
  };
  for (auto& [what, call] : clearing) {
    // Reset for each call: the one before has left null here, and a method that never wrote its
    // out-pointer would then pass.
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(call(&out), E_UNEXPECTED) << what;
    EXPECT_EQ(out, nullptr) << what;
  }
  (void)filter;
  EXPECT_EQ(factory_.CreatedCount(), 0);
}

TEST_F(PlayerGraphTest, CreateGraphSetsMediaTimeAndNotifiesTheHiddenWindow) {
  ASSERT_EQ(p_.graph->CreateGraph(), S_OK);
  auto graph = factory_.Last();
  ASSERT_TRUE(graph);
  ASSERT_EQ(graph->CallsNamed("SetTimeFormat").size(), 1u);
  EXPECT_EQ(graph->CallsNamed("SetTimeFormat")[0].a, 1);  // TIME_FORMAT_MEDIA_TIME
  EXPECT_NE(graph->NotifyWindow(), nullptr);
  EXPECT_EQ(static_cast<UINT>(graph->NotifyMessage()), player::DsPlayEventMessage());
  // RegisterWindowMessageW returns the same number for the same string within a session, so
  // equality here pins the string behind DsPlayEventMessage.
  EXPECT_EQ(player::DsPlayEventMessage(), RegisterWindowMessageW(L"TolvaneDSPlayEvent"));

  IGraphBuilder* builder = nullptr;
  ASSERT_EQ(p_.graph->QueryGraph(IID_IGraphBuilder, reinterpret_cast<void**>(&builder)), S_OK);
  EXPECT_EQ(static_cast<IGraphBuilder*>(graph.get()), builder);
  builder->Release();
}

TEST_F(PlayerGraphTest, SecondCreateGraphReplacesTheFirstAndReleaseGraphLetsGo) {
  ASSERT_EQ(p_.graph->CreateGraph(), S_OK);
  auto first = factory_.Last();
  ASSERT_EQ(p_.graph->CreateGraph(), S_OK);
  auto second = factory_.Last();
  ASSERT_NE(first.get(), second.get());
  // Only the factory and this test still hold the first graph.
  EXPECT_EQ(first->RefCount(), 2);
  EXPECT_GT(second->RefCount(), 2);
  EXPECT_EQ(first->Count("Stop") + first->Count("Pause"), 0);  // released without being stopped
  EXPECT_EQ(p_.graph->ReleaseGraph(), S_OK);
  // Back to the factory and the test alone, so ReleaseGraph has dropped every reference the player
  // took, however many there were above.
  EXPECT_EQ(second->RefCount(), 2);
  EXPECT_EQ(p_.control->Play(), E_UNEXPECTED);
  EXPECT_EQ(p_.graph->ReleaseGraph(), S_OK);
}

TEST_F(PlayerGraphTest, CreateGraphFailures) {
  factory_.FailCreation(REGDB_E_CLASSNOTREG);
  // The factory's own code is not passed on: REGDB_E_CLASSNOTREG comes out as E_FAIL, whereas the
  // failing SetTimeFormat further down comes out unchanged as E_NOTIMPL.
  EXPECT_EQ(p_.graph->CreateGraph(), E_FAIL);
  EXPECT_EQ(p_.control->Play(), E_UNEXPECTED);
  // S_OK ends the forced failure; otherwise the next CreateGraph would stop at creation and never
  // reach the scripted step.
  factory_.FailCreation(S_OK);

  // A step that fails after the graph exists leaves the earlier interfaces in place.
  FakeGraphScript script;
  script.set_time_format_result = E_NOTIMPL;
  factory_.SetScript(script);
  EXPECT_EQ(p_.graph->CreateGraph(), E_NOTIMPL);
  IGraphBuilder* builder = nullptr;
  EXPECT_EQ(p_.graph->QueryGraph(IID_IGraphBuilder, reinterpret_cast<void**>(&builder)), S_OK);
  if (builder) builder->Release();
  EXPECT_EQ(factory_.Last()->NotifyWindow(), nullptr);  // step 8 never ran
}

TEST_F(PlayerGraphTest, CreateGraphClearsTheVbrHeaderFlag) {
  auto* impl = static_cast<player::OrvikDsPlayer*>(p_.control);
  // Set by hand through the peer, so that the 0 at the end comes from CreateGraph and not from the
  // field's initial value.
  PlayerTestPeer::VbrHeader(impl).m_bHeaderFound = 1;
  PlayerTestPeer::VbrHeader(impl).m_lDurationSec = 42;
  ASSERT_EQ(p_.graph->CreateGraph(), S_OK);
  EXPECT_EQ(PlayerTestPeer::VbrHeader(impl).m_bHeaderFound, 0);
}

TEST_F(PlayerGraphTest, RendererSearchUsesTheBasicAudioMarker) {
  ASSERT_EQ(p_.graph->CreateGraph(), S_OK);
  IBaseFilter* renderer = nullptr;
  EXPECT_EQ(p_.graph->FindAudioRenderer(IID_IBaseFilter, reinterpret_cast<void**>(&renderer)), S_OK);
  ASSERT_NE(renderer, nullptr);
  IBaseFilter* named = nullptr;
  EXPECT_EQ(p_.graph->GetFilterByName(L"Fake Renderer", IID_IBaseFilter, reinterpret_cast<void**>(&named)), S_OK);
  EXPECT_EQ(named, renderer);
  named->Release();
  renderer->Release();
  void* video = reinterpret_cast<void*>(1);
  EXPECT_EQ(p_.graph->FindVideoRenderer(IID_IBaseFilter, &video), E_FAIL);
  EXPECT_EQ(video, nullptr);

  FakeGraphScript script;
  script.has_basic_audio = false;
  factory_.SetScript(script);
  // The script applies to graphs made after it is set, so a second CreateGraph is needed to swap
  // out the graph that has the marker.
  ASSERT_EQ(p_.graph->CreateGraph(), S_OK);
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(p_.graph->FindAudioRenderer(IID_IBaseFilter, &none), E_FAIL);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(p_.graph->GetFilterByName(L"no such filter", IID_IBaseFilter, &none), VFW_E_NOT_FOUND);
}

TEST_F(PlayerGraphTest, AddFilterByClsid) {
  ASSERT_EQ(p_.graph->CreateGraph(), S_OK);
  IBaseFilter* filter = reinterpret_cast<IBaseFilter*>(1);
  EXPECT_EQ(p_.graph->AddFilterByClsid(kUnknownClass, nullptr, &filter), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(filter, nullptr);
  EXPECT_EQ(p_.graph->AddFilterByClsid(kPinlessFilter, nullptr, &filter), S_OK);
  ASSERT_NE(filter, nullptr);
  // One call for two attempts: the unknown class failed at creation and never reached the graph.
  EXPECT_EQ(factory_.Last()->Count("AddFilter"), 1);
  filter->Release();
}

TEST_F(PlayerGraphTest, InsertWithoutAudioRendererFailsButLeavesTheFilterInTheGraph) {
  FakeGraphScript script;
  script.has_basic_audio = false;
  factory_.SetScript(script);
  ASSERT_EQ(p_.graph->CreateGraph(), S_OK);
  void* out = reinterpret_cast<void*>(1);
  // The new filter is created and added under its name before the renderer is looked for, and the
  // failure does not take it out again. The caller gets a null pointer but can still reach the
  // filter through GetFilterByName.
  EXPECT_EQ(p_.graph->InsertFilterBeforeRenderer(kPinlessFilter, L"Spliced", L"In", L"Out", IID_IBaseFilter, &out),
            E_FAIL);
  EXPECT_EQ(out, nullptr);
  IBaseFilter* spliced = nullptr;
  EXPECT_EQ(p_.graph->GetFilterByName(L"Spliced", IID_IBaseFilter, reinterpret_cast<void**>(&spliced)), S_OK);
  ASSERT_NE(spliced, nullptr);
  spliced->Release();
  // This graph has no renderer either, yet the answer is the creation code and not E_FAIL, so
  // creation comes before the search.
  EXPECT_EQ(p_.graph->InsertFilterBeforeRenderer(kUnknownClass, L"Never", L"In", L"Out", IID_IBaseFilter, &out),
            REGDB_E_CLASSNOTREG);
}

TEST_F(PlayerGraphTest, ConnectAndDisconnectReportPinLookupFailures) {
  ASSERT_EQ(p_.graph->CreateGraph(), S_OK);
  IBaseFilter* filter = nullptr;
  ASSERT_EQ(p_.graph->AddFilterByClsid(kPinlessFilter, nullptr, &filter), S_OK);
  // One filter can serve as both ends because it has no pins: a lookup by pin name fails on either
  // side.
  EXPECT_EQ(p_.graph->ConnectFilters(IID_IBaseFilter, filter, L"Out", IID_IBaseFilter, filter, L"In"), VFW_E_NOT_FOUND);
  // Two different markers, so that a write to either pointer, or a swap of the two, would show.
  void* pin = reinterpret_cast<void*>(1);
  void* peer = reinterpret_cast<void*>(2);
  EXPECT_EQ(p_.graph->DisconnectPin(IID_IBaseFilter, filter, L"In", IID_IPin, &pin, &peer), VFW_E_NOT_FOUND);
  EXPECT_EQ(pin, reinterpret_cast<void*>(1));  // not written when an earlier step fails
  EXPECT_EQ(peer, reinterpret_cast<void*>(2));
  // An object that is not a filter.
  EXPECT_EQ(p_.graph->ConnectFilters(IID_IBaseFilter, p_.control, L"Out", IID_IBaseFilter, filter, L"In"),
            E_NOINTERFACE);
  filter->Release();
}

}  // namespace
}  // namespace orvik::test
