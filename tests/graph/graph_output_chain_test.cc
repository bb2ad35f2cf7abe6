// The output chain: the output format asked of the converter, its channel mix, the envelope's
// configuration and range check, and the host's output filter.
#include <optional>

#include "graph/filter_module_loader.h"
#include "graph/route_helpers.h"
#include "orvik/modules/envelope_interfaces.h"
#include "orvik/modules/fsconv_interfaces.h"
#include "orvik/modules/module_ids.h"
#include "orvik/platform/media/status.h"
#include "orvik/player_types.h"
#include "route_context_fixture.h"

namespace orvik::test {
namespace {

// Asks the component module for the class directly, with no graph involved, so the channel mix
// test can examine a converter that no route has configured. The reference lands in the caller's
// ComPtr; check the HRESULT before using it.
HRESULT CoCreateInstanceFromConverterModule(ComPtr<IBaseFilter>& out) {
  return graph::CreateInstanceFromModule(graph::ComponentModule(), modules::kFsConvModuleName,
                                         CLSID_TolvaneFsConvFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         out.put_void());
}

// An empty optional means the property is not put in the destination bag at all, which is
// different from putting 0. A 0 in the src fields stands for a source value the route does not
// know.
struct FormatCase {
  const char* name;
  std::optional<LONG> channels, bits, max_bits, rate;  // destination bag
  LONG src_bits, src_rate, src_channels;
  // A flag held as a number; nonzero sets ctx_.native_output. In the table it matters for the
  // rate: 192000 becomes 96000 when native and stays 192000 when converting.
  LONG native;
  LONG want_bits, want_rate, want_channels;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in
// failures in place of the struct's raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.name;
}

// An explicit bit size wins even over a smaller maximum: 32 with max 8 gives 32. Otherwise the
// source size is capped by the maximum, which acts as 16 when absent: 24 gives 16, 24 with max 24
// stays 24, and 8 stays 8. The 100000 row guards the edge of the native rate limit, where the rate
// must still pass unchanged.
const FormatCase kFormatCases[] = {
    {"EmptyBagUnknownSource", {}, {}, {}, {}, 0, 0, 2, 1, 16, 44100, 2},
    {"Wave16Stereo", {}, {}, {}, {}, 16, 44100, 2, 1, 16, 44100, 2},
    {"Wave24CappedAt16", {}, {}, {}, {}, 24, 48000, 2, 1, 16, 48000, 2},
    {"Wave24WithMax24", {}, {}, 24, {}, 24, 48000, 2, 1, 24, 48000, 2},
    {"Wave8KeepsEight", {}, {}, {}, {}, 8, 22050, 1, 1, 8, 22050, 1},
    {"MaxBelowSource", {}, {}, 8, {}, 16, 44100, 2, 1, 8, 44100, 2},
    {"Rate192kNativeBecomes96k", {}, {}, {}, {}, 16, 192000, 2, 1, 16, 96000, 2},
    {"Rate192kConvertingStays", {}, {}, {}, {}, 16, 192000, 2, 0, 16, 192000, 2},
    {"Rate100kIsNotAbove", {}, {}, {}, {}, 16, 100000, 2, 1, 16, 100000, 2},
    {"ExplicitFormatWins", 1, 32, 8, 8000, 24, 192000, 6, 1, 32, 8000, 1},
    {"SourceChannelsZeroGivesStereo", {}, {}, {}, {}, 16, 44100, 0, 1, 16, 44100, 2},
    {"SixChannelSourceKeepsSix", {}, {}, {}, {}, 16, 44100, 6, 1, 16, 44100, 6},
};

class OutputFormat : public RouteContextTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(OutputFormat, FollowsDestinationThenSource) {
  const FormatCase& k = GetParam();
  // Only properties with a value are put, so the rows with empty optionals exercise a missing
  // property.
  if (k.channels) destination_->PutLong(PROPID_CHANNELS, *k.channels);
  if (k.bits) destination_->PutLong(PROPID_BITS_PER_SAMPLE, *k.bits);
  if (k.max_bits) destination_->PutLong(PROPID_MAX_BITS_PER_SAMPLE, *k.max_bits);
  if (k.rate) destination_->PutLong(PROPID_SAMPLE_RATE, *k.rate);
  ctx_.native_output = k.native != 0;
  // No row expects -7, so an output the function leaves unwritten fails the comparisons below.
  LONG bits = -7, rate = -7, channels = -7;
  EXPECT_EQ(graph::GetOutputFormat(ctx_, k.src_bits, k.src_rate, k.src_channels, &bits, &rate, &channels), S_OK);
  EXPECT_EQ(bits, k.want_bits);
  EXPECT_EQ(rate, k.want_rate);
  EXPECT_EQ(channels, k.want_channels);
}

// The row's name becomes the test's suffix, so names must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, OutputFormat, ::testing::ValuesIn(kFormatCases),
                         [](const auto& info) { return std::string(info.param.name); });

// pin_ is the open output that the functions under test extend. upstream_ owns that pin's filter
// and is not added to the graph here.
class OutputChainTest : public RouteContextTest {
 protected:
  void SetUp() override {
    RouteContextTest::SetUp();
    upstream_ = FakeFilter::Create(L"up", {{L"Output", PINDIR_OUTPUT}}, false);
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests can use
    // pin_ without checking it.
    ASSERT_EQ(upstream_->FindPin(L"Output", pin_.put()), S_OK);
  }
  // Null means either no converter or more than one, so a step that inserted a second one would
  // not go unnoticed. No reference is added here; the pointer relies on the graph keeping the
  // filter.
  IBaseFilter* OnlyConverter() {
    auto found = graph_->FiltersLabelled(L"fsconv");
    return found.size() == 1 ? found[0] : nullptr;
  }
  ComPtr<FakeFilter> upstream_;
  ComPtr<IPin> pin_;
};

TEST_F(OutputChainTest, ConverterIsConfiguredBeforeItsInputIsConnected) {
  destination_->PutLong(PROPID_SAMPLE_RATE, 48000);
  ComPtr<IPin> out;
  // The bag's 48000 replaces the source's 96000, while the 24 source bits drop to 16 because the
  // bag sets no maximum.
  ASSERT_EQ(graph::InsertFormatConverter(ctx_, 24, 96000, 2, pin_.get(), out.put()), S_OK);
  ASSERT_TRUE(out);
  EXPECT_EQ(PinLabel(out.get()), L"fsconv.Out");
  // The log proves only that adding precedes connecting. The format itself is read back from the
  // converter below.
  EXPECT_TRUE(LogHasInOrder({L"add fsconv", L"connect up.Output>fsconv.In"}, L""));
  ComPtr<IFsConvOutputFormat> format;
  ASSERT_EQ(OnlyConverter()->QueryInterface(IID_IFsConvOutputFormat, format.put_void()), S_OK);
  LONG bits = 0, rate = 0, channels = 0;
  format->GetOutputFormat(&bits, &rate, &channels);
  EXPECT_EQ(bits, 16);
  EXPECT_EQ(rate, 48000);
  EXPECT_EQ(channels, 2);
}

TEST_F(OutputChainTest, RefusedSampleSizeFallsBackToTheSourceOnes) {
  destination_->PutLong(PROPID_BITS_PER_SAMPLE, 12);  // no converter makes 12-bit samples
  ComPtr<IPin> out;
  ASSERT_EQ(graph::InsertFormatConverter(ctx_, 24, 44100, 2, pin_.get(), out.put()), S_OK);
  ComPtr<IFsConvOutputFormat> format;
  ASSERT_EQ(OnlyConverter()->QueryInterface(IID_IFsConvOutputFormat, format.put_void()), S_OK);
  LONG bits = 0, rate = 0, channels = 0;
  format->GetOutputFormat(&bits, &rate, &channels);
  // The fallback asks for the source's own size, so the cap of 16 that applies to an empty bag
  // does not apply here.
  EXPECT_EQ(bits, 24);

  // A route that does not know the source's size (0) has nothing to fall back on: the second
  // refusal ends the step, and the converter stays in the graph unconnected.
  RouteWorld::log().clear();
  ComPtr<IPin> again;
  EXPECT_TRUE(FAILED(graph::InsertFormatConverter(ctx_, 0, 0, 2, pin_.get(), again.put())));
  EXPECT_TRUE(RouteWorld::Has(L"add fsconv"));
  EXPECT_FALSE(RouteWorld::Has(L"connect up.Output>fsconv.In"));
}

TEST_F(OutputChainTest, ChannelMixFoldsOnlySurroundToStereoOrLess) {
  // Mode 2 needs more than two source channels and at most two output channels. 3 to 2 is the
  // smallest fold; 6 to 3 loses channels too but keeps mode 0, because the output is still wider
  // than stereo.
  const struct {
    LONG src, out, mode;
  } cases[] = {{6, 2, 2}, {6, 1, 2}, {3, 2, 2}, {2, 2, 0}, {1, 2, 0}, {6, 6, 0}, {6, 3, 0}};
  for (const auto& c : cases) {
    // Each pair gets a new converter, so mode 2 set by an earlier pair cannot show through in a
    // later one that expects 0.
    ComPtr<IBaseFilter> converter;
    ASSERT_EQ(CoCreateInstanceFromConverterModule(converter), S_OK);
    ASSERT_EQ(graph::SetChannelMix(c.src, c.out, converter.get()), S_OK);
    ComPtr<IFsConvChannelMix> mix;
    ASSERT_EQ(converter->QueryInterface(IID_IFsConvChannelMix, mix.put_void()), S_OK);
    LONG mode = -1;
    mix->GetMixMode(&mode);
    EXPECT_EQ(mode, c.mode) << c.src << " -> " << c.out;
    if (c.mode == 2) {
      double l1 = 0, l2 = 0;
      mix->GetMixLevels(&l1, &l2);
      // The level is the rounded literal. EXPECT_DOUBLE_EQ tolerates only a few units in the last
      // place, so a computed 1/sqrt(2) would fail.
      EXPECT_DOUBLE_EQ(l1, 0.707);
      EXPECT_DOUBLE_EQ(l2, 0.707);
    }
  }
  // A filter without the mix interface.
  EXPECT_EQ(graph::SetChannelMix(6, 2, upstream_.get()), E_NOINTERFACE);
}

struct EnvelopeCase {
  const char* name;
  // Milliseconds, with -1 for a bound that was not given. Both missing means no range and S_OK;
  // just one missing is DSPLAYER_E_NORANGE.
  LONG start, stop;
  std::optional<LONG> time1, time2;
  HRESULT expected;
  bool inserted;
  LONGLONG range, t1, t2;  // 100-ns units, when inserted
};

void PrintTo(const EnvelopeCase& c, std::ostream* os) {
  *os << c.name;
}

// One millisecond is 10000 units, so 1000 to 4000 gives 3000 ms, or 30000000. Ten minutes gives
// 6000000000, which no 32-bit integer holds, so the product must be formed in 64 bits. Without
// time1 there is no envelope, whereas a missing time2 only becomes 0.
const EnvelopeCase kEnvelopeCases[] = {
    {"NoRangeNoEnvelope", -1, -1, 500, 500, S_OK, false, 0, 0, 0},
    {"EmptyRangeNoEnvelope", 3000, 3000, 500, 500, S_OK, false, 0, 0, 0},
    {"RangeWithoutTime1", 0, 5000, {}, 500, S_OK, false, 0, 0, 0},
    {"TenMinutesBeyond32Bits", 0, 600000, 1000, 2000, S_OK, true, 6000000000LL, 10000000, 20000000},
    {"AbsentTime2IsZero", 1000, 4000, 250, {}, S_OK, true, 30000000, 2500000, 0},
    {"OnlyStopGiven", -1, 5000, 500, {}, DSPLAYER_E_NORANGE, false, 0, 0, 0},
    {"OnlyStartGiven", 2000, -1, 500, {}, DSPLAYER_E_NORANGE, false, 0, 0, 0},
};

class Envelope : public OutputChainTest, public ::testing::WithParamInterface<EnvelopeCase> {};

TEST_P(Envelope, InsertedOnlyForARangeWithFadeTimes) {
  const EnvelopeCase& k = GetParam();
  ctx_.start_time = k.start;
  ctx_.stop_time = k.stop;
  // The fade times are read from the source's bag, unlike the output format properties, which come
  // from the destination's.
  if (k.time1) source_->PutLong(PROPID_ENVELOPE_TIME1, *k.time1);
  if (k.time2) source_->PutLong(PROPID_ENVELOPE_TIME2, *k.time2);
  ComPtr<IPin> out;
  ASSERT_EQ(graph::InsertEnvelope(ctx_, pin_.get(), out.put()), k.expected);
  auto envelopes = graph_->FiltersLabelled(L"envelope");
  if (!k.inserted) {
    EXPECT_TRUE(envelopes.empty());  // NORANGE included: the filter never joins the graph
    if (k.expected == S_OK) {
      // With nothing inserted the caller gets its own pin back, so a route can go on from out in
      // either case.
      EXPECT_EQ(out.get(), pin_.get());
    }
    return;
  }
  ASSERT_EQ(envelopes.size(), 1u);
  EXPECT_EQ(PinLabel(out.get()), L"envelope.Out");
  EXPECT_TRUE(RouteWorld::Has(L"connect up.Output>envelope.In"));
  ComPtr<IEnvelopeControl> control;
  ASSERT_EQ(envelopes[0]->QueryInterface(IID_IEnvelopeControl, control.put_void()), S_OK);
  // The times start at -1 because 0 is a valid expected time2. The others start at 0, which no
  // inserted row expects, so each getter must really write its value.
  REFERENCE_TIME range = 0, t1 = -1, t2 = -1;
  LONG m1 = 0, m2 = 0;
  control->GetRangeLength(&range);
  control->GetEnvelopeTime1(&t1, &m1);
  control->GetEnvelopeTime2(&t2, &m2);
  EXPECT_EQ(range, k.range);
  EXPECT_EQ(t1, k.t1);
  EXPECT_EQ(t2, k.t2);
  EXPECT_EQ(m1, 2);
  EXPECT_EQ(m2, 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, Envelope, ::testing::ValuesIn(kEnvelopeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OutputChainTest, RendererFilterComesFromTheManagerWhenItHasOne) {
  ASSERT_EQ(graph::AddRendererFilter(ctx_), S_OK);
  EXPECT_EQ(graph_->FiltersLabelled(L"renderer").size(), 1u);

  // A manager that declines is no error: the graph's default renderer will serve.
  manager_.SetRenderer(nullptr);
  manager_.SetDecline(E_NOTIMPL);
  ASSERT_EQ(graph::AddRendererFilter(ctx_), S_OK);
  // Still the renderer from the first call: the declined one added nothing. The call count below
  // shows that the manager was asked again all the same.
  EXPECT_EQ(graph_->FiltersLabelled(L"renderer").size(), 1u);
  EXPECT_EQ(manager_.Calls(), 2);

  // Without a manager, or without a graph, no route can finish.
  ctx_.manager.reset();
  EXPECT_EQ(graph::AddRendererFilter(ctx_), E_FAIL);
  // The manager is put back first, so the second E_FAIL can come only from the missing graph.
  ctx_.manager.assign(&manager_);
  ctx_.graph.reset();
  EXPECT_EQ(graph::AddRendererFilter(ctx_), E_FAIL);
}

TEST_F(OutputChainTest, PinByDirectionTakesTheFirstOfThatDirection) {
  // The input comes first and a second output last, so neither taking the first pin nor taking the
  // last match would pass.
  auto filter =
      FakeFilter::Create(L"multi", {{L"I1", PINDIR_INPUT}, {L"O1", PINDIR_OUTPUT}, {L"O2", PINDIR_OUTPUT}}, false);
  IPin* pin = nullptr;
  ASSERT_EQ(graph::FindPinByDirection(filter.get(), PINDIR_OUTPUT, &pin), S_OK);
  EXPECT_EQ(PinLabel(pin), L"multi.O1");
  // The pin comes back with a reference that belongs to the caller, and a raw pointer does not
  // drop it by itself.
  pin->Release();
  auto inputs_only = FakeFilter::Create(L"sink", {{L"I1", PINDIR_INPUT}}, false);
  // A marker address that is compared but never dereferenced. It shows that a failed search leaves
  // the caller's pointer as it was.
  IPin* untouched = reinterpret_cast<IPin*>(0x1);
  EXPECT_TRUE(FAILED(graph::FindPinByDirection(inputs_only.get(), PINDIR_OUTPUT, &untouched)));
  EXPECT_EQ(untouched, reinterpret_cast<IPin*>(0x1));
  EXPECT_EQ(graph::FindPinByDirection(nullptr, PINDIR_OUTPUT, &untouched), E_POINTER);
}

}  // namespace
}  // namespace orvik::test
