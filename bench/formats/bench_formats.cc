// Throughput of the format filters. Each file is made once (10 minutes of a 1 kHz tone) under
// $TMPDIR/orvik-bench-formats; every benchmark reports audio seconds handled per second of wall time
// ("audio_x"), so the graph and the plain loop over the same file compare directly.
#include <benchmark/benchmark.h>
#include <mpg123.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "orvik/platform/com/runtime.h"
#include "orvik/platform/media/events.h"
#include "orvik/platform/media/filters/mpeg_audio_frame.h"
#include "orvik/platform/media/interfaces.h"
#include "orvik/platform/media/system_filters.h"
#include "orvik/test/capture_renderer.h"
#include "orvik/test/encoded_fixtures.h"
#include "orvik/test/wave_fixture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

using orvik::ComPtr;

constexpr int kSeconds = 600;
constexpr int kRate = 44100;

std::string BenchDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvik-bench-formats";
  std::filesystem::create_directories(dir);
  return dir;
}

const std::string& Mp3Path() {
  static const std::string path = [] {
    std::string p = BenchDir() + "/tone10min_128k.mp3";
    if (!std::filesystem::exists(p)) {
      orvik::test::Mp3Recipe s;
      s.tone.frames = int64_t{kRate} * kSeconds;
      s.bitrate_kbps = 128;
      s.header = orvik::test::VbrHeader::kXing;
      orvik::test::WriteBytes(p, orvik::test::MakeMp3(s).bytes);
    }
    return p;
  }();
  return path;
}

std::string EncodedPath(orvik::test::Container c, const char* name) {
  std::string p = BenchDir() + "/" + name;
  if (!std::filesystem::exists(p)) {
    orvik::test::EncodedRecipe recipe;
    recipe.container = c;
    recipe.tone.frames = int64_t{kRate} * kSeconds;
    orvik::test::WriteEncoded(recipe, p);
  }
  return p;
}
const std::string& M4aPath() {
  static const std::string p = EncodedPath(orvik::test::Container::kM4aAac, "tone10min.m4a");
  return p;
}
const std::string& WmaPath() {
  static const std::string p = EncodedPath(orvik::test::Container::kAsfWma2, "tone10min.wma");
  return p;
}

void Report(benchmark::State& state, double audio_seconds_per_iteration) {
  state.counters["audio_x"] =
      benchmark::Counter(audio_seconds_per_iteration, benchmark::Counter::kIsIterationInvariantRate);
}

// Runs a built graph until its stream ends (or fails), then stops it.
void RunToCompletion(IMediaControl* control, IMediaEventEx* events) {
  control->Run();
  LONG code = 0;
  LONG_PTR p1, p2;
  while (events->GetEvent(&code, &p1, &p2, 60000) == S_OK) {
    events->FreeEventParams(code, p1, p2);
    if (code == EC_COMPLETE || code == EC_ERRORABORT) break;
  }
  control->Stop();
}

// RenderFile into the unclocked capture renderer, Run, wait for EC_COMPLETE.
void PlayThroughGraph(benchmark::State& state, const std::string& path) {
  size_t bytes = 0;
  for (auto _ : state) {
    ComPtr<IGraphBuilder> builder;
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, builder.put_void());
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEventEx> events;
    builder.As(IID_IMediaControl, &control);
    builder.As(IID_IMediaEventEx, &events);
    auto capture = orvik::test::CaptureRenderer::Create();
    // Copied into one reused buffer and counted, as the plain decode loop does with its output.
    capture->SetRecording(false);
    builder->AddFilter(capture->filter(), L"Capture");
    std::wstring wide(path.begin(), path.end());
    if (FAILED(builder->RenderFile(wide.c_str(), nullptr))) {
      state.SkipWithError("RenderFile failed");
      return;
    }
    RunToCompletion(control.get(), events.get());
    bytes = capture->ByteCount();
  }
  state.counters["pcm_MB"] = static_cast<double>(bytes) / 1e6;
  Report(state, kSeconds);
}

// The .m4a route: the .m4a source loads the file, its first pin is rendered.
void BM_M4aSourceGraph(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    ComPtr<IGraphBuilder> builder;
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, builder.put_void());
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEventEx> events;
    builder.As(IID_IMediaControl, &control);
    builder.As(IID_IMediaEventEx, &events);
    auto capture = orvik::test::CaptureRenderer::Create();
    // Copied into one reused buffer and counted, as the plain decode loop does with its output.
    capture->SetRecording(false);
    builder->AddFilter(capture->filter(), L"Capture");
    ComPtr<IBaseFilter> source;
    CoCreateInstance(CLSID_M4aSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, source.put_void());
    ComPtr<IFileSourceFilter> file;
    source.As(IID_IFileSourceFilter, &file);
    std::wstring wide(M4aPath().begin(), M4aPath().end());
    ComPtr<IPin> pin;
    if (FAILED(file->Load(wide.c_str(), nullptr)) || FAILED(builder->AddFilter(source.get(), nullptr)) ||
        FAILED(source->FindPin(L"Audio", pin.put())) || FAILED(builder->Render(pin.get()))) {
      state.SkipWithError("the .m4a route did not build");
      return;
    }
    RunToCompletion(control.get(), events.get());
    bytes = capture->ByteCount();
  }
  state.counters["pcm_MB"] = static_cast<double>(bytes) / 1e6;
  Report(state, kSeconds);
}

void BM_Mp3Graph(benchmark::State& state) {
  PlayThroughGraph(state, Mp3Path());
}
void BM_M4aGraph(benchmark::State& state) {
  PlayThroughGraph(state, M4aPath());
}
void BM_WmaGraph(benchmark::State& state) {
  PlayThroughGraph(state, WmaPath());
}

// The same library as the graph's MPEG decoder, with nothing around it: libmpg123 reading the file.
// With `keep` the PCM is appended to one growing buffer, as a consumer that keeps the whole stream
// would; without it the loop only decodes, which is the bar the graph is measured against.
void Mp3PlainLoop(benchmark::State& state, bool keep) {
  mpg123_init();
  size_t total = 0;
  for (auto _ : state) {
    std::vector<uint8_t> kept;
    int err = 0;
    mpg123_handle* h = mpg123_new(nullptr, &err);
    mpg123_param(h, MPG123_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0.0);
    mpg123_open(h, Mp3Path().c_str());
    total = 0;
    off_t num;
    unsigned char* audio;
    size_t bytes;
    for (;;) {
      int r = mpg123_decode_frame(h, &num, &audio, &bytes);
      if (r == MPG123_DONE) break;
      if (r == MPG123_OK) {
        total += bytes;
        if (keep) kept.insert(kept.end(), audio, audio + bytes);
      }
      if (r != MPG123_OK && r != MPG123_NEW_FORMAT) break;
    }
    benchmark::DoNotOptimize(total);
    benchmark::DoNotOptimize(kept.data());
    mpg123_close(h);
    mpg123_delete(h);
  }
  state.counters["pcm_MB"] = static_cast<double>(total) / 1e6;
  Report(state, kSeconds);
}
void BM_Mp3PlainMpg123(benchmark::State& state) {
  Mp3PlainLoop(state, false);
}
void BM_Mp3PlainMpg123Kept(benchmark::State& state) {
  Mp3PlainLoop(state, true);
}

// libavformat + libavcodec with nothing around them.
void PlainAvLoop(benchmark::State& state, const std::string& path, bool keep) {
  av_log_set_level(AV_LOG_ERROR);
  size_t samples = 0;
  int channels = 0;
  for (auto _ : state) {
    std::vector<uint8_t> kept;
    AVFormatContext* fmt = nullptr;
    avformat_open_input(&fmt, path.c_str(), nullptr, nullptr);
    avformat_find_stream_info(fmt, nullptr);
    int si = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    const AVCodec* codec = avcodec_find_decoder(fmt->streams[si]->codecpar->codec_id);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, fmt->streams[si]->codecpar);
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    samples = 0;
    while (av_read_frame(fmt, pkt) >= 0) {
      if (pkt->stream_index == si && avcodec_send_packet(ctx, pkt) >= 0) {
        while (avcodec_receive_frame(ctx, frame) >= 0) {
          samples += static_cast<size_t>(frame->nb_samples);
          channels = frame->ch_layout.nb_channels;
          // Kept as a consumer that keeps the whole stream would: 16-bit interleaved bytes.
          if (keep)
            kept.resize(kept.size() + static_cast<size_t>(frame->nb_samples) * frame->ch_layout.nb_channels * 2);
        }
      }
      av_packet_unref(pkt);
    }
    benchmark::DoNotOptimize(samples);
    benchmark::DoNotOptimize(kept.data());
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
  }
  state.counters["pcm_MB"] = static_cast<double>(samples) * channels * 2 / 1e6;
  Report(state, kSeconds);
}

void BM_M4aPlainAvcodec(benchmark::State& state) {
  PlainAvLoop(state, M4aPath(), false);
}
void BM_M4aPlainAvcodecKept(benchmark::State& state) {
  PlainAvLoop(state, M4aPath(), true);
}
void BM_WmaPlainAvcodec(benchmark::State& state) {
  PlainAvLoop(state, WmaPath(), false);
}
void BM_WmaPlainAvcodecKept(benchmark::State& state) {
  PlainAvLoop(state, WmaPath(), true);
}

// The splitter's duration: one walk over the frames of the file (already in the page cache).
void BM_SplitterFrameCount(benchmark::State& state) {
  const std::vector<uint8_t> bytes = orvik::test::ReadBytes(Mp3Path());
  int64_t frames = 0;
  for (auto _ : state) {
    orvik::media::filters::MemoryByteSource source(bytes);
    orvik::media::filters::MpegStreamIndex index;
    orvik::media::filters::ScanMpegStream(source, &index);
    frames = index.FrameCount();
    benchmark::DoNotOptimize(frames);
  }
  state.counters["pcm_MB"] = 0;
  state.SetLabel("frames=" + std::to_string(frames));
  Report(state, kSeconds);
}

}  // namespace

BENCHMARK(BM_Mp3Graph)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Mp3PlainMpg123)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Mp3PlainMpg123Kept)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_M4aGraph)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_M4aSourceGraph)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_M4aPlainAvcodec)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_M4aPlainAvcodecKept)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_WmaGraph)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_WmaPlainAvcodec)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_WmaPlainAvcodecKept)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_SplitterFrameCount)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

BENCHMARK_MAIN();
