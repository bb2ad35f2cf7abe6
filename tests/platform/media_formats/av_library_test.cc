// The FFmpeg-backed part of the engine is loaded only when something needs it: WAVE and MP3 at
// the normal rate play without it, the first filter of it loads it, and a missing or foreign
// library is reported, never called. CTest runs every case in a process of its own, so each case
// starts with the library not loaded.
#include "orvik/platform/media/av_library.h"

#include <dlfcn.h>

#include <chrono>
#include <fstream>

#include "format_graph.h"
#include "orvik/platform/audio/pcm_tempo.h"
#include "orvik/platform/media/formats/format_filters.h"
#include "orvik/platform/media/formats/format_ids.h"
#include "orvik/platform/media/seeking.h"
#include "orvik/test/watchdog.h"

namespace orvik::test {
namespace {

using namespace std::chrono_literals;

// Compares only the tail of each line, because a maps line ends with the path of the mapped file
// and the test knows the name but not the folder. The length test comes first, since the
// subtraction would wrap around on a line shorter than the name. Asking the process map checks the
// loading without relying on the engine's own flag.
bool Mapped(const std::string& file_name) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.size() >= file_name.size() &&
        line.compare(line.size() - file_name.size(), file_name.size(), file_name) == 0)
      return true;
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
  ASSERT_TRUE(WriteBytes(wave, MakeWaveFile(WaveSpec{})));
  Mp3Spec mp3;
  mp3.header = VbrHeader::kXing;
  const std::string mp3_path = FixturePath("avlib_plain.mp3");
  ASSERT_TRUE(WriteBytes(mp3_path, MakeMp3(mp3).bytes));
  // Only the bit rate changes and the Xing header stays. 320 kbit/s is above the 256 at which the
  // MP3 route uses the ACM wrapper.
  mp3.bitrate_kbps = 320;
  const std::string mp3_320_path = FixturePath("avlib_320.mp3");
  ASSERT_TRUE(WriteBytes(mp3_320_path, MakeMp3(mp3).bytes));

  PlayFile(wave);
  PlayFile(mp3_path);
  PlayThroughAcmWrapper(mp3_320_path);

  EXPECT_FALSE(media::IsAvLibraryLoaded());
  EXPECT_FALSE(Mapped(media::kAvLibraryFileName));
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

TEST(AvLibrary, OnlyARateOtherThanOneLoadsItForTheTimeStretching) {
  audio::PcmFormat format{};
  format.sample_rate = 44100;
  format.channels = 2;
  format.bits_per_sample = 16;
  audio::TempoProcessor tempo;
  ASSERT_EQ(S_OK, tempo.Configure(format));
  const std::vector<int16_t> pcm = MakeTone16(ToneSpec{});
  std::vector<uint8_t> out;
  // Process counts frames, not samples: two channels make pcm.size() / 2. No rate has been set
  // yet, so this call must leave the library unloaded.
  ASSERT_EQ(S_OK, tempo.Process(pcm.data(), pcm.size() / 2, &out));
  EXPECT_FALSE(media::IsAvLibraryLoaded());

  ASSERT_EQ(S_OK, tempo.SetRate(2.0));
  size_t frames = 0;
  ASSERT_EQ(S_OK, tempo.Process(pcm.data(), pcm.size() / 2, &out));
  // A stereo frame of 16-bit samples takes 4 bytes. Adding up out.size() after each call relies on
  // the call replacing the contents of out; if it appended, the frames from the normal-rate call
  // would be counted again.
  frames += out.size() / 4;
  ASSERT_EQ(S_OK, tempo.Drain(&out));
  frames += out.size() / 4;
  EXPECT_TRUE(media::IsAvLibraryLoaded());
  // A second of audio at twice the rate: half a second, give or take the filter's edges.
  EXPECT_NEAR(static_cast<double>(frames), 22050.0, 2205.0);
}

TEST(AvLibrary, AMissingOrForeignLibraryIsReportedAndNotCalled) {
  Dl_info self{};
  // Unlike most C calls, dladdr returns zero on failure. On success dli_fname is the path of the
  // module that holds LoadAvLibrary, and the libraries in the table are looked for next to it.
  ASSERT_NE(0, dladdr(reinterpret_cast<void*>(&media::LoadAvLibrary), &self));
  std::string folder = self.dli_fname;
  // Keeps the slash: "/a/b/x.so" becomes "/a/b/". Without any slash, npos + 1 wraps to 0 and the
  // folder becomes empty.
  folder.resize(folder.rfind('/') + 1);
  struct Case {
    std::string path;
    HRESULT expected;
  };
  const Case cases[] = {
      {"/nonexistent/liborvik_media_av.so", HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
      {FixturePath("avlib_not_a_library.so"), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
      // A real library without the entry point.
      {folder + "liborvik_platform.so", HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)},
      {folder + media::kAvLibraryFileName, S_OK},
  };
  // The index ties this line to the order of the table. The file has to exist before the loop, so
  // that its case tests a file the loader refuses rather than a missing one.
  ASSERT_TRUE(WriteBytes(cases[1].path, std::vector<uint8_t>(64, 0x7F)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Starts as a non-null marker that is never dereferenced. A failing call must therefore write
    // null itself; leaving the pointer untouched would fail the check below.
    const media::AvLibraryEntryPoints* entry = reinterpret_cast<const media::AvLibraryEntryPoints*>(1);
    EXPECT_EQ(c.expected, media::LoadAvLibrary(c.path.c_str(), &entry));
    EXPECT_EQ(c.expected == S_OK, entry != nullptr);
  }
  EXPECT_EQ(E_POINTER, media::LoadAvLibrary(nullptr, nullptr));
}

}  // namespace
}  // namespace orvik::test
