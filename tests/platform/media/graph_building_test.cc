// Building graphs: the class table, filter names and enumeration, direct and intelligent
// connection, Render preferring the filters already in the graph, a waiting renderer that cannot
// connect, and the connection errors.
#include <filesystem>

#include "graph_helpers.h"
#include "orvik/platform/audio/audio_output.h"
#include "orvik/platform/win32/errors.h"

namespace orvik::test {
namespace {

// Builds filter graphs by hand and by RenderFile, then checks which filters ended up in them, in
// what order, and which pins are joined. FilterNames is the main probe: it lists the graph in
// enumeration order, which is the order of adding, so tests can pick out the filter the graph
// itself inserted and pass it to ClassOf. LoadedSource gives a source filter outside any graph,
// which the test must then add. Tests that may reach the default audio renderer set
// ORVIK_AUDIO_OUTPUT first, as that choice lives in the process environment and outlasts the test.
std::vector<std::wstring> FilterNames(IGraphBuilder* g) {
  std::vector<std::wstring> names;
  ComPtr<IEnumFilters> e;
  EXPECT_EQ(S_OK, g->EnumFilters(e.put()));
  IBaseFilter* f = nullptr;
  ULONG got = 0;
  // With a count of one, Next returns S_OK for each filter and another code at the end, which
  // stops the loop.
  while (e->Next(1, &f, &got) == S_OK) {
    FILTER_INFO info;
    f->QueryFilterInfo(&info);
    // QueryFilterInfo returns a counted reference to the graph; keeping it would hold the graph
    // alive after the test.
    if (info.pGraph) info.pGraph->Release();
    names.emplace_back(info.achName);
    f->Release();
  }
  return names;
}

CLSID ClassOf(IBaseFilter* f) {
  // Starts as GUID_NULL so that a failed call which writes nothing cannot match a real class id.
  CLSID c = GUID_NULL;
  f->GetClassID(&c);
  return c;
}

// A missing pin records a failure but does not end the test, so the caller gets a null pointer
// back. The message narrows the id character by character, which suits the ASCII ids used here.
ComPtr<IPin> FindPin(IBaseFilter* f, const wchar_t* id) {
  ComPtr<IPin> p;
  EXPECT_EQ(S_OK, f->FindPin(id, p.put())) << "pin " << std::string(id, id + wcslen(id));
  return p;
}

// Creates the reader through the class table and loads the file before any graph is involved,
// unlike AddSourceFilter, which does both and adds the filter too.
ComPtr<IBaseFilter> LoadedSource(const std::string& path) {
  ComPtr<IBaseFilter> src;
  EXPECT_EQ(S_OK, CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, src.put_void()));
  ComPtr<IFileSourceFilter> file;
  EXPECT_EQ(S_OK, src.As(IID_IFileSourceFilter, &file));
  EXPECT_EQ(S_OK, file->Load(Wide(path).c_str(), nullptr));
  return src;
}

TEST(MediaClassTable, BuiltInClassesAreCreatableWithTheirInterfaces) {
  for (const CLSID* clsid : {&CLSID_AsyncReader, &CLSID_WAVEParser, &CLSID_DSoundRender, &CLSID_NullRenderer}) {
    ComPtr<IBaseFilter> f;
    ASSERT_EQ(S_OK, CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.put_void()))
        << media::GuidToString(*clsid);
    // The filter must report the same class id it was created by, since other tests identify
    // inserted filters through ClassOf.
    EXPECT_EQ(*clsid, ClassOf(f.get()));
    ComPtr<IMediaFilter> mf;
    EXPECT_EQ(S_OK, f.As(IID_IMediaFilter, &mf));
    ComPtr<IPersist> persist;
    EXPECT_EQ(S_OK, f.As(IID_IPersist, &persist));
  }
  ComPtr<IUnknown> graph;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, graph.put_void()));
  for (const IID* iid : {&IID_IGraphBuilder, &IID_IFilterGraph, &IID_IMediaControl, &IID_IMediaEvent,
                         &IID_IMediaEventEx, &IID_IMediaSeeking, &IID_IBasicAudio, &IID_IMediaEventSink}) {
    ComPtr<IUnknown> itf;
    EXPECT_EQ(S_OK, graph->QueryInterface(*iid, itf.put_void())) << media::GuidToString(*iid);
  }
  ComPtr<IUnknown> none;
  // The counterpart to the list above: an interface the graph does not offer has to be refused,
  // not answered with some other object.
  EXPECT_EQ(E_NOINTERFACE, graph->QueryInterface(IID_IBasicVideo, none.put_void()));
  ComPtr<IReferenceClock> clock;
  EXPECT_EQ(S_OK,
            CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock, clock.put_void()));
}

TEST(FilterNames, NamesAreUniqueAndEnumerationKeepsTheAddingOrder) {
  Graph g;
  ComPtr<IBaseFilter> a, b, c;
  media::CreateNullRenderer(a.put());
  media::CreateNullRenderer(b.put());
  media::CreateNullRenderer(c.put());
  EXPECT_EQ(S_OK, g.builder->AddFilter(a.get(), L"Sink"));
  // A taken name is no failure: the filter is added under a changed name, here "Sink 0001", and
  // the success code VFW_S_DUPLICATE_NAME tells the caller so.
  EXPECT_EQ(VFW_S_DUPLICATE_NAME, g.builder->AddFilter(b.get(), L"Sink"));
  // Without a name the filter goes in under its own, "Null Renderer".
  EXPECT_EQ(S_OK, g.builder->AddFilter(c.get(), nullptr));
  // One filter object can be in the graph only once, even under a new name; the list below shows
  // that this call and the null one added nothing.
  EXPECT_EQ(E_INVALIDARG, g.builder->AddFilter(a.get(), L"Again"));
  EXPECT_EQ(E_POINTER, g.builder->AddFilter(nullptr, L"x"));
  EXPECT_EQ((std::vector<std::wstring>{L"Sink", L"Sink 0001", L"Null Renderer"}), FilterNames(g.builder.get()));

  ComPtr<IBaseFilter> found;
  ASSERT_EQ(S_OK, g.builder->FindFilterByName(L"Sink 0001", found.put()));
  EXPECT_EQ(b.get(), found.get());
  // Lookup is case-sensitive. As found held the previous match, the null check after this also
  // shows that no stale pointer survives a failed search.
  EXPECT_EQ(VFW_E_NOT_FOUND, g.builder->FindFilterByName(L"sink", found.put()));
  EXPECT_EQ(nullptr, found.get());

  FILTER_INFO info;
  ASSERT_EQ(S_OK, b->QueryFilterInfo(&info));
  EXPECT_NE(nullptr, info.pGraph);
  info.pGraph->Release();
  ASSERT_EQ(S_OK, g.builder->RemoveFilter(b.get()));
  EXPECT_EQ(VFW_E_NOT_FOUND, g.builder->RemoveFilter(b.get()));
  // Once removed, the filter no longer points back to a graph, so there is no reference to release
  // here.
  ASSERT_EQ(S_OK, b->QueryFilterInfo(&info));
  EXPECT_EQ(nullptr, info.pGraph);
  EXPECT_EQ((std::vector<std::wstring>{L"Sink", L"Null Renderer"}), FilterNames(g.builder.get()));
}

TEST(Connection, DirectConnectionNegotiatesTheParsersTypes) {
  WaveRecipe tone;
  tone.frames = 1000;
  std::string path = WriteTone("direct.wav", tone);
  Graph g;
  ComPtr<IBaseFilter> src = LoadedSource(path);
  ComPtr<IBaseFilter> parser;
  ASSERT_EQ(S_OK, media::CreateWaveParser(parser.put()));
  g.builder->AddFilter(src.get(), L"Source");
  g.builder->AddFilter(parser.get(), L"Parser");
  ComPtr<IPin> out = FindPin(src.get(), L"Output");
  ComPtr<IPin> in = FindPin(parser.get(), L"input pin");
  ComPtr<IPin> missing;
  EXPECT_EQ(VFW_E_NOT_FOUND, parser->FindPin(L"output", missing.put())) << "no output before the input connects";

  ASSERT_EQ(S_OK, g.builder->ConnectDirect(out.get(), in.get(), nullptr));
  ComPtr<IPin> peer;
  ASSERT_EQ(S_OK, in->ConnectedTo(peer.put()));
  // Each end must name the other: the parser's input reports the very pin object that was passed
  // in.
  EXPECT_EQ(out.get(), peer.get());
  AM_MEDIA_TYPE mt;
  ASSERT_EQ(S_OK, in->ConnectionMediaType(&mt));
  EXPECT_EQ(MEDIATYPE_Stream, mt.majortype);
  EXPECT_EQ(MEDIASUBTYPE_WAVE, mt.subtype);
  // ConnectionMediaType fills a structure owned by the caller, so only its contents are freed;
  // DeleteMediaType further down also frees the structure, which the enumerator allocated.
  FreeMediaType(&mt);

  // This pin was not found before the connection; it appears because the parser has now read the
  // file's format through its input.
  ComPtr<IPin> parser_out = FindPin(parser.get(), L"output");
  PIN_DIRECTION dir;
  parser_out->QueryDirection(&dir);
  EXPECT_EQ(PINDIR_OUTPUT, dir);
  ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(S_OK, parser_out->EnumMediaTypes(types.put()));
  AM_MEDIA_TYPE* offered = nullptr;
  ULONG got = 0;
  ASSERT_EQ(S_OK, types->Next(1, &offered, &got));
  EXPECT_EQ(MEDIATYPE_Audio, offered->majortype);
  EXPECT_EQ(MEDIASUBTYPE_PCM, offered->subtype);
  EXPECT_EQ(FORMAT_WaveFormatEx, offered->formattype);
  DeleteMediaType(offered);
  // The parser offers exactly one type, the format of the file, so the second request comes back
  // empty.
  EXPECT_EQ(S_FALSE, types->Next(1, &offered, &got));

  EXPECT_EQ(VFW_E_ALREADY_CONNECTED, g.builder->ConnectDirect(out.get(), in.get(), nullptr));
  // Disconnect clears only the pin it is given, so both ends of the connection need their own
  // call.
  ASSERT_EQ(S_OK, g.builder->Disconnect(out.get()));
  ASSERT_EQ(S_OK, g.builder->Disconnect(in.get()));
  EXPECT_EQ(VFW_E_NOT_CONNECTED, in->ConnectedTo(peer.put()));
  EXPECT_EQ(nullptr, peer.get());
}

TEST(Connection, IntelligentConnectInsertsTheParser) {
  WaveRecipe tone;
  tone.frames = 1000;
  std::string path = WriteTone("intelligent.wav", tone);
  Graph g;
  ComPtr<IBaseFilter> src = LoadedSource(path);
  auto capture = CaptureRenderer::Create();
  g.builder->AddFilter(src.get(), L"Source");
  g.builder->AddFilter(capture->filter(), L"Capture");
  // The temporary pin from FindPin lives until the end of this full expression, so the raw pointer
  // stays valid for the whole call.
  ASSERT_EQ(S_OK, g.builder->Connect(FindPin(src.get(), L"Output").get(), capture->input()));
  std::vector<std::wstring> names = FilterNames(g.builder.get());
  ASSERT_EQ(3u, names.size());
  ComPtr<IBaseFilter> parser;
  // Filters are listed in the order of adding, so index 2 is the one Connect inserted after Source
  // and Capture. The check is by class, which leaves the parser's name free to change.
  ASSERT_EQ(S_OK, g.builder->FindFilterByName(names[2].c_str(), parser.put()));
  EXPECT_EQ(CLSID_WAVEParser, ClassOf(parser.get()));
}

TEST(Connection, IncompatiblePinsFailAndLeaveNothingBehind) {
  std::string path = FixturePath("text.txt");
  ASSERT_TRUE(WriteBytes(path, std::vector<uint8_t>(1000, 'a')));
  Graph g;
  ComPtr<IBaseFilter> src = LoadedSource(path);
  auto capture = CaptureRenderer::Create();
  g.builder->AddFilter(src.get(), L"Source");
  g.builder->AddFilter(capture->filter(), L"Capture");
  ComPtr<IPin> out = FindPin(src.get(), L"Output");
  // The bytes are plain text, so no chain of filters leads to the capture renderer. The count of
  // two below shows that whatever was tried on the way has been taken out again.
  EXPECT_EQ(VFW_E_CANNOT_CONNECT, g.builder->Connect(out.get(), capture->input()));
  EXPECT_EQ(2u, FilterNames(g.builder.get()).size());
  // The output pin has to come first; the arguments are swapped here, and the next call offers an
  // output pin to itself.
  EXPECT_EQ(VFW_E_INVALID_DIRECTION, g.builder->Connect(capture->input(), out.get()));
  EXPECT_EQ(VFW_E_INVALID_DIRECTION, out->Connect(out.get(), nullptr));
  // A direct connection reports the type refusal itself.
  EXPECT_EQ(VFW_E_NO_ACCEPTABLE_TYPES, out->Connect(capture->input(), nullptr));
  AM_MEDIA_TYPE audio{};
  audio.majortype = MEDIATYPE_Audio;
  // The source's output carries a byte stream, so asking it for audio must fail; the exact code is
  // left open.
  EXPECT_TRUE(FAILED(out->Connect(capture->input(), &audio)));
}

TEST(Connection, ConnectingWhileRunningIsRefused) {
  WaveRecipe tone;
  tone.frames = 44100;
  std::string path = WriteTone("running_connect.wav", tone);
  Graph g;
  auto capture = CaptureRenderer::Create();
  // Slows the consumer so that the one-second tone is still streaming while the refused calls
  // below are made.
  capture->SetSampleDelay(std::chrono::milliseconds(20));
  g.builder->AddFilter(capture->filter(), L"Capture");
  ASSERT_EQ(S_OK, g.builder->RenderFile(Wide(path).c_str(), nullptr));
  ComPtr<IBaseFilter> null_renderer;
  media::CreateNullRenderer(null_renderer.put());
  g.builder->AddFilter(null_renderer.get(), L"Null");
  ASSERT_EQ(S_OK, g.control->Run());
  ComPtr<IBaseFilter> parser;
  ASSERT_EQ(S_OK, g.builder->FindFilterByName(L"Wave Parser", parser.put()));
  ComPtr<IPin> parser_out = FindPin(parser.get(), L"output");
  ComPtr<IPin> null_in = FindPin(null_renderer.get(), L"In");
  // The parser's output is already connected as well, so this result shows that the running state
  // is checked before the pin's own state.
  EXPECT_EQ(VFW_E_NOT_STOPPED, g.builder->Connect(parser_out.get(), null_in.get()));
  EXPECT_EQ(VFW_E_NOT_STOPPED, g.builder->RemoveFilter(parser.get()));
  EXPECT_EQ(VFW_E_NOT_STOPPED, parser_out->Disconnect());
  ASSERT_EQ(S_OK, g.control->Stop());
  // The same removal works once the graph is stopped, although the parser's pins were still
  // connected.
  EXPECT_EQ(S_OK, g.builder->RemoveFilter(parser.get()));
}

TEST(Rendering, FiltersAlreadyInTheGraphAreUsedFirst) {
  WaveRecipe tone;
  tone.frames = 1000;
  std::string path = WriteTone("render_existing.wav", tone);
  Graph g;
  auto capture = CaptureRenderer::Create();
  g.builder->AddFilter(capture->filter(), L"Capture");
  ASSERT_EQ(S_OK, g.builder->RenderFile(Wide(path).c_str(), nullptr));
  std::vector<std::wstring> names = FilterNames(g.builder.get());
  // The order tells the story: the host's renderer, then the source named after the full path,
  // then the parser. A fourth name would mean that a default renderer had been added.
  EXPECT_EQ((std::vector<std::wstring>{L"Capture", Wide(path), L"Wave Parser"}), names);
  ComPtr<IPin> peer;
  EXPECT_EQ(S_OK, capture->input()->ConnectedTo(peer.put()));
}

TEST(Rendering, WithoutARendererTheDefaultAudioRendererIsAdded) {
  // The null output needs no sound device, so the default renderer can connect on a build machine.
  setenv("ORVIK_AUDIO_OUTPUT", "null", 1);
  WaveRecipe tone;
  tone.frames = 1000;
  std::string path = WriteTone("render_default.wav", tone);
  Graph g;
  ComPtr<IBaseFilter> src;
  ASSERT_EQ(S_OK, g.builder->AddSourceFilter(Wide(path).c_str(), L"Source", src.put()));
  ComPtr<IPin> out = FindPin(src.get(), L"Output");
  ASSERT_EQ(S_OK, g.builder->Render(out.get()));
  // The first Render left this pin connected, and a connected pin cannot be rendered again.
  EXPECT_EQ(VFW_E_ALREADY_CONNECTED, g.builder->Render(out.get()));
  std::vector<std::wstring> names = FilterNames(g.builder.get());
  ASSERT_EQ(3u, names.size());
  ComPtr<IBaseFilter> renderer;
  // Source, parser, renderer is the order of adding, so the last of the three names belongs to the
  // filter that Render chose for the end of the chain.
  ASSERT_EQ(S_OK, g.builder->FindFilterByName(names[2].c_str(), renderer.put()));
  EXPECT_EQ(CLSID_DSoundRender, ClassOf(renderer.get()));
  ComPtr<IPin> rin = FindPin(renderer.get(), L"Audio Input pin (rendered)");
  ComPtr<IPin> peer;
  EXPECT_EQ(S_OK, rin->ConnectedTo(peer.put()));
}

// The caller's renderer waits for the stream but its output does not open: the build fails with
// that output's error, leaves only what the caller added, and never hands the stream to the
// default renderer (whose output here is a file that must not appear).
TEST(Rendering, AWaitingRendererThatCannotConnectFailsTheBuildWithItsOwnError) {
  const std::string default_out = FixturePath("waiting_default_out.wav");
  setenv("ORVIK_AUDIO_OUTPUT", ("wav:" + default_out).c_str(), 1);
  WaveRecipe tone;
  tone.frames = 1000;
  const std::string path = WriteTone("waiting_renderer.wav", tone);
  // The first two outputs fail the same way wherever they run: a directory that is not there, and
  // the Linux device that reports a full disk on every write. What the sound device answers
  // depends on the machine.
  const struct {
    std::string output;
    HRESULT expected;  // S_OK: whatever the output's own Open answers on this machine
  } cases[] = {
      {"wav:" + FixturePath("no-such-dir/x.wav"), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
      {"wav:/dev/full", HRESULT_FROM_WIN32(ERROR_DISK_FULL)},
      {"alsa:hw:97,0", S_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    HRESULT expected = c.expected;
    // S_OK stands for "ask the output": it is opened directly first, and the code it returns
    // becomes the expected one for the graph.
    if (expected == S_OK) {
      std::unique_ptr<audio::AudioOutput> direct = audio::CreateAudioOutput(c.output, nullptr);
      ASSERT_NE(nullptr, direct);
      // The format has to match the tone's (44100 Hz, stereo, 16 bits), as another one might be
      // refused with a different error.
      expected = direct->Open(audio::PcmFormat{44100, 2, 16, false});
      direct->Close();
      // The case only makes sense if the device refuses to open; on a machine where it opens, the
      // test stops here with the device's description.
      ASSERT_TRUE(FAILED(expected)) << "the device opened: " << direct->Describe();
    }
    for (bool whole_file : {true, false}) {
      SCOPED_TRACE(whole_file ? "RenderFile" : "Render");
      Graph g;
      ComPtr<IBaseFilter> host;
      ASSERT_EQ(S_OK, media::CreateAudioRendererWithOutput(c.output.c_str(), host.put()));
      ASSERT_EQ(S_OK, g.builder->AddFilter(host.get(), L"Host"));
      // The filters that must remain. RenderFile takes its own source out again, so only Host is
      // left; with Render the source came from the caller and stays, so it is added to the list.
      std::vector<std::wstring> left{L"Host"};
      if (whole_file) {
        EXPECT_EQ(expected, g.builder->RenderFile(Wide(path).c_str(), nullptr));
      } else {
        ComPtr<IBaseFilter> src;
        ASSERT_EQ(S_OK, g.builder->AddSourceFilter(Wide(path).c_str(), L"Source", src.put()));
        EXPECT_EQ(expected, g.builder->Render(FindPin(src.get(), L"Output").get()));
        left.push_back(L"Source");
      }
      EXPECT_EQ(left, FilterNames(g.builder.get()));
      // Had the builder fallen back to the default renderer, that renderer's output would have
      // created this file, even if the error code were right.
      EXPECT_FALSE(std::filesystem::exists(default_out)) << "the default renderer took the stream";
    }
  }
}

// A renderer already fed is not waiting: the next stream goes to the default renderer.
TEST(Rendering, ARendererAlreadyFedLeavesTheNextStreamToTheDefaultRenderer) {
  setenv("ORVIK_AUDIO_OUTPUT", "null", 1);
  WaveRecipe tone;
  tone.frames = 1000;
  const std::string path = WriteTone("fed_renderer.wav", tone);
  Graph g;
  auto capture = CaptureRenderer::Create();
  ASSERT_EQ(S_OK, g.builder->AddFilter(capture->filter(), L"Capture"));
  ASSERT_EQ(S_OK, g.builder->RenderFile(Wide(path).c_str(), nullptr));
  ComPtr<IBaseFilter> second;
  ASSERT_EQ(S_OK, g.builder->AddSourceFilter(Wide(path).c_str(), L"Second", second.put()));
  // Capture was connected by RenderFile above, so this second source finds no free renderer in the
  // graph.
  ASSERT_EQ(S_OK, g.builder->Render(FindPin(second.get(), L"Output").get()));
  std::vector<std::wstring> names = FilterNames(g.builder.get());
  // Six are Capture, the first source and its parser, then Second, another parser and the default
  // renderer, which is therefore the last name.
  ASSERT_EQ(6u, names.size());
  ComPtr<IBaseFilter> last;
  ASSERT_EQ(S_OK, g.builder->FindFilterByName(names.back().c_str(), last.put()));
  EXPECT_EQ(CLSID_DSoundRender, ClassOf(last.get()));
}

TEST(Rendering, AddSourceFilterReportsAMissingFile) {
  Graph g;
  ComPtr<IBaseFilter> src;
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
            g.builder->AddSourceFilter(Wide(FixturePath("none.wav")).c_str(), nullptr, src.put()));
  // On failure the caller gets no half-made source filter.
  EXPECT_EQ(nullptr, src.get());
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
            g.builder->RenderFile(Wide(FixturePath("none2.wav")).c_str(), nullptr));
  // Neither call may leave its source filter in the graph when the file cannot be opened.
  EXPECT_TRUE(FilterNames(g.builder.get()).empty());
}

}  // namespace
}  // namespace orvik::test
