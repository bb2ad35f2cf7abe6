// Opening a source: argument, path and file checks, the clones and settings taken from the bags,
// what a failing open leaves in place, and which route OpenDsPlayer runs for which file.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "orvik/modules/fsconv_interfaces.h"
#include "orvik/platform/media/status.h"
#include "orvik/player_types.h"
#include "orvik/test/encoded_fixtures.h"
#include "orvik/test/wave_fixture.h"
#include "player/player.h"
#include "player_test_peer.h"
#include "player_test_util.h"
#include "route_context_fixture.h"

namespace orvik::test {
namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// A bag whose Clone fails; everything else goes to a real bag.
class UncloneableBag final : public IQuenCsMedia {
 public:
  // The wrapper holds the real bag for its own lifetime, so a bag built inside the constructor
  // call stays alive while the player reads through the wrapper.
  explicit UncloneableBag(ComPtr<MediaBag> inner) : inner_(std::move(inner)) {}
  // Answers to IUnknown and IQuenCsMedia alone, and hands out the wrapper rather than the inner
  // bag, so a Clone asked for through the result still fails. The output pointer is cleared before
  // a refusal.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IQuenCsMedia)) return E_NOINTERFACE;
    *ppv = static_cast<IQuenCsMedia*>(this);
    return S_OK;
  }
  // The counts are constants because the tests keep this object on the stack: releasing it must
  // never delete it. A pointer to it is therefore good only until the enclosing lambda returns,
  // whatever references were taken.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP GetProperty(LONG id, VARIANT* v) override { return inner_->GetProperty(id, v); }
  STDMETHODIMP GetAllProperties(LONG* c, LONG** i, VARIANT** v) override { return inner_->GetAllProperties(c, i, v); }
  STDMETHODIMP PutProperty(LONG id, VARIANT v) override { return inner_->PutProperty(id, v); }
  // Property reads are forwarded but this call is not, so an open gets through the path and the
  // times and fails at the copying step.
  STDMETHODIMP Clone(REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_OUTOFMEMORY;
  }
  STDMETHODIMP ClearProperties() override { return inner_->ClearProperties(); }
  STDMETHODIMP CopyFrom(REFIID riid, IQuenCsMedia* src) override { return inner_->CopyFrom(riid, src); }

 private:
  ComPtr<MediaBag> inner_;
};
#pragma GCC diagnostic pop

// A whole player over the route world, with the manager in place and a first graph.
class OpenTest : public RouteWorldTest {
 protected:
  // The base fixture comes first, since the player is built over its route world. The log is
  // cleared last, so the steps a test finds there come from its own opens and not from creating
  // this first graph.
  void SetUp() override {
    RouteWorldTest::SetUp();
    impl_ = static_cast<player::OrvikDsPlayer*>(p_.control);
    ASSERT_EQ(p_.player->SetDsPlayerCsManager(IID_IUnknown, &manager_), S_OK);
    ASSERT_EQ(p_.graph->CreateGraph(), S_OK);
    RouteWorld::log().clear();
  }
  void TearDown() override { p_.Release(); }

  // The bags are needed only during the call, so tests may pass the pointer of a temporary, which
  // lives until the end of the full expression.
  HRESULT Open(IQuenCsMedia* source, IQuenCsMedia* destination) {
    return p_.player->OpenDsPlayer(IID_IQuenCsMedia, source, IID_IQuenCsMedia, destination, 0);
  }
  // The frame count is set here, over whatever the recipe asked for; 4410 frames last 0.1 s at
  // 44.1 kHz. The write is checked with EXPECT because a fatal assertion cannot be used in a
  // function that returns a value.
  std::string Wave(const std::string& name, WaveRecipe fixture = {}) {
    fixture.frames = 4410;
    const std::string path = FixturePath(name);
    EXPECT_TRUE(WriteBytes(path, MakeWaveFile(fixture)));
    return path;
  }

  PlayerHandle p_;
  // Borrowed from p_ without a reference of its own: it must not be used once TearDown has
  // released the player.
  player::OrvikDsPlayer* impl_ = nullptr;
};

// All cases run against one player, so their order matters. The two clone failures come last
// because they may change the cookie and the source clone, which the earlier cases compare with
// those of the first open.
TEST_F(OpenTest, FailedChecksLeaveTheEarlierOpenInPlace) {
  auto first = SourceBag(Wide(Wave("first.wav")), L"first-cookie");
  auto destination = MediaBag::Create();
  ASSERT_EQ(Open(first.get(), destination.get()), S_OK);
  // A successful open ends in DSPS_STOPPED, so a state that is still paused shows that the failing
  // call never got as far as resetting it.
  PlayerTestPeer::State(impl_) = DSPS_PAUSED;  // as if the first source were paused

  const std::string dir = FixturePath("a_directory");
  mkdir(dir.c_str(), 0755);
  const std::string locked_dir = FixturePath("locked");
  mkdir(locked_dir.c_str(), 0755);
  // The file is written while the directory can still be entered; its permissions are taken away
  // only after the table of cases has run.
  ASSERT_TRUE(WriteBytes(locked_dir + "/inside.wav", {1, 2, 3}));
  const std::string good = Wave("second.wav");

  struct Case {
    const char* name;
    // A callable, so that the bags are built and the open is made inside the loop, after the times
    // have been reset and the earlier pointers noted.
    std::function<HRESULT()> open;
    HRESULT expected;
    bool times_written;  // the bag's start and stop reached the player
    bool bags_touched;   // the cookie and the clones may have changed
  };
  auto with_times = [](const std::string& path) {
    auto bag = SourceBag(Wide(path), L"second-cookie");
    bag->PutLong(PROPID_START_TIME, 1000);
    bag->PutLong(PROPID_STOP_TIME, 2000);
    return bag;
  };
  const Case cases[] = {
      {"NullSource", [&] { return Open(nullptr, destination.get()); }, E_INVALIDARG, false, false},
      {"NullDestination", [&] { return Open(with_times(good).get(), nullptr); }, E_INVALIDARG, false, false},
      {"NoPath",
       [&] {
         // The bag has a start time but no path. The start time is expected not to reach the
         // player, which fixes the order: the path is read before the times, and the bag's own
         // status is returned.
         auto bag = MediaBag::Create();
         bag->PutLong(PROPID_START_TIME, 1000);
         return Open(bag.get(), destination.get());
       },
       MediaBag::kNotFound, false, false},
      {"MissingFile", [&] { return Open(with_times(FixturePath("absent.wav")).get(), destination.get()); },
       DSPLAYER_E_FILENOTFOUND, true, false},
      {"Directory", [&] { return Open(with_times(dir).get(), destination.get()); }, DSPLAYER_E_FILENOTFOUND, true,
       false},
      {"SourceCloneFails",
       [&] {
         // The inner bag has a playable path and both times, so cloning is the one step left to
         // fail. The times have already been written by then.
         UncloneableBag bag(with_times(good));
         return Open(&bag, destination.get());
       },
       E_OUTOFMEMORY, true, true},
      {"DestinationCloneFails",
       [&] {
         // Here the source is a plain bag that clones normally, which leaves the destination's
         // clone as the failure.
         UncloneableBag bag(MediaBag::Create());
         return Open(with_times(good).get(), &bag);
       },
       E_OUTOFMEMORY, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The value -1 differs from the 1000 and 2000 in the bags and is set again for each case, so
    // times written by one case cannot pass for those of the next.
    PlayerTestPeer::StartTime(impl_) = -1;
    PlayerTestPeer::StopTime(impl_) = -1;
    // Noted again for each case, because a clone failure may replace the source clone. Comparing
    // the pointers shows that the player kept the same objects and not merely equal ones.
    IGraphBuilder* graph_before = PlayerTestPeer::GraphBuilder(impl_);
    IQuenCsMedia* source_before = PlayerTestPeer::SourceMedia(impl_);
    IQuenCsMedia* destination_before = PlayerTestPeer::DestinationMedia(impl_);
    EXPECT_EQ(c.open(), c.expected);
    EXPECT_EQ(PlayerTestPeer::GraphBuilder(impl_), graph_before);
    EXPECT_EQ(PlayerTestPeer::State(impl_).load(), DSPS_PAUSED);
    EXPECT_EQ(PlayerTestPeer::StartTime(impl_), c.times_written ? 1000 : -1);
    EXPECT_EQ(PlayerTestPeer::StopTime(impl_), c.times_written ? 2000 : -1);
    if (!c.bags_touched) {
      EXPECT_STREQ(player::CookieString(impl_->CurrentCookie()), L"first-cookie");
      EXPECT_EQ(PlayerTestPeer::SourceMedia(impl_), source_before);
      EXPECT_EQ(PlayerTestPeer::DestinationMedia(impl_), destination_before);
    } else {
      // Whichever of the two clones fails, the destination from the earlier open must survive; the
      // cookie and source are left unchecked because they may already be the new ones.
      EXPECT_EQ(PlayerTestPeer::DestinationMedia(impl_), destination_before);
    }
  }

  // Root is not held back by permission bits, so for root the open would not be denied and the
  // check would mean nothing.
  if (geteuid() != 0) {
    // A path the file system refuses to look into.
    ASSERT_EQ(chmod(locked_dir.c_str(), 0), 0);
    EXPECT_EQ(Open(with_times(locked_dir + "/inside.wav").get(), destination.get()), DSPLAYER_E_ACCESSDENIED);
    // The permissions are restored so that a later run can write into the directory again.
    chmod(locked_dir.c_str(), 0755);
    EXPECT_EQ(PlayerTestPeer::GraphBuilder(impl_) != nullptr, true);
    EXPECT_EQ(PlayerTestPeer::State(impl_).load(), DSPS_PAUSED);
  }
}

TEST_F(OpenTest, WaveFileTakesTheWaveRouteWhateverItsName) {
  WaveRecipe fixture;
  fixture.bits = 24;
  fixture.sample_rate = 192000;
  fixture.channels = 6;
  const std::wstring path = Wide(Wave("really_a_wave.mp3", fixture));
  auto destination = MediaBag::Create();
  // Set to a value that the other routes reset to 0, so that the check after the open can tell a
  // field left alone from one that was cleared.
  PlayerTestPeer::RateFixed(impl_) = 1;
  RouteWorld::log().clear();
  ASSERT_EQ(Open(SourceBag(path).get(), destination.get()), S_OK);
  // The name ends in .mp3 while the bytes are a WAVE file, so these steps show that the content
  // decides the route.
  EXPECT_TRUE(LogHasInOrder({L"new graph", L"addsource $", L"add source $", L"add fsconv",
                             L"connect source.Output>fsconv.In", L"add renderer", L"render fsconv.Out"},
                            path));
  EXPECT_TRUE(LogLacks({L"create splitter"}, path));
  EXPECT_EQ(PlayerTestPeer::RateFixed(impl_).load(), 1);  // the WAVE route leaves it
  EXPECT_EQ(PlayerTestPeer::State(impl_).load(), DSPS_STOPPED);
  // The converter was told the header's format: 16 bits (capped), 96 kHz (native output), and the
  // source's six channels, as the destination asks for no channel count.
  auto converters = RouteWorld::graphs().back()->FiltersLabelled(L"fsconv");
  ASSERT_EQ(converters.size(), 1u);
  ComPtr<IFsConvOutputFormat> format;
  ASSERT_EQ(converters[0]->QueryInterface(IID_IFsConvOutputFormat, format.put_void()), S_OK);
  // The result of GetOutputFormat is not checked; starting from zeros, a call that filled in
  // nothing fails the three comparisons below.
  LONG bits = 0, rate = 0, channels = 0;
  format->GetOutputFormat(&bits, &rate, &channels);
  EXPECT_EQ(bits, 16);
  EXPECT_EQ(rate, 96000);
  EXPECT_EQ(channels, 6);
}

TEST_F(OpenTest, OtherFilesGetAFreshGraphAndTheRoutingByType) {
  const std::string path = FixturePath("tone.ogg");
  // A signature and four zero bytes are enough, since the graph is a fake that logs the render
  // request and decodes nothing.
  ASSERT_TRUE(WriteBytes(path, {'O', 'g', 'g', 'S', 0, 0, 0, 0}));
  // Both fields start at nonzero values, so the zeros expected below must have been written by
  // this open.
  PlayerTestPeer::VbrHeader(impl_).m_bHeaderFound = 1;
  PlayerTestPeer::RateFixed(impl_) = 1;
  const int graphs_before = static_cast<int>(RouteWorld::graphs().size());
  auto destination = MediaBag::Create();
  ASSERT_EQ(Open(SourceBag(Wide(path)).get(), destination.get()), S_OK);
  // Exactly one graph is added, and it must also be the one the player now holds; a graph made and
  // then dropped would fail the next check.
  EXPECT_EQ(static_cast<int>(RouteWorld::graphs().size()), graphs_before + 1);
  EXPECT_EQ(PlayerTestPeer::GraphBuilder(impl_), static_cast<IGraphBuilder*>(RouteWorld::graphs().back().get()));
  EXPECT_TRUE(RouteWorld::Has(L"renderfile " + Wide(path)));
  EXPECT_EQ(PlayerTestPeer::VbrHeader(impl_).m_bHeaderFound, 0);
  EXPECT_EQ(PlayerTestPeer::RateFixed(impl_).load(), 0);
}

TEST_F(OpenTest, OutputKindSelectsNativeOrConvertingOutput) {
  const std::string path = FixturePath("kind.flac");
  ASSERT_TRUE(WriteBytes(path, {'f', 'L', 'a', 'C'}));
  // A missing kind is not the same as 0: with no property the output is native, as for 3, while an
  // explicit 0 converts, as 1 does.
  const struct {
    std::optional<LONG> kind;
    LONG native;
    const wchar_t* step;
  } cases[] = {{{}, 1, L"renderfile $"}, {3, 1, L"renderfile $"}, {1, 0, L"add fsconv"}, {0, 0, L"add fsconv"}};
  for (const auto& c : cases) {
    // A fresh bag for each case keeps the kind of the previous one from showing through in the
    // case that sets none.
    auto destination = MediaBag::Create();
    if (c.kind) destination->PutLong(PROPID_OUTPUT_KIND, *c.kind);
    RouteWorld::log().clear();
    ASSERT_EQ(Open(SourceBag(Wide(path)).get(), destination.get()), S_OK);
    EXPECT_EQ(PlayerTestPeer::NativeOutput(impl_), c.native);
    EXPECT_TRUE(LogHasInOrder({c.step}, Wide(path)));
  }
}

TEST_F(OpenTest, CookieStaysWhenTheBagHasNone) {
  const std::string path = FixturePath("cookie.ogg");
  ASSERT_TRUE(WriteBytes(path, {1}));
  auto destination = MediaBag::Create();
  ASSERT_EQ(Open(SourceBag(Wide(path), L"kept").get(), destination.get()), S_OK);
  // The second open succeeds without a cookie of its own, and the player goes on reporting the one
  // from the first open.
  ASSERT_EQ(Open(SourceBag(Wide(path), nullptr).get(), destination.get()), S_OK);
  EXPECT_STREQ(player::CookieString(impl_->CurrentCookie()), L"kept");
}

TEST_F(OpenTest, PlaylistSuffixIgnoresCaseAndIsNeverRoutedByType) {
  const std::string list = FixturePath("LIST.M3U");
  std::vector<uint8_t> bytes;
  // The list is written as UTF-16LE with no byte order mark or line end: the 16 characters become
  // 32 bytes, '/' for instance 2F 00. The zero high byte is right only because the entry is plain
  // ASCII.
  for (wchar_t c : std::wstring(L"/music/entry.ogg")) {
    bytes.push_back(static_cast<uint8_t>(c));
    bytes.push_back(0);
  }
  ASSERT_TRUE(WriteBytes(list, bytes));
  auto destination = MediaBag::Create();
  ASSERT_EQ(Open(SourceBag(Wide(list)).get(), destination.get()), S_OK);
  EXPECT_TRUE(RouteWorld::Has(L"renderfile /music/entry.ogg"));
  EXPECT_FALSE(RouteWorld::Has(L"renderfile " + Wide(list)));

  // A list whose entry cannot be routed fails the open with the routing's status, no retry.
  RouteWorld::script().render_file_result = VFW_E_CANNOT_RENDER;
  EXPECT_EQ(Open(SourceBag(Wide(list)).get(), destination.get()), VFW_E_CANNOT_RENDER);
}

TEST_F(OpenTest, UnplayableWindowsMediaEndsTheOpenOtherFailuresGoToTheDriveRetry) {
  const std::string wma = FixturePath("refused.wma");
  const std::string ogg = FixturePath("refused.ogg");
  ASSERT_TRUE(WriteBytes(wma, {1}));
  ASSERT_TRUE(WriteBytes(ogg, {1}));
  // Rendering is made to fail for both files, so the different results come from what the player
  // does after that failure. For the .wma file the status scripted for loading wmsource comes out
  // as DSPLAYER_E_UNPLAYABLE.
  RouteWorld::script().render_file_result = VFW_E_UNSUPPORTED_STREAM;
  RouteWorld::script().load_result[L"wmsource"] = OrvikHr(0xC00D00C8u);
  auto destination = MediaBag::Create();
  EXPECT_EQ(Open(SourceBag(Wide(wma)).get(), destination.get()), DSPLAYER_E_UNPLAYABLE);
  EXPECT_EQ(PlayerTestPeer::RateFixed(impl_).load(), 1);
  // The ogg file's routing failure goes on to the drive retry, which has nothing to try for a path
  // that exists as it stands: the routing's own failure is the result.
  EXPECT_EQ(Open(SourceBag(Wide(ogg)).get(), destination.get()), VFW_E_UNSUPPORTED_STREAM);
  EXPECT_EQ(PlayerTestPeer::State(impl_).load(), DSPS_STOPPED);
}

// What the MP3 route publishes is what the player reports: a Xing header's duration wins over the
// graph's own estimate (60 s in the fake graph).
TEST_F(OpenTest, XingDurationIsWhatGetDurationReports) {
  const std::string path = FixturePath("open_xing.mp3");
  Mp3Recipe fixture;
  // The tone is 44100 * 3 samples at 44100 Hz, three seconds, far enough from the fake graph's 60
  // s that the two sources of the duration cannot be confused: 60000 would mean that the header
  // was ignored.
  fixture.tone = {44100, 2, 1000.0, 0.5, 44100 * 3};
  fixture.vbr = true;
  fixture.header = VbrHeader::kXing;
  ASSERT_TRUE(WriteBytes(path, MakeMp3(fixture).bytes));
  auto destination = MediaBag::Create();
  ASSERT_EQ(Open(SourceBag(Wide(path)).get(), destination.get()), S_OK);
  LONGLONG ms = 0;
  ASSERT_EQ(p_.control->GetDuration(&ms), S_OK);
  EXPECT_EQ(ms, 3000);
}

}  // namespace
}  // namespace orvik::test
