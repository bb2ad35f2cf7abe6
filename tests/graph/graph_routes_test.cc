// Route order and fallbacks of the routing by file type, the per-format routes, MP3 source
// selection, the playlist route and the drive-letter retry, against the scriptable route graph.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "graph/route_helpers.h"
#include "orvik/platform/media/filters/format_ids.h"
#include "orvik/platform/media/status.h"
#include "orvik/platform/win32/errors.h"
#include "orvik/platform/win32/paths.h"
#include "orvik/player_types.h"
#include "orvik/test/encoded_fixtures.h"
#include "orvik/test/wave_fixture.h"
#include "route_context_fixture.h"

namespace orvik::test {
namespace {

// The load failure that routing turns into DSPLAYER_E_UNPLAYABLE. Another failure at the same
// step, such as E_ACCESSDENIED, reaches the caller unchanged.
constexpr HRESULT kWindowsMediaRefused = OrvikHr(0xC00D00C8u);

// Encodes a quarter of a second of stereo tone: rate / 4 is 11025 samples at 44100 Hz. Each entry
// of tags asks for one ID3 tag of that size, and fixed_tag asks for the fixed-size one, which
// matter to source selection.
std::vector<uint8_t> Mp3Bytes(int kbps = 128, std::vector<size_t> tags = {}, bool fixed_tag = false, int rate = 44100,
                              VbrHeader header = VbrHeader::kNone) {
  Mp3Recipe fixture;
  fixture.tone = {rate, 2, 1000.0, 0.5, rate / 4};
  fixture.bitrate_kbps = kbps;
  fixture.id3_sizes = std::move(tags);
  fixture.fixed_65535_tag = fixed_tag;
  fixture.header = header;
  return MakeMp3(fixture).bytes;
}

// The GUID overwrites the first 16 of the 64 bytes for Windows Media names. The k.ASF row needs it
// as well, so the comparison of endings has to ignore case. Without it the content check would
// rule the file out of the Windows Media route.
std::vector<uint8_t> Filler(const std::string& path) {
  std::vector<uint8_t> bytes(64, 0x11);
  const std::wstring wide = Wide(path);
  if (graph::PathEndsWith(wide.c_str(), L".wma") || graph::PathEndsWith(wide.c_str(), L".asf"))
    std::copy(std::begin(media::filters::kAsfHeaderObjectGuid), std::end(media::filters::kAsfHeaderObjectGuid),
              bytes.begin());
  return bytes;
}

// One routing run: the file to write, how the scripted graph misbehaves, and what status, flag and
// log the routing must leave behind.
struct RouteCase {
  const char* name;
  const char* file;  // fixture name; its extension picks the route
  // Write a real MP3 stream, else a few bytes of nothing in particular (behind the ASF header
  // object's GUID for a Windows Media name, as a Windows Media file starts).
  bool mp3_content;
  LONG native;
  // Changes the scripted results before routing starts; null leaves them as they are. A
  // connect_result key may name an output pin alone or a whole connection, as in the row where
  // only the link to brellparser fails.
  std::function<void(RouteScript&)> script;
  HRESULT expected;
  // The expected ctx_.rate_fixed after routing. It is 1 in the rows that reach the Windows Media
  // route, even when that route then fails, and 0 in the others.
  LONG rate_fixed;
  // Other entries may lie between the listed ones; only their relative order counts. The absent
  // list is what rules a step out.
  std::vector<std::wstring> in_order;  // '$' is the path
  std::vector<std::wstring> absent;
};

void PrintTo(const RouteCase& c, std::ostream* os) {
  *os << c.name;
}

// An MP3 tries its own source, then the companion source, then the generic attempt. Windows Media
// names go the other way round, generic first and their own route only after it fails. With native
// at 0 the generic attempt itself changes: it builds from a source filter and puts fsconv before
// the renderer, so renderfile must not appear.
const RouteCase kRouteCases[] = {
    {"Mp3OwnSourceThroughSplitter",
     "a.mp3",
     true,
     1,
     nullptr,
     S_OK,
     0,
     {L"addsource $", L"add source $", L"create splitter", L"add splitter MPEG-I Stream Splitter",
      L"connect source.Output>splitter.Input", L"add renderer", L"render splitter.Audio"},
     {L"create acm", L"renderfile $", L"add afs $"}},
    {"Mp3ExtensionIgnoresCase",
     "b.MP3",
     true,
     1,
     nullptr,
     S_OK,
     0,
     {L"addsource $", L"render splitter.Audio"},
     {L"renderfile $"}},
    {"Mp3OwnSourceFailsThenCompanionBesideIt",
     "c.mp3",
     true,
     1,
     [](RouteScript& s) { s.connect_result[L"source.Output"] = VFW_E_TYPE_NOT_ACCEPTED; },
     S_OK,
     0,
     {L"addsource $", L"connect source.Output>splitter.Input", L"add afs $", L"connect afs.Output>splitter.Input",
      L"render splitter.Audio"},
     {L"renderfile $"}},
    {"Mp3BothSourcesFailThenGeneric",
     "d.mp3",
     true,
     1,
     [](RouteScript& s) {
       // Both sources have to be refused to reach the generic attempt. With only the first line,
       // the companion source would complete the route.
       s.connect_result[L"source.Output"] = VFW_E_TYPE_NOT_ACCEPTED;
       s.connect_result[L"afs.Output"] = VFW_E_TYPE_NOT_ACCEPTED;
     },
     S_OK,
     0,
     {L"add afs $", L"add renderer", L"renderfile $"},
     {L"create wmsource"}},
    {"M4aLoadsBeforeJoiningAndRendersFirstOutput",
     "e.m4a",
     false,
     1,
     nullptr,
     S_OK,
     0,
     {L"create m4asource", L"load m4asource $", L"add m4asource", L"add renderer", L"render m4asource.Audio A"},
     {L"renderfile $", L"render m4asource.Audio B"}},
    {"M4aWithoutSourceFilterGoesGeneric",
     "f.m4a",
     false,
     1,
     [](RouteScript& s) { s.unregistered.insert(L"m4asource"); },
     S_OK,
     0,
     {L"create m4asource", L"add renderer", L"renderfile $"},
     {L"add m4asource"}},
    // The real parser offers its output pin only once its input is really connected, which the
    // scripted graph does not do: the whole .aa3 chain is played end to end instead.
    {"Aa3StartsWithGraphSourceAndCompanionParser",
     "g.aa3",
     false,
     1,
     nullptr,
     S_OK,
     0,
     {L"addsource $", L"add source $", L"add brellparser", L"connect source.Output>brellparser.Input"},
     {}},
    {"M4aPartialRenderIsNoFailure",
     "g2.m4a",
     false,
     1,
     [](RouteScript& s) { s.render_result = VFW_S_PARTIAL_RENDER; },
     S_OK,
     0,
     {L"render m4asource.Audio A"},
     {L"renderfile $"}},
    {"Aa3FailureLeavesParserAndGoesGeneric",
     "h.aa3",
     false,
     1,
     [](RouteScript& s) { s.connect_result[L"source.Output>brellparser.Input"] = VFW_E_TYPE_NOT_ACCEPTED; },
     S_OK,
     0,
     {L"add brellparser", L"renderfile $"},
     {L"add brelldec"}},
    {"WmaGenericFirst", "i.wma", false, 1, nullptr, S_OK, 0, {L"add renderer", L"renderfile $"}, {L"create wmsource"}},
    {"WmaGenericFailsThenWindowsMediaRoute",
     "j.wma",
     false,
     1,
     [](RouteScript& s) { s.render_file_result = VFW_E_UNSUPPORTED_STREAM; },
     S_OK,
     1,
     {L"renderfile $", L"create wmsource", L"add wmsource", L"load wmsource $", L"render wmsource.Script Commands",
      L"create wmdecoder", L"add wmdecoder", L"connect wmsource.Stream 1>wmdecoder.XForm In",
      L"render wmdecoder.XForm Out"},
     {}},
    {"AsfRefusedByWindowsMediaIsUnplayable",
     "k.ASF",
     false,
     1,
     [](RouteScript& s) {
       // The generic attempt has to fail first, or the Windows Media route would not be reached at
       // all. The refused load then ends that route before a decoder is created.
       s.render_file_result = VFW_E_UNSUPPORTED_STREAM;
       s.load_result[L"wmsource"] = kWindowsMediaRefused;
     },
     DSPLAYER_E_UNPLAYABLE,
     1,
     {L"load wmsource $"},
     {L"create wmdecoder"}},
    {"WmaOtherWindowsMediaFailurePassesThrough",
     "l.wma",
     false,
     1,
     [](RouteScript& s) {
       // The same failing step as in the row above with a different status, which shows that only
       // the one refusal code is translated.
       s.render_file_result = VFW_E_UNSUPPORTED_STREAM;
       s.load_result[L"wmsource"] = E_ACCESSDENIED;
     },
     E_ACCESSDENIED,
     1,
     {L"load wmsource $"},
     {L"create wmdecoder"}},
    {"WmaWithoutScriptPinEndsBeforeDecoder",
     "m.wma",
     false,
     1,
     [](RouteScript& s) {
       // The missing pin leaves the route with a null pin to render. The log records that as
       // render null, and the resulting E_POINTER ends the route before the decoder.
       s.render_file_result = VFW_E_UNSUPPORTED_STREAM;
       s.missing_pins.insert(L"wmsource.Script Commands");
     },
     E_POINTER,
     1,
     {L"render null"},
     {L"create wmdecoder"}},
    {"OtherExtensionGenericFailureIsTheResult",
     "n.ogg",
     false,
     1,
     [](RouteScript& s) { s.render_file_result = VFW_E_UNSUPPORTED_STREAM; },
     VFW_E_UNSUPPORTED_STREAM,
     0,
     {L"renderfile $"},
     {L"create wmsource"}},
    {"ConvertingGenericAttemptUsesSourceFilterRoute",
     "o.flac",
     false,
     0,
     nullptr,
     S_OK,
     0,
     {L"addsource $", L"add fsconv", L"connect source.Output>fsconv.In", L"add renderer", L"render fsconv.Out"},
     {L"renderfile $"}},
    {"ConvertingMp3PutsConverterAfterSplitter",
     "p.mp3",
     true,
     0,
     nullptr,
     S_OK,
     0,
     {L"connect source.Output>splitter.Input", L"add fsconv", L"connect splitter.Audio>fsconv.In",
      L"render fsconv.Out"},
     {}},
    {"ConvertingWindowsMediaPutsConverterAfterDecoder",
     "q.wma",
     false,
     0,
     [](RouteScript& s) { s.add_source_result = VFW_E_CANNOT_RENDER; },
     S_OK,
     1,
     {L"addsource $", L"create wmsource", L"connect wmsource.Stream 1>wmdecoder.XForm In",
      L"connect wmdecoder.XForm Out>fsconv.In", L"render fsconv.Out"},
     {L"renderfile $"}},
};

class RoutingByFileType : public RouteContextTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(RoutingByFileType, RunsTheRoutesInOrderWithFallbacks) {
  const RouteCase& k = GetParam();
  const std::string path = FixturePath(std::string("route_") + k.file);
  // The file must really exist, because the MP3 route reads its stream and the Windows Media
  // decision looks at its first bytes.
  ASSERT_TRUE(WriteBytes(path, k.mp3_content ? Mp3Bytes() : Filler(path)));
  const std::wstring wpath = Wide(path);
  if (k.script) k.script(RouteWorld::script());
  ctx_.native_output = k.native != 0;
  ctx_.rate_fixed = true;  // every routing starts by clearing it
  Bstr b(wpath);
  // The streamed call routes a second time just to name the status. GoogleTest evaluates it only
  // when the comparison has failed, so a passing row routes once and the log below describes that
  // one run.
  EXPECT_EQ(graph::BuildGraphByFileType(ctx_, b.b), k.expected)
      << DsPlayerStatusToString(graph::BuildGraphByFileType(ctx_, b.b));
  EXPECT_EQ(ctx_.rate_fixed ? 1 : 0, k.rate_fixed);
  EXPECT_TRUE(LogHasInOrder(k.in_order, wpath));
  EXPECT_TRUE(LogLacks(k.absent, wpath));
}

INSTANTIATE_TEST_SUITE_P(Cases, RoutingByFileType, ::testing::ValuesIn(kRouteCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RouteContextTest, RoutingWithoutGraphIsUnexpected) {
  ctx_.graph.reset();
  Bstr b(L"/x.mp3");
  // A missing graph has a status of its own here; a missing manager makes the native generic
  // attempt return E_FAIL instead.
  EXPECT_EQ(graph::BuildGraphByFileType(ctx_, b.b), E_UNEXPECTED);
}

TEST_F(RouteContextTest, FailedMp3AttemptsStayInTheGraph) {
  const std::string path = FixturePath("route_stays.mp3");
  ASSERT_TRUE(WriteBytes(path, Mp3Bytes()));
  // Only the graph source's pin is refused. The companion's afs.Output still connects, so the
  // route as a whole succeeds.
  RouteWorld::script().connect_result[L"source.Output"] = VFW_E_TYPE_NOT_ACCEPTED;
  Bstr b(Wide(path));
  ASSERT_EQ(graph::BuildGraphByFileType(ctx_, b.b), S_OK);
  // The failed own source and its splitter remain beside the companion source's chain.
  EXPECT_EQ(graph_->FiltersLabelled(L"source").size(), 1u);
  // Each attempt creates its own splitter and nothing removes the first one, hence two splitters
  // against one filter of each source kind.
  EXPECT_EQ(graph_->FiltersLabelled(L"splitter").size(), 2u);
  EXPECT_EQ(graph_->FiltersLabelled(L"afs").size(), 1u);
}

// What the content says decides: a file named as Windows Media that is not ASF is not handed to
// the Windows Media route when the generic attempt fails; one too short to tell still is.
TEST_F(RouteContextTest, WindowsMediaRouteOnlyForAsfContentOrByNameWhenTheContentCannotTell) {
  struct Case {
    const char* file;
    std::vector<uint8_t> bytes;
    bool windows_media;
  };
  std::vector<uint8_t> asf(64, 0x22);
  std::copy(std::begin(media::filters::kAsfHeaderObjectGuid), std::end(media::filters::kAsfHeaderObjectGuid),
            asf.begin());
  // The generic attempt fails in every row, so S_OK can come only from the Windows Media route.
  RouteWorld::script().render_file_result = VFW_E_UNSUPPORTED_STREAM;
  // Sixty-four filler bytes are enough to tell that a file is not ASF, whatever its name. Three
  // bytes are fewer than the 16 of the GUID, so there the name decides. The .xyz row shows that
  // ASF content is enough without a matching name.
  const Case cases[] = {{"content_wave.wma", MakeWaveFile(WaveRecipe{}), false},
                        {"content_filler.asf", std::vector<uint8_t>(64, 0x11), false},
                        {"content_short.wma", {1, 2, 3}, true},
                        {"content_asf.xyz", asf, true},
                        {"content_asf.wma", asf, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The check for the Windows Media source searches the whole log, so an entry left by an
    // earlier row would count for this one. The graph is not reset and keeps the filters of
    // earlier rows.
    RouteWorld::log().clear();
    const std::string path = FixturePath(c.file);
    ASSERT_TRUE(WriteBytes(path, c.bytes));
    Bstr b(Wide(path));
    EXPECT_EQ(graph::BuildGraphByFileType(ctx_, b.b), c.windows_media ? S_OK : VFW_E_UNSUPPORTED_STREAM);
    EXPECT_EQ(c.windows_media, RouteWorld::Has(L"create wmsource"));
  }
}

TEST_F(RouteContextTest, NativeGenericAttemptWithoutManagerFailsBeforeWindowsMedia) {
  ctx_.manager.reset();
  RouteWorld::script().render_file_result = VFW_E_UNSUPPORTED_STREAM;
  Bstr b(L"/nowhere/z.wma");
  // The native attempt adds the renderer before it renders the file, so without a manager it stops
  // before the scripted failure can occur. This E_FAIL is returned as it is and does not lead on
  // to the Windows Media route.
  EXPECT_EQ(graph::BuildGraphByFileType(ctx_, b.b), E_FAIL);
  EXPECT_FALSE(RouteWorld::Has(L"renderfile /nowhere/z.wma"));
  EXPECT_FALSE(RouteWorld::Has(L"create wmsource"));
}

TEST_F(RouteContextTest, WindowsMediaPathLongerThanItsBufferIsRefusedUntouched) {
  // This path has 1 + 300 + 4 = 305 characters, the one below 1 + 250 + 4 = 255. The long one must
  // be refused before any filter is created, which the empty log shows.
  Bstr b(L"/" + std::wstring(300, L'w') + L".wma");
  EXPECT_EQ(graph::BuildWindowsMediaGraph(ctx_, b.b, 0), HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_TRUE(RouteWorld::log().empty());
  Bstr fits(L"/" + std::wstring(250, L'w') + L".wma");
  EXPECT_EQ(graph::BuildWindowsMediaGraph(ctx_, fits.b, 0), S_OK);
}

// Render's partial success goes through the output chain's common tail in every route: the
// routes that report Render's own status pass it on, the others report S_OK, with and without the
// format converter.
TEST_F(RouteContextTest, PartialRenderIsPassedOnOrReportedAsSuccessAsEachRouteSays) {
  RouteWorld::script().render_result = VFW_S_PARTIAL_RENDER;
  const std::string wave = FixturePath("partial.wav");
  ASSERT_TRUE(WriteBytes(wave, MakeWaveFile(WaveRecipe{})));
  Bstr wave_path(Wide(wave));
  Bstr wma(L"/nowhere/partial.wma");
  Bstr m4a(L"/nowhere/partial.m4a");
  Bstr other(L"/nowhere/partial.ogg");
  struct Case {
    const char* route;
    std::function<HRESULT()> build;
    HRESULT expected;
  };
  // The MpegSplitter lambda captures this variable by reference, so it must be declared before the
  // table and uses whichever fake the loop has stored in it last.
  ComPtr<FakeFilter> source;
  const Case cases[] = {
      {"MpegSplitter", [&] { return graph::BuildMpegSplitterGraph(ctx_, source.get(), FALSE); }, VFW_S_PARTIAL_RENDER},
      {"WindowsMedia", [&] { return graph::BuildWindowsMediaGraph(ctx_, wma.b, 0); }, VFW_S_PARTIAL_RENDER},
      {"M4a", [&] { return graph::BuildM4aGraph(ctx_, m4a.b); }, S_OK},
      {"SourceFilter", [&] { return graph::BuildSourceFilterGraph(ctx_, other.b); }, S_OK},
      // Last: the WAVE route replaces the context's graph by one of its own.
      {"Wave", [&] { return graph::BuildWaveGraph(ctx_, wave_path.b, 0); }, VFW_S_PARTIAL_RENDER},
  };
  // Two passes over the same table, so each route meets the partial status with and without the
  // converter.
  for (const bool native : {true, false}) {
    ctx_.native_output = native;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.route) + (native ? " native" : " converted"));
      source = FakeFilter::Create(L"source", {{L"Output", PINDIR_OUTPUT}}, false);
      // The graph is taken from the context and not from graph_, because the WAVE route of the
      // first pass has replaced it by the time the second pass starts.
      ASSERT_EQ(ctx_.Graph()->AddFilter(source.get(), nullptr), S_OK);
      // Cleared after the source is added, so the checks below see only what the route itself
      // logged.
      RouteWorld::log().clear();
      EXPECT_EQ(c.build(), c.expected);
      // The converter joins when the output is not native, and always on the WAVE route.
      EXPECT_EQ(RouteWorld::Has(L"add fsconv"), !native || std::string(c.route) == "Wave")
          << std::string(RouteWorld::Dump().begin(), RouteWorld::Dump().end());
      EXPECT_TRUE(RouteWorld::Has(L"add renderer"));
    }
  }
  // Only the WAVE route creates a graph, and it runs once in each of the two passes.
  EXPECT_EQ(ctx_.graphs_created, 2);
}

// --- MP3 source selection

struct Mp3Case {
  const char* name;
  // Called only when the test runs, so building the table encodes nothing.
  std::function<std::vector<uint8_t>()> make;
  bool companion;
  bool acm;
};

void PrintTo(const Mp3Case& c, std::ostream* os) {
  *os << c.name;
}

// The rows sit on both sides of each limit. A tag of 1999 keeps the graph's source and 2000
// switches to the companion; 224 kbps goes without the wrapper and 256 gets it.
const Mp3Case kMp3Cases[] = {
    {"NoTag128", [] { return Mp3Bytes(128); }, false, false},
    {"Tag1999", [] { return Mp3Bytes(128, {1999}); }, false, false},
    {"Tag2000", [] { return Mp3Bytes(128, {2000}); }, true, false},
    {"FixedSizeTag", [] { return Mp3Bytes(128, {}, true); }, true, false},
    {"SmallTagsThenLargeLast",
     [] {
       // The small first tag must not settle the choice: the tag after it is large enough to need
       // the companion.
       return Mp3Bytes(128, {100, 3000});
     },
     true, false},
    {"Layer3At224", [] { return Mp3Bytes(224); }, false, false},
    {"Layer3At256", [] { return Mp3Bytes(256); }, false, true},
    {"Layer3At320", [] { return Mp3Bytes(320); }, false, true},
    {"Layer3At320WithCompanion", [] { return Mp3Bytes(320, {4096}); }, true, true},
    {"Mpeg2Layer3At160", [] { return Mp3Bytes(160, {}, false, 22050); }, false, false},
};

class Mp3SourceSelection : public RouteContextTest, public ::testing::WithParamInterface<Mp3Case> {};

TEST_P(Mp3SourceSelection, PicksSourceAndWrapperFromTheFile) {
  const Mp3Case& k = GetParam();
  const std::string path = FixturePath(std::string("select_") + k.name + ".mp3");
  ASSERT_TRUE(WriteBytes(path, k.make()));
  const std::wstring wpath = Wide(path);
  Bstr b(wpath);
  // Calls the MP3 route directly, so a failure shows up here and is not hidden by the generic
  // attempt that routing by file type would make next.
  ASSERT_EQ(graph::BuildMp3Graph(ctx_, b.b), S_OK);
  // Both sources are checked in every row, since a fallback from one to the other would leave both
  // in the log.
  EXPECT_EQ(RouteWorld::Has(L"addsource " + wpath), !k.companion)
      << std::string(RouteWorld::Dump().begin(), RouteWorld::Dump().end());
  EXPECT_EQ(RouteWorld::Has(L"add afs " + wpath), k.companion);
  EXPECT_EQ(RouteWorld::Has(L"create acm"), k.acm);
  if (k.acm) {
    // The wrapper belongs between splitter and renderer, so the pin that is rendered becomes its
    // output and no longer the splitter's.
    EXPECT_TRUE(LogHasInOrder({L"connect splitter.Audio>acm.In", L"render acm.Out"}, wpath));
  } else {
    EXPECT_TRUE(RouteWorld::Has(L"render splitter.Audio"));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Mp3SourceSelection, ::testing::ValuesIn(kMp3Cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RouteContextTest, XingHeaderIsPublishedWithItsDuration) {
  const std::string path = FixturePath("xing.mp3");
  Mp3Recipe fixture;
  // 44100 * 3 samples at 44100 Hz last three seconds, the duration expected in the published
  // record.
  fixture.tone = {44100, 2, 1000.0, 0.5, 44100 * 3};
  fixture.vbr = true;
  fixture.header = VbrHeader::kXing;
  fixture.id3_sizes = {300, 400};  // two tags: the header is found after both
  ASSERT_TRUE(WriteBytes(path, MakeMp3(fixture).bytes));
  Bstr b(Wide(path));
  ASSERT_EQ(graph::BuildMp3Graph(ctx_, b.b), S_OK);
  EXPECT_EQ(ctx_.vbr_published, 1);
  EXPECT_EQ(ctx_.vbr_header.m_bHeaderFound, 1);
  EXPECT_EQ(ctx_.vbr_header.m_lHeaderKind, VBRHDR_XING);
  EXPECT_EQ(ctx_.vbr_header.m_lDurationSec, 3);
}

TEST_F(RouteContextTest, Mp3WithoutSyncFailsWithoutCompanionAndLeavesVbrRecord) {
  const std::string path = FixturePath("nosync.mp3");
  // A frame sync is a run of set bits, so 8192 zero bytes cannot contain one.
  ASSERT_TRUE(WriteBytes(path, std::vector<uint8_t>(8192, 0)));
  Bstr b(Wide(path));
  EXPECT_EQ(graph::BuildMp3Graph(ctx_, b.b), E_FAIL);
  EXPECT_EQ(ctx_.vbr_published, 0);  // whatever the record held stays
  // The empty log shows that the stream is examined before any filter is created. A file without
  // sync therefore costs the graph nothing, and the companion source is not tried either.
  EXPECT_TRUE(RouteWorld::log().empty()) << std::string(RouteWorld::Dump().begin(), RouteWorld::Dump().end());
}

TEST_F(RouteContextTest, Mp3MissingFileFails) {
  Bstr b(L"/nonexistent/dir/x.mp3");
  // An unreadable file ends in the same E_FAIL as one without sync, so the status alone does not
  // tell the two apart.
  EXPECT_EQ(graph::BuildMp3Graph(ctx_, b.b), E_FAIL);
}

// --- Playlist

TEST_F(RouteContextTest, PlaylistRoutesTheUtf16NameAndCutsItAt130Characters) {
  // Writes each character as two bytes, low byte first, with no byte order mark and two zero bytes
  // at the end; '/' becomes 2F 00. Only the low 16 bits are kept, so the text must stay within the
  // basic plane.
  auto write_utf16 = [](const std::string& at, const std::wstring& text) {
    std::vector<uint8_t> bytes;
    for (wchar_t c : text) {
      bytes.push_back(static_cast<uint8_t>(c & 0xFF));
      bytes.push_back(static_cast<uint8_t>((c >> 8) & 0xFF));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return WriteBytes(at, bytes);
  };
  const std::string list = FixturePath("list.m3u");
  ASSERT_TRUE(write_utf16(list, L"/music/named.ogg"));
  Bstr b(Wide(list));
  EXPECT_EQ(graph::BuildPlaylistGraph(ctx_, b.b), S_OK);
  EXPECT_TRUE(RouteWorld::Has(L"renderfile /music/named.ogg"));

  // Without this the first name's entry would still be in the log when the second one is checked.
  RouteWorld::log().clear();
  const std::wstring long_name = L"/" + std::wstring(200, L'a') + L".ogg";
  ASSERT_TRUE(write_utf16(list, long_name));
  EXPECT_EQ(graph::BuildPlaylistGraph(ctx_, b.b), S_OK);
  // The name has 1 + 200 + 4 = 205 characters, and the cut keeps the slash and 129 letters. The
  // extension is lost with the rest, so the shortened name goes through the generic attempt.
  EXPECT_TRUE(RouteWorld::Has(L"renderfile " + long_name.substr(0, 130)));
}

TEST_F(RouteContextTest, PlaylistFailuresAreClean) {
  // No stream: a missing list and a scheme the moniker does not serve.
  Bstr missing(L"/no/such/list.m3u");
  EXPECT_TRUE(FAILED(graph::BuildPlaylistGraph(ctx_, missing.b)));
  Bstr remote(L"http://example.invalid/list.m3u");
  EXPECT_TRUE(FAILED(graph::BuildPlaylistGraph(ctx_, remote.b)));
  // Checked once for both lists: neither got as far as routing.
  EXPECT_TRUE(RouteWorld::log().empty());
  // An 8-bit list names no file; the routing's failure is the result.
  const std::string list = FixturePath("ascii.m3u");
  // Taken as 16-bit units, '/' and 'a' merge into 0x612F, and the dot merges with the letter after
  // it. Neither a path nor an extension is left to route by.
  ASSERT_TRUE(WriteBytes(list, {'/', 'a', '.', 'o', 'g', 'g', '\n'}));
  RouteWorld::script().render_file_result = VFW_E_CANNOT_RENDER;
  Bstr ascii(Wide(list));
  EXPECT_EQ(graph::BuildPlaylistGraph(ctx_, ascii.b), VFW_E_CANNOT_RENDER);
}

// --- Drive-letter retry

class DriveRetryTest : public RouteContextTest {
 protected:
  void SetUp() override {
    RouteContextTest::SetUp();
    first_ = FixturePath("drive_d");
    second_ = FixturePath("drive_f");
    outside_ = FixturePath("drive_b");
    for (const std::string* dir : {&first_, &second_, &outside_}) {
      // The result is ignored because the directory may remain from an earlier run. If it really
      // cannot be made, the WriteBytes assertions in the tests fail.
      mkdir(dir->c_str(), 0755);
      mkdir((*dir + "/sub").c_str(), 0755);
    }
    const char* old = std::getenv("ORVIK_DRIVES");
    // Copied at once, since the later setenv may invalidate the pointer that getenv returned. had_
    // keeps an unset variable apart from an empty one, which saved_ alone cannot do.
    saved_ = old ? old : "";
    had_ = old != nullptr;
    // E has no entry, so the E: paths in the tests are not found as they stand and the search
    // begins. B is mapped but lies before C, outside the letters that are tried.
    setenv("ORVIK_DRIVES", ("Z=/;B=" + outside_ + ";D=" + first_ + ";F=" + second_).c_str(), 1);
    // Changing the variable is not enough by itself: the table has to be reloaded after each
    // change, here and in TearDown.
    platform::ReloadDriveTable();
  }
  void TearDown() override {
    if (had_)
      setenv("ORVIK_DRIVES", saved_.c_str(), 1);
    else
      unsetenv("ORVIK_DRIVES");
    platform::ReloadDriveTable();
    RouteContextTest::TearDown();
  }
  std::string first_, second_, outside_, saved_;
  bool had_ = false;
};

TEST_F(DriveRetryTest, FirstDriveFromCToZThatHasTheFileWins) {
  ASSERT_TRUE(WriteBytes(outside_ + "/sub/t.ogg", {1}));  // B: is never tried
  ASSERT_TRUE(WriteBytes(second_ + "/sub/t.ogg", {1}));
  // Written after the F: copy, so D: must win by its letter and not by the order of creation.
  ASSERT_TRUE(WriteBytes(first_ + "/sub/t.ogg", {1}));
  Bstr b(L"E:\\sub\\t.ogg");
  EXPECT_EQ(graph::RetryOnOtherDrives(ctx_, b.b), S_OK);
  // Only the letter changes: E:\sub\t.ogg is routed as D:\sub\t.ogg, still in drive form and not
  // as the directory behind it.
  EXPECT_TRUE(RouteWorld::Has(L"renderfile D:\\sub\\t.ogg"))
      << std::string(RouteWorld::Dump().begin(), RouteWorld::Dump().end());
  EXPECT_FALSE(RouteWorld::Has(L"renderfile F:\\sub\\t.ogg"));
  EXPECT_FALSE(RouteWorld::Has(L"renderfile B:\\sub\\t.ogg"));
}

TEST_F(DriveRetryTest, StopsAtTheFirstHitEvenWhenItCannotBeRouted) {
  ASSERT_TRUE(WriteBytes(first_ + "/sub/u.ogg", {1}));
  ASSERT_TRUE(WriteBytes(second_ + "/sub/u.ogg", {1}));
  RouteWorld::script().render_file_result = VFW_E_CANNOT_RENDER;
  Bstr b(L"E:\\sub\\u.ogg");
  // The search asks only whether the file exists. Once D: has it, the routing's own failure is the
  // result and the good copy on F: is left alone.
  EXPECT_EQ(graph::RetryOnOtherDrives(ctx_, b.b), VFW_E_CANNOT_RENDER);
  EXPECT_FALSE(RouteWorld::Has(L"renderfile F:\\sub\\u.ogg"));
}

TEST_F(DriveRetryTest, RefusesWhatItCannotRetry) {
  ASSERT_TRUE(WriteBytes(first_ + "/sub/v.ogg", {1}));
  ASSERT_TRUE(WriteBytes(outside_ + "/sub/w.ogg", {1}));
  // S_FALSE is a success code, so a caller that tests only with FAILED does not notice that
  // nothing was retried. The path of 303 characters is the one row with a real error.
  const struct {
    std::wstring path;
    HRESULT expected;
  } cases[] = {
      {L"D:\\sub\\v.ogg", S_FALSE},  // the unchanged path exists
      {L"E:/sub/v.ogg", S_FALSE},    // no backslash after the colon
      {L"/sub/v.ogg", S_FALSE},      // no drive letter
      {L"E:\\sub\\w.ogg", S_FALSE},  // only on B:
      {L"E:\\" + std::wstring(300, L'x'), HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)},
  };
  for (const auto& c : cases) {
    Bstr b(c.path);
    EXPECT_EQ(graph::RetryOnOtherDrives(ctx_, b.b), c.expected) << std::string(c.path.begin(), c.path.end());
  }
  // One check after the loop covers all the rows: none of them may have started a routing.
  EXPECT_TRUE(RouteWorld::log().empty());
}

}  // namespace
}  // namespace orvik::test
