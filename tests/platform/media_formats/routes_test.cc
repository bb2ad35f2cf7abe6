// The graphs the component's routes build by hand: file source → splitter → decoder, the ACM
// wrapper, the Windows Media source with its decoder and script-command stream, the .m4a source,
// and the choice of source filter by content.
#include <chrono>
#include <cmath>

#include "format_graph.h"
#include "orvik/platform/media/filter_registry.h"
#include "orvik/platform/media/filters/format_filters.h"
#include "orvik/platform/media/filters/format_ids.h"
#include "orvik/test/watchdog.h"
#include "signal.h"

namespace orvik::test {
namespace {

using namespace std::chrono_literals;

// EXPECT is used because ASSERT needs a function returning void. A failure is therefore recorded
// but does not stop the caller, which receives an empty pointer.
ComPtr<IBaseFilter> Create(REFCLSID clsid) {
  ComPtr<IBaseFilter> f;
  EXPECT_EQ(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.put_void()));
  return f;
}

// Gives the class of the filter at the other end of a pin's connection. An unconnected pin yields
// GUID_NULL, so a test comparing it with a real class fails cleanly.
CLSID PeerClass(IPin* pin) {
  ComPtr<IPin> peer;
  CLSID c = GUID_NULL;
  if (FAILED(pin->ConnectedTo(peer.put())) || !peer) return c;
  PIN_INFO info{};
  peer->QueryPinInfo(&info);
  if (info.pFilter) {
    info.pFilter->GetClassID(&c);
    // QueryPinInfo hands out a counted reference to the filter; without this release the filter
    // would outlive its graph.
    info.pFilter->Release();
  }
  return c;
}

// Writes a two-second MP3 and returns its path. The Xing header is requested so that delay and
// padding are recorded, which lets callers demand the exact playable length from fx.samples. Tests
// that only need the file leave fx_out null.
std::string Mp3File(const char* name, int kbps, Mp3Fixture* fx_out = nullptr) {
  Mp3Recipe s;
  s.tone.frames = 44100 * 2;
  s.bitrate_kbps = kbps;
  s.header = VbrHeader::kXing;
  Mp3Fixture fx = MakeMp3(s);
  const std::string path = FixturePath(name);
  EXPECT_TRUE(WriteBytes(path, fx.bytes));
  if (fx_out) *fx_out = fx;
  return path;
}

// Source "Output" → splitter "Input"; returns the splitter.
ComPtr<IBaseFilter> SourceAndSplitter(FormatGraph& g, const std::string& path, HRESULT* connect_hr) {
  ComPtr<IBaseFilter> source;
  // Source and splitter must both be in the graph before the builder can connect their pins.
  EXPECT_EQ(S_OK, g.builder->AddSourceFilter(Wide(path).c_str(), Wide(path).c_str(), source.put()));
  ComPtr<IBaseFilter> splitter = Create(CLSID_MPEG1Splitter);
  EXPECT_EQ(S_OK, g.builder->AddFilter(splitter.get(), L"MPEG-I Stream Splitter"));
  *connect_hr = g.builder->Connect(FindPin(source.get(), L"Output").get(), FindPin(splitter.get(), L"Input").get());
  // The connection's result goes out through connect_hr unjudged, because one test feeds a file of
  // zeros and expects the failure while the others assert S_OK.
  return splitter;
}

TEST(SplitterRoute, RenderingAudioBuildsSourceSplitterDecoderRenderer) {
  Watchdog dog(20s, "splitter route");
  Mp3Fixture fx;
  const std::string path = Mp3File("route.mp3", 128, &fx);
  FormatGraph g;
  HRESULT hr;
  ComPtr<IBaseFilter> splitter = SourceAndSplitter(g, path, &hr);
  ASSERT_EQ(S_OK, hr);
  // Looked up only after the input is connected: the splitter offers this pin once it has
  // recognised the stream, and a failed connection leaves it absent, as
  // SourceThatIsNotMpegAudioFailsAtTheConnection checks.
  ComPtr<IPin> audio = FindPin(splitter.get(), L"Audio");
  ASSERT_TRUE(audio);
  // The type names layer, rate, channels and bit rate.
  AM_MEDIA_TYPE mt{};
  ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(S_OK, audio->EnumMediaTypes(types.put()));
  AM_MEDIA_TYPE* first = nullptr;
  ASSERT_EQ(S_OK, types->Next(1, &first, nullptr));
  EXPECT_EQ(MEDIASUBTYPE_MP3, first->subtype);
  // MPEGLAYER3WAVEFORMAT adds 12 bytes to the 18 of WAVEFORMATEX, so the block holds at least 30.
  // This is asserted before the cast below reads from it.
  ASSERT_GE(first->cbFormat, sizeof(WAVEFORMATEX) + 12);
  const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(first->pbFormat);
  EXPECT_EQ(WAVE_FORMAT_MPEGLAYER3, wfx->wFormatTag);
  EXPECT_EQ(44100u, wfx->nSamplesPerSec);
  EXPECT_EQ(2, wfx->nChannels);
  // The field counts bytes, so 128 kbit/s appears as 16000.
  EXPECT_EQ(128000u / 8, wfx->nAvgBytesPerSec);
  // The enumerator passes ownership of the type to its caller; this frees both the format block
  // and the structure.
  DeleteMediaType(first);
  (void)mt;

  // Only the splitter's pin is given, so the builder has to find the decoder itself and end at the
  // capture renderer already in the graph.
  ASSERT_EQ(S_OK, g.builder->Render(audio.get()));
  EXPECT_EQ(CLSID_CMpegAudioCodec, PeerClass(audio.get()));
  ASSERT_TRUE(g.PlayToEnd());
  // Pcm() counts samples over both channels while fx.samples counts frames: 88200 frames of stereo
  // are 176400 samples. Equality, with no tolerance, shows that the encoder's delay and padding
  // were removed.
  EXPECT_EQ(static_cast<int64_t>(g.Pcm().size()), fx.samples * 2);
}

TEST(SplitterRoute, ConnectingAudioToAPcmInputInsertsTheDecoder) {
  Watchdog dog(20s, "decoder insertion");
  Mp3Fixture fx;
  const std::string path = Mp3File("insert.mp3", 128, &fx);
  FormatGraph g;
  HRESULT hr;
  ComPtr<IBaseFilter> splitter = SourceAndSplitter(g, path, &hr);
  ASSERT_EQ(S_OK, hr);
  ComPtr<IPin> audio = FindPin(splitter.get(), L"Audio");
  // Both ends are named here, unlike with Render. The renderer's input takes PCM, so the builder
  // has to bridge the gap from compressed audio.
  ASSERT_EQ(S_OK, g.builder->Connect(audio.get(), g.capture->input()));
  EXPECT_EQ(CLSID_CMpegAudioCodec, PeerClass(audio.get()));
  // Asked from the renderer's side as well: a converter placed after the decoder would appear here
  // as the peer.
  EXPECT_EQ(CLSID_CMpegAudioCodec, PeerClass(g.capture->input()));
  ASSERT_TRUE(g.PlayToEnd());
  EXPECT_EQ(static_cast<int64_t>(g.Pcm().size()), fx.samples * 2);
}

TEST(SplitterRoute, AcmWrapperDecodesHighRateLayerThree) {
  Watchdog dog(20s, "acm route");
  Mp3Fixture fx;
  const std::string path = Mp3File("acm.mp3", 320, &fx);
  FormatGraph g;
  HRESULT hr;
  ComPtr<IBaseFilter> splitter = SourceAndSplitter(g, path, &hr);
  ASSERT_EQ(S_OK, hr);
  ComPtr<IBaseFilter> acm = Create(CLSID_ACMWrapper);
  ASSERT_EQ(S_OK, g.builder->AddFilter(acm.get(), nullptr));
  // The wrapper is put into the graph and connected by name, so the MPEG audio decoder is not
  // chosen by the builder. Its input comes first because the format it offers on Out follows from
  // what In has accepted.
  ASSERT_EQ(S_OK, g.builder->Connect(FindPin(splitter.get(), L"Audio").get(), FindPin(acm.get(), L"In").get()));
  ComPtr<IPin> out = FindPin(acm.get(), L"Out");
  ASSERT_TRUE(out);
  ASSERT_EQ(S_OK, g.builder->Render(out.get()));
  ASSERT_TRUE(g.PlayToEnd());
  auto pcm = g.Pcm();
  // Trimmed as the MPEG audio decoder trims: exactly the tone.
  EXPECT_EQ(static_cast<int64_t>(pcm.size()) / 2, fx.samples);
  // Length alone would also pass for silence or noise, so the pitch is checked too, within 5 Hz of
  // the 1000 Hz tone.
  EXPECT_NEAR(ZeroCrossingHz(pcm, 2, 44100, 4410), 1000.0, 5.0);
}

TEST(SplitterRoute, RiffWrappedMp3ConnectsToTheSplitterByHand) {
  Watchdog dog(20s, "riff route");
  Mp3Recipe s;
  s.tone.frames = 44100;
  Mp3Fixture fx = MakeMp3(s);
  // Both names end in .mp3, so the RIFF wrapper can be discovered only from the content.
  const std::pair<const char*, std::vector<uint8_t>> files[] = {{"rmp3.mp3", WrapRiffRmp3(fx.bytes)},
                                                                {"wave.mp3", WrapRiffWave(fx.bytes, 44100, 2, 128)}};
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    const std::string path = FixturePath(name);
    ASSERT_TRUE(WriteBytes(path, bytes));
    FormatGraph g;
    HRESULT hr;
    ComPtr<IBaseFilter> splitter = SourceAndSplitter(g, path, &hr);
    ASSERT_EQ(S_OK, hr);
    ASSERT_EQ(S_OK, g.builder->Render(FindPin(splitter.get(), L"Audio").get()));
    ASSERT_TRUE(g.PlayToEnd());
    // Here the untrimmed length is expected, each audio frame in full and two samples per frame
    // for stereo, unlike the tests using Mp3File, which compare with fx.samples.
    EXPECT_EQ(static_cast<int64_t>(g.Pcm().size()), fx.audio_frames * fx.samples_per_frame * 2);
  }
}

TEST(SplitterRoute, SourceThatIsNotMpegAudioFailsAtTheConnection) {
  const std::string path = FixturePath("zeros.mp3");
  // Zeros hold no MPEG frame sync. The file source delivers bytes without judging them, so the
  // refusal can come only from the splitter when its input is connected.
  ASSERT_TRUE(WriteBytes(path, std::vector<uint8_t>(300000, 0)));
  FormatGraph g;
  HRESULT hr;
  ComPtr<IBaseFilter> splitter = SourceAndSplitter(g, path, &hr);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_FALSE(FindPin(splitter.get(), L"Audio"));
}

// Sets just the container and length; the other recipe fields keep their defaults, and callers
// count on these giving 44100 Hz stereo at 1000 Hz. Tests that need only a valid header pass 4410
// frames, a tenth of a second.
std::string EncodedFile(Container c, const char* name, int64_t frames = 44100 * 2) {
  EncodedRecipe recipe;
  recipe.container = c;
  recipe.tone.frames = frames;
  const std::string path = FixturePath(name);
  EXPECT_TRUE(WriteEncoded(recipe, path));
  return path;
}

TEST(WindowsMediaRoute, StreamOneThroughTheWmaDecoderAndScriptCommandsToTheNullRenderer) {
  Watchdog dog(20s, "wm route");
  const std::string path = EncodedFile(Container::kAsfWma2, "route.wma");
  FormatGraph g;
  ComPtr<IBaseFilter> source = Create(CLSID_WMAsfReader);
  ASSERT_EQ(S_OK, g.builder->AddFilter(source.get(), nullptr));
  ComPtr<IFileSourceFilter> file;
  ASSERT_EQ(S_OK, source.As(IID_IFileSourceFilter, &file));
  // The pins depend on the file's streams, so they are looked up only after Load has read it.
  ASSERT_EQ(S_OK, file->Load(Wide(path).c_str(), nullptr));
  ComPtr<IPin> stream1 = FindPin(source.get(), L"Stream 1");
  ComPtr<IPin> script = FindPin(source.get(), L"Script Commands");
  ASSERT_TRUE(stream1);
  ASSERT_TRUE(script);
  // A null renderer already in the graph takes the script commands (Render tries the graph's own
  // filters first); ScriptCommandsRenderToTheNullRendererByThemselves covers the table's choice.
  ComPtr<IBaseFilter> null_renderer;
  ASSERT_EQ(S_OK, media::CreateNullRenderer(null_renderer.put()));
  ASSERT_EQ(S_OK, g.builder->AddFilter(null_renderer.get(), L"Null"));
  ASSERT_EQ(S_OK, g.builder->Render(script.get()));
  EXPECT_EQ(CLSID_NullRenderer, PeerClass(script.get()));
  ComPtr<IBaseFilter> decoder = Create(CLSID_WMADecoderDMO);
  ASSERT_EQ(S_OK, g.builder->AddFilter(decoder.get(), nullptr));
  // The decoder's input is connected before its output is rendered, since the output format
  // derives from the input's.
  ASSERT_EQ(S_OK, g.builder->Connect(stream1.get(), FindPin(decoder.get(), L"XForm In").get()));
  ComPtr<IPin> out = FindPin(decoder.get(), L"XForm Out");
  ASSERT_TRUE(out);
  ASSERT_EQ(S_OK, g.builder->Render(out.get()));
  EXPECT_EQ(CLSID_CaptureRenderer, PeerClass(out.get()));
  ASSERT_TRUE(g.PlayToEnd());
  auto pcm = g.Pcm();
  // One codec frame, 2048 samples, is the tolerance on the two seconds.
  EXPECT_NEAR(static_cast<double>(pcm.size()) / 2, 44100.0 * 2, 2048);
  EXPECT_NEAR(ZeroCrossingHz(pcm, 2, 44100, 4410), 1000.0, 5.0);
}

// Windows Media Audio still goes through libavcodec in the ACM wrapper.
TEST(WindowsMediaRoute, StreamOneDecodesThroughTheAcmWrapperToo) {
  Watchdog dog(20s, "acm wma");
  const std::string path = EncodedFile(Container::kAsfWma2, "acm.wma", 44100);
  FormatGraph g;
  ComPtr<IBaseFilter> source = Create(CLSID_WMAsfReader);
  ComPtr<IFileSourceFilter> file;
  ASSERT_EQ(S_OK, source.As(IID_IFileSourceFilter, &file));
  // Load comes before AddFilter here and after it in the previous test; the source has to work in
  // either order.
  ASSERT_EQ(S_OK, file->Load(Wide(path).c_str(), nullptr));
  ASSERT_EQ(S_OK, g.builder->AddFilter(source.get(), L"WM"));
  ComPtr<IBaseFilter> acm = Create(CLSID_ACMWrapper);
  ASSERT_EQ(S_OK, g.builder->AddFilter(acm.get(), nullptr));
  // ConnectDirect never inserts a filter. If the wrapper could not take the stream as it is, or
  // the renderer could not take the wrapper's output, the connection would fail instead of being
  // repaired by another decoder.
  ASSERT_EQ(S_OK, g.builder->ConnectDirect(FindPin(source.get(), L"Stream 1").get(), FindPin(acm.get(), L"In").get(),
                                           nullptr));
  ASSERT_EQ(S_OK, g.builder->ConnectDirect(FindPin(acm.get(), L"Out").get(), g.capture->input(), nullptr));
  ASSERT_TRUE(g.PlayToEnd());
  auto pcm = g.Pcm();
  EXPECT_NEAR(static_cast<double>(pcm.size()) / 2, 44100.0, 2048);
  EXPECT_NEAR(ZeroCrossingHz(pcm, 2, 44100, 4410), 1000.0, 5.0);
}

TEST(WindowsMediaRoute, ScriptCommandsRenderToTheNullRendererByThemselves) {
  auto entry = media::FindFilterEntry(CLSID_NullRenderer);
  // Render considers registered filters only above MERIT_DO_NOT_USE and only for types they
  // accept. When the table's entry is missing or does not qualify, the builder has nothing to
  // choose, so the test is skipped.
  if (!entry || entry->merit <= MERIT_DO_NOT_USE || !entry->Accepts(media::MEDIATYPE_ScriptCommand, GUID_NULL)) {
    GTEST_SKIP() << "the filter table does not offer the null renderer for script commands";
  }
  const std::string path = EncodedFile(Container::kAsfWma2, "script.wma", 4410);
  // The graph starts without a renderer, so the null renderer found at the end can only have been
  // created by the builder from the filter table.
  FormatGraph g(/*with_capture=*/false);
  ComPtr<IBaseFilter> source = Create(CLSID_WMAsfReader);
  ASSERT_EQ(S_OK, g.builder->AddFilter(source.get(), nullptr));
  ComPtr<IFileSourceFilter> file;
  ASSERT_EQ(S_OK, source.As(IID_IFileSourceFilter, &file));
  ASSERT_EQ(S_OK, file->Load(Wide(path).c_str(), nullptr));
  ComPtr<IPin> script = FindPin(source.get(), L"Script Commands");
  ASSERT_EQ(S_OK, g.builder->Render(script.get()));
  EXPECT_EQ(CLSID_NullRenderer, PeerClass(script.get()));
}

TEST(WindowsMediaRoute, LoadRefusesWhatIsNotAsfAndAsfWithoutAudioHasNoStreamOne) {
  // An MP3 under a .wma name.
  Mp3Fixture fx;
  const std::string mp3 = Mp3File("not_asf.wma", 128, &fx);
  ComPtr<IBaseFilter> source = Create(CLSID_WMAsfReader);
  ComPtr<IFileSourceFilter> file;
  ASSERT_EQ(S_OK, source.As(IID_IFileSourceFilter, &file));
  // A readable file of the wrong kind must give this exact code, which callers can tell from a
  // file that cannot be opened; for the missing file below any failure will do.
  EXPECT_EQ(NS_E_UNRECOGNIZED_STREAM_TYPE, file->Load(Wide(mp3).c_str(), nullptr));
  EXPECT_TRUE(FAILED(file->Load(Wide(FixturePath("missing.wma")).c_str(), nullptr)));
  // ASF whose only stream is not audio: the audio stream-type GUID changed by one bit.
  std::vector<uint8_t> asf = ReadBytes(EncodedFile(Container::kAsfWma2, "noaudio_src.asf"));
  const uint8_t audio_type[16] = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                                  0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
  auto it = std::search(asf.begin(), asf.end(), std::begin(audio_type), std::end(audio_type));
  // Guards the write that follows: if the pattern were not found, the iterator would be at the end
  // and must not be dereferenced.
  ASSERT_NE(it, asf.end());
  *it ^= 1;
  const std::string noaudio = FixturePath("noaudio.asf");
  ASSERT_TRUE(WriteBytes(noaudio, asf));
  ComPtr<IBaseFilter> source2 = Create(CLSID_WMAsfReader);
  ComPtr<IFileSourceFilter> file2;
  ASSERT_EQ(S_OK, source2.As(IID_IFileSourceFilter, &file2));
  HRESULT hr = file2->Load(Wide(noaudio).c_str(), nullptr);
  // Load may refuse such a file or accept it. If it accepts, no audio pin may appear, while the
  // script-command pin must still be there.
  if (SUCCEEDED(hr)) {
    EXPECT_FALSE(FindPin(source2.get(), L"Stream 1"));
    EXPECT_TRUE(FindPin(source2.get(), L"Script Commands"));
  }
}

TEST(M4aRoute, SourcePinRendersThroughTheGenericDecoder) {
  Watchdog dog(20s, "m4a route");
  const std::string path = EncodedFile(Container::kM4aAac, "route.m4a");
  FormatGraph g;
  ComPtr<IBaseFilter> source = Create(CLSID_M4aSource);
  ComPtr<IFileSourceFilter> file;
  ASSERT_EQ(S_OK, source.As(IID_IFileSourceFilter, &file));
  ASSERT_EQ(S_OK, file->Load(Wide(path).c_str(), nullptr));
  ASSERT_EQ(S_OK, g.builder->AddFilter(source.get(), nullptr));
  ComPtr<IEnumPins> pins;
  ASSERT_EQ(S_OK, source->EnumPins(pins.put()));
  ComPtr<IPin> out;
  // The output is taken as the first pin enumerated, so this test does not depend on the pin's
  // name.
  ASSERT_EQ(S_OK, pins->Next(1, out.put(), nullptr));
  ASSERT_EQ(S_OK, g.builder->Render(out.get()));
  EXPECT_EQ(media::CLSID_OrvikGenericDecoder, PeerClass(out.get()));
  LONGLONG duration = 0;
  ASSERT_EQ(S_OK, g.seeking->GetDuration(&duration));
  // Two seconds are 2e7 units of 100 ns; the tolerance of 1e5 is 10 ms.
  EXPECT_NEAR(static_cast<double>(duration), 2e7, 1e5);
  ASSERT_TRUE(g.PlayToEnd());
  EXPECT_NEAR(static_cast<double>(g.Pcm().size()) / 2, 44100.0 * 2, 1024);
}

TEST(M4aRoute, LoadRefusesADamagedOrForeignFile) {
  std::vector<uint8_t> m4a = ReadBytes(EncodedFile(Container::kM4aAac, "good.m4a"));
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> no_moov = m4a;
  for (const char* box : {"moov", "stsd", "stsz"}) {
    // Overwrites the first occurrence of each box name with x's and leaves the sizes alone, so the
    // file keeps its length but its index cannot be found. The bound box + 4 leaves the string's
    // terminating zero out of the search, and a name that is not found is passed over.
    auto it = std::search(no_moov.begin(), no_moov.end(), box, box + 4);
    if (it != no_moov.end()) std::fill(it, it + 4, 'x');
  }
  // Three kinds of damage: content that was never MP4, a full-length file with its box names
  // blotted out, and a file cut after 40 bytes. Load itself must refuse each one, before any graph
  // is built.
  const Case cases[] = {{"zeros.m4a", std::vector<uint8_t>(50000, 0)},
                        {"nomoov.m4a", no_moov},
                        {"cut.m4a", std::vector<uint8_t>(m4a.begin(), m4a.begin() + 40)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = FixturePath(c.name);
    ASSERT_TRUE(WriteBytes(path, c.bytes));
    ComPtr<IBaseFilter> source = Create(CLSID_M4aSource);
    ComPtr<IFileSourceFilter> file;
    ASSERT_EQ(S_OK, source.As(IID_IFileSourceFilter, &file));
    EXPECT_TRUE(FAILED(file->Load(Wide(path).c_str(), nullptr)));
  }
}

// The content decides whenever the file's first 16 bytes can be read; the name only when they
// cannot (a missing file, or one too short to tell).
TEST(SourceSelection, AsfByContentThenByExtensionEverythingElseByTheFileSource) {
  const std::vector<uint8_t> wave = MakeWaveFile(WaveRecipe{});
  auto write = [](const char* name, const std::vector<uint8_t>& bytes) {
    const std::string path = FixturePath(name);
    EXPECT_TRUE(WriteBytes(path, bytes));
    return path;
  };
  struct Case {
    std::string path;
    bool asf;
  };
  // The order matters: the source checks below pick rows by index (0, 2, 3, 4, 5 and 7), so a new
  // row belongs at the end. ASF content wins over a wrong or absent extension, and other content
  // wins over .wma or .ASF. With three bytes or no file the extension decides, in either case of
  // letters: x.WMA counts as ASF.
  const Case cases[] = {
      {EncodedFile(Container::kAsfWma2, "asf_named.mp3", 4410), true},
      {EncodedFile(Container::kAsfWma2, "asf_no_ext", 4410), true},
      {EncodedFile(Container::kAsfWma2, "asf_named.xyz", 4410), true},
      {Mp3File("plain.mp3", 128), false},
      {Mp3File("mp3_named.wma", 128), false},
      {write("wave_named.wma", wave), false},
      {write("wave_named.ASF", wave), false},
      {write("short.wma", {1, 2, 3}), true},
      {write("short.xyz", {1, 2, 3}), false},
      {"/nonexistent/dir/x.WMA", true},
      {"/nonexistent/dir/x.asf", true},
      {"/nonexistent/dir/x.aa3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.asf, media::IsAsfFile(Wide(c.path).c_str()));
  }
  struct SourceCase {
    std::string path;
    CLSID clsid;
    const wchar_t* pin;
  };
  // Rows 4 and 5 carry a .wma name but hold MP3 and wave data, so they must get the plain file
  // source.
  const SourceCase sources[] = {{cases[0].path, CLSID_WMAsfReader, L"Stream 1"},
                                {cases[2].path, CLSID_WMAsfReader, L"Stream 1"},
                                {cases[3].path, CLSID_AsyncReader, L"Output"},
                                {cases[4].path, CLSID_AsyncReader, L"Output"},
                                {cases[5].path, CLSID_AsyncReader, L"Output"}};
  for (const SourceCase& c : sources) {
    SCOPED_TRACE(c.path);
    ComPtr<IBaseFilter> f;
    ASSERT_EQ(S_OK, media::CreateSourceFilterForFile(Wide(c.path).c_str(), f.put()));
    CLSID got = GUID_NULL;
    f->GetClassID(&got);
    EXPECT_EQ(c.clsid, got);
    // Finding the pin shows that the source came back with the file already loaded, not merely
    // created.
    EXPECT_TRUE(FindPin(f.get(), c.pin));
  }
  // Named as Windows Media and too short to tell: the Windows Media source, which refuses it.
  ComPtr<IBaseFilter> refused;
  // Three bytes under a .wma name: the name picks the Windows Media source, its Load then rejects
  // the content, and that error has to come through to the caller unchanged.
  EXPECT_EQ(NS_E_UNRECOGNIZED_STREAM_TYPE,
            media::CreateSourceFilterForFile(Wide(cases[7].path).c_str(), refused.put()));
}

// A source registers the files it takes, and the highest-ranked one that takes a file reads it:
// AddSourceFilter picks up a source the graph manager does not name, for those files only.
int g_probe_sources_made = 0;
// Makes an ordinary file source, so the class of the resulting filter could not show that this
// registration was used. The counter does.
HRESULT CreateProbeSource(IBaseFilter** out) {
  ++g_probe_sources_made;
  return media::CreateFileSource(out);
}
// Matches the ending exactly, letter case included. Both files in the test hold the same wave
// bytes, so this name check is what separates them.
bool TakesProbeFiles(LPCWSTR path) {
  return std::wstring(path).ends_with(L".probe");
}
// {5A1C9E2B-7D44-4F0E-9B6A-3C2D1E0F4A58}
constexpr CLSID kProbeSourceClsid = {0x5A1C9E2B, 0x7D44, 0x4F0E, {0x9B, 0x6A, 0x3C, 0x2D, 0x1E, 0x0F, 0x4A, 0x58}};

TEST(SourceSelection, ARegisteredSourceTakesTheFilesItNamesAheadOfTheFileSource) {
  // The test does not take the registration back, so it stays in place for tests that run later in
  // the same process; TakesProbeFiles confines it to names ending in .probe. The rank, 5, has to
  // put it ahead of the file source, or the first count below would stay at 0.
  media::RegisterFileSource({kProbeSourceClsid, 5, CreateProbeSource, TakesProbeFiles});
  const std::vector<uint8_t> wave = MakeWaveFile(WaveRecipe{});
  const std::string probe = FixturePath("chooser.probe"), other = FixturePath("chooser.wav");
  ASSERT_TRUE(WriteBytes(probe, wave));
  ASSERT_TRUE(WriteBytes(other, wave));
  FormatGraph g;
  ComPtr<IBaseFilter> taken, fallback;
  ASSERT_EQ(S_OK, g.builder->AddSourceFilter(Wide(probe).c_str(), L"probe", taken.put()));
  EXPECT_EQ(1, g_probe_sources_made);
  ASSERT_EQ(S_OK, g.builder->AddSourceFilter(Wide(other).c_str(), L"other", fallback.put()));
  // Still 1: the probe source was not even created for the .wav file, rather than created and then
  // dropped.
  EXPECT_EQ(1, g_probe_sources_made);
  CLSID got = GUID_NULL;
  fallback->GetClassID(&got);
  EXPECT_EQ(CLSID_AsyncReader, got);
}

}  // namespace
}  // namespace orvik::test
