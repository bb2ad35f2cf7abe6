// The FFmpeg-backed parts of the engine are loaded only when something needs them: WAVE and MP3 at
// the normal rate play without either, the first filter of the av library loads it (and WMA and
// .m4a at the normal rate play without the time-stretching module and libavfilter), only a rate
// other than 1.0 loads the time-stretching module, and a missing or foreign library is reported,
// never called. CTest runs every case in a process of its own, so each case starts with nothing
// loaded.
#include "orvik/platform/media/av_library.h"

#include <dlfcn.h>

#include <chrono>
#include <fstream>

#include "format_graph.h"
#include "orvik/platform/audio/pcm_tempo.h"
#include "orvik/platform/media/filters/format_filters.h"
#include "orvik/platform/media/filters/format_ids.h"
#include "orvik/platform/media/seeking.h"
#include "orvik/test/watchdog.h"

namespace orvik::test {
namespace {

using namespace std::chrono_literals;

// True when a file named `file_name`, or a versioned file of that name (libavfilter.so.8 is
// libavfilter.so.8.44.100 on disk), is mapped.
bool Mapped(const std::string& file_name) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const size_t at = line.find("/" + file_name);
    if (at == std::string::npos) continue;
    const size_t end = at + 1 + file_name.size();
    if (end == line.size() || line[end] == '.') return true;
  }
  return false;
}

void PlayFile(const std::string& path, double rate = 1.0) {
  FormatGraph g;
  ASSERT_EQ(S_OK, g.builder->RenderFile(Wide(path).c_str(), nullptr)) << path;
  // The rate is set before the graph runs, and at 1.0 SetRate is not called at all, so plain
  // playback is tested without any rate request.
  if (rate != 1.0) {
    ASSERT_EQ(S_OK, g.seeking->SetRate(rate));
  }
  ASSERT_TRUE(g.PlayToEnd()) << path;
  EXPECT_FALSE(g.capture->Bytes().empty()) << path;
}

// file source → MPEG-1 splitter → ACM wrapper → capture, as the MP3 route builds it for MPEG-1
// Layer III at 256 kbit/s and more.
void PlayThroughAcmWrapper(const std::string& path) {
  FormatGraph g;
  ComPtr<IBaseFilter> source, splitter, acm;
  ASSERT_EQ(S_OK, g.builder->AddSourceFilter(Wide(path).c_str(), Wide(path).c_str(), source.put()));
  ASSERT_EQ(S_OK,
            CoCreateInstance(CLSID_MPEG1Splitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, splitter.put_void()));
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ACMWrapper, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, acm.put_void()));
  ASSERT_EQ(S_OK, g.builder->AddFilter(splitter.get(), L"Splitter"));
  ASSERT_EQ(S_OK, g.builder->AddFilter(acm.get(), L"ACM"));
  // The links are made from the source downwards: the splitter's "Audio" pin comes with the
  // connection of its input, so looking it up earlier would find nothing.
  ASSERT_EQ(S_OK, g.builder->ConnectDirect(FindPin(source.get(), L"Output").get(),
                                           FindPin(splitter.get(), L"Input").get(), nullptr));
  ASSERT_EQ(S_OK, g.builder->ConnectDirect(FindPin(splitter.get(), L"Audio").get(), FindPin(acm.get(), L"In").get(),
                                           nullptr));
  ASSERT_EQ(S_OK, g.builder->ConnectDirect(FindPin(acm.get(), L"Out").get(), g.capture->input(), nullptr));
  ASSERT_TRUE(g.PlayToEnd()) << path;
  EXPECT_FALSE(g.capture->Bytes().empty()) << path;
}

TEST(AvLibrary, WaveAndMp3AtTheNormalRatePlayWithoutIt) {
  Watchdog dog(60s, "wave and mp3 without the av library");
  const std::string wave = FixturePath("avlib_plain.wav");
  ASSERT_TRUE(WriteBytes(wave, MakeWaveFile(WaveRecipe{})));
  Mp3Recipe mp3;
  mp3.header = VbrHeader::kXing;
  const std::string mp3_path = FixturePath("avlib_plain.mp3");
  ASSERT_TRUE(WriteBytes(mp3_path, MakeMp3(mp3).bytes));
  mp3.bitrate_kbps = 320;
  const std::string mp3_320_path = FixturePath("avlib_320.mp3");
  ASSERT_TRUE(WriteBytes(mp3_320_path, MakeMp3(mp3).bytes));

  PlayFile(wave);
  PlayFile(mp3_path);
  PlayThroughAcmWrapper(mp3_320_path);

  EXPECT_FALSE(media::IsAvLibraryLoaded());
  EXPECT_FALSE(Mapped(media::kAvLibraryFileName));
  EXPECT_FALSE(media::IsTempoLibraryLoaded());
  EXPECT_FALSE(Mapped(audio::kTempoLibraryFileName));
}

// The time stretching's libavfilter and the libraries only it pulls in were two fifths of the
// first WMA open's work; a WMA or .m4a file at the normal rate needs none of them.
TEST(AvLibrary, WmaAndM4aAtTheNormalRatePlayWithoutTheTimeStretching) {
  Watchdog dog(60s, "wma and m4a without the tempo module");
  ASSERT_FALSE(Mapped("libavfilter.so.8")) << "the test program itself maps libavfilter";
  const Container containers[] = {Container::kAsfWma2, Container::kM4aAac};
  for (Container container : containers) {
    if (!HaveEncoderFor(container)) continue;
    EncodedRecipe recipe;
    recipe.container = container;
    recipe.tone.frames = 44100 / 2;
    const std::string path = FixturePath(container == Container::kAsfWma2 ? "avlib_plain.wma" : "avlib_plain.m4a");
    ASSERT_TRUE(WriteEncoded(recipe, path));
    PlayFile(path);
  }
  EXPECT_TRUE(media::IsAvLibraryLoaded());
  EXPECT_FALSE(media::IsTempoLibraryLoaded());
  EXPECT_FALSE(Mapped(audio::kTempoLibraryFileName));
  EXPECT_FALSE(Mapped("libavfilter.so.8"));

  // The same file at another rate, through the audio renderer (which does the time stretching),
  // loads the module on the thread that sets the rate.
  FormatGraph g(/*with_capture=*/false);
  ComPtr<IBaseFilter> renderer;
  ASSERT_EQ(S_OK, media::CreateAudioRendererWithOutput("null", renderer.put()));
  ASSERT_EQ(S_OK, g.builder->AddFilter(renderer.get(), L"Renderer"));
  ASSERT_EQ(S_OK, g.builder->RenderFile(Wide(FixturePath("avlib_plain.m4a")).c_str(), nullptr));
  ASSERT_EQ(S_OK, g.seeking->SetRate(1.5));
  EXPECT_TRUE(media::IsTempoLibraryLoaded());
  EXPECT_TRUE(Mapped(audio::kTempoLibraryFileName));
  EXPECT_TRUE(g.PlayToEnd());
}

TEST(AvLibrary, TheFirstFilterOrRateChangeThatNeedsItLoadsIt) {
  Watchdog dog(60s, "av library on first use");
  struct Case {
    const char* name;
    // A lambda without captures converts to this plain function pointer. Each one releases its
    // filter on return, so the checks after use() also require that the library stays loaded once
    // the filter is gone.
    bool (*use)();
  };
  const Case cases[] = {
      {"a decoder created directly",
       []() -> bool {
         ComPtr<IBaseFilter> f;
         return media::CreateWmaDecoder(f.put()) == S_OK && f.get() != nullptr;
       }},
      {"a source through the class table",
       []() -> bool {
         ComPtr<IBaseFilter> f;
         return CoCreateInstance(CLSID_M4aSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.put_void()) == S_OK;
       }},
  };
  // The cases share one process, so whatever follows the first one starts with the library already
  // loaded.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.use());
    EXPECT_TRUE(media::IsAvLibraryLoaded());
    EXPECT_TRUE(Mapped(media::kAvLibraryFileName));
  }
}

TEST(AvLibrary, OnlyARateOtherThanOneLoadsTheTimeStretchingModule) {
  audio::PcmFormat format{};
  format.sample_rate = 44100;
  format.channels = 2;
  format.bits_per_sample = 16;
  audio::TempoProcessor tempo(media::CreateTempoStage);
  ASSERT_EQ(S_OK, tempo.Configure(format));
  const std::vector<int16_t> pcm = MakeTone16(ToneRecipe{});
  std::vector<uint8_t> out;
  ASSERT_EQ(S_OK, tempo.Process(pcm.data(), pcm.size() / 2, &out));
  EXPECT_FALSE(media::IsTempoLibraryLoaded());

  ASSERT_EQ(S_OK, tempo.SetRate(2.0));
  size_t frames = 0;
  ASSERT_EQ(S_OK, tempo.Process(pcm.data(), pcm.size() / 2, &out));
  frames += out.size() / 4;
  ASSERT_EQ(S_OK, tempo.Drain(&out));
  frames += out.size() / 4;
  EXPECT_TRUE(media::IsTempoLibraryLoaded());
  // Time stretching alone does not need the demuxers and decoders.
  EXPECT_FALSE(media::IsAvLibraryLoaded());
  // A second of audio at twice the rate: half a second, give or take the filter's edges.
  EXPECT_NEAR(static_cast<double>(frames), 22050.0, 2205.0);
}

// Each loader against a missing file, a file that is no library, a library without its entry
// point (the other loader's library among them) and its own library.
TEST(AvLibrary, AMissingOrForeignLibraryIsReportedAndNotCalled) {
  Dl_info self{};
  ASSERT_NE(0, dladdr(reinterpret_cast<void*>(&media::LoadAvLibrary), &self));
  std::string folder = self.dli_fname;
  folder.resize(folder.rfind('/') + 1);
  // Each loader as one call: the result, and whether entry points were handed out.
  using Load = std::pair<HRESULT, bool> (*)(const char* path);
  const Load av = [](const char* path) {
    const media::AvLibraryEntryPoints* entry = reinterpret_cast<const media::AvLibraryEntryPoints*>(1);
    const HRESULT hr = media::LoadAvLibrary(path, &entry);
    return std::make_pair(hr, entry != nullptr);
  };
  const Load tempo = [](const char* path) {
    const audio::TempoLibraryEntryPoints* entry = reinterpret_cast<const audio::TempoLibraryEntryPoints*>(1);
    const HRESULT hr = media::LoadTempoLibrary(path, &entry);
    return std::make_pair(hr, entry != nullptr);
  };
  struct Case {
    const char* loader;
    Load load;
    std::string path;
    HRESULT expected;
  };
  const std::string not_a_library = FixturePath("avlib_not_a_library.so");
  ASSERT_TRUE(WriteBytes(not_a_library, std::vector<uint8_t>(64, 0x7F)));
  const Case cases[] = {
      {"av", av, "/nonexistent/liborvik_media_av.so", HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
      {"av", av, not_a_library, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
      {"av", av, folder + "liborvik_platform.so", HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)},
      {"av", av, folder + audio::kTempoLibraryFileName, HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)},
      {"av", av, folder + media::kAvLibraryFileName, S_OK},
      {"tempo", tempo, "/nonexistent/liborvik_media_tempo.so", HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
      {"tempo", tempo, not_a_library, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
      {"tempo", tempo, folder + media::kAvLibraryFileName, HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)},
      {"tempo", tempo, folder + audio::kTempoLibraryFileName, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.loader) + " " + c.path);
    const auto [hr, handed_out] = c.load(c.path.c_str());
    EXPECT_EQ(c.expected, hr);
    EXPECT_EQ(c.expected == S_OK, handed_out);
  }
  EXPECT_EQ(E_POINTER, media::LoadAvLibrary(nullptr, nullptr));
  EXPECT_EQ(E_POINTER, media::LoadTempoLibrary(nullptr, nullptr));
}

}  // namespace
}  // namespace orvik::test
