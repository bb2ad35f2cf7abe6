// Engine overhead: a 10-minute 44.1 kHz stereo 16-bit WAVE file played through RenderFile into the
// unclocked capture renderer (each sample copied once into a reused buffer), against a plain loop
// that reads the same file in the same block size and copies each block once. Reports the
// real-time factor, the engine/plain time ratio and the process's peak resident memory.
//
//   bench_media --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "orvik/platform/com/runtime.h"
#include "orvik/platform/media/interfaces.h"
#include "orvik/platform/media/system_filters.h"
#include "orvik/platform/win32/files.h"
#include "orvik/test/capture_renderer.h"
#include "orvik/test/wave_fixture.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kSeconds = 600;
constexpr size_t kBlock = kRate / 10 * 4;  // the parser's block: 100 ms of s16 stereo

// Written one second at a time (a 1 kHz tone repeats exactly every second), so making the fixture
// does not raise the peak memory the benchmark reports.
const std::string& BenchFile() {
  static const std::string path = [] {
    orvik::test::WaveRecipe second;
    second.sample_rate = kRate;
    second.frames = kRate;
    std::vector<uint8_t> chunk = orvik::test::MakeToneSamples(second);
    std::vector<uint8_t> header = orvik::test::MakeWaveFile(second, {});
    uint32_t data_bytes = static_cast<uint32_t>(chunk.size() * kSeconds);
    uint32_t riff_bytes = static_cast<uint32_t>(header.size() - 8 + data_bytes);
    std::memcpy(&header[4], &riff_bytes, 4);
    std::memcpy(&header[header.size() - 4], &data_bytes, 4);
    std::string p = orvik::test::FixturePath("bench_10min.wav");
    FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) return p;
    std::fwrite(header.data(), 1, header.size(), f);
    for (uint32_t i = 0; i < kSeconds; ++i) std::fwrite(chunk.data(), 1, chunk.size(), f);
    std::fclose(f);
    return p;
  }();
  return path;
}

double PeakRssMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

std::wstring Wide(const std::string& s) {
  return std::wstring(s.begin(), s.end());
}

void BM_PlainReadAndCopy(benchmark::State& state) {
  std::wstring path = Wide(BenchFile());
  std::vector<uint8_t> block(kBlock), sink(kBlock);
  size_t total = 0;
  for (auto _ : state) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      state.SkipWithError("open failed");
      return;
    }
    DWORD n = 0;
    total = 0;
    while (ReadFile(h, block.data(), static_cast<DWORD>(block.size()), &n, nullptr) && n > 0) {
      std::memcpy(sink.data(), block.data(), n);
      benchmark::DoNotOptimize(sink.data());
      total += n;
    }
    CloseHandle(h);
  }
  state.counters["bytes"] = static_cast<double>(total);
  state.counters["realtime_factor"] =
      benchmark::Counter(static_cast<double>(kSeconds) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}

void BM_GraphPlaybackToCapture(benchmark::State& state) {
  std::wstring path = Wide(BenchFile());
  size_t total = 0;
  for (auto _ : state) {
    orvik::ComPtr<IGraphBuilder> graph;
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.put_void());
    orvik::ComPtr<IMediaControl> control;
    orvik::ComPtr<IMediaEvent> events;
    graph.As(IID_IMediaControl, &control);
    graph.As(IID_IMediaEvent, &events);
    auto capture = orvik::test::CaptureRenderer::Create();
    capture->SetRecording(false);
    graph->AddFilter(capture->filter(), L"Capture");
    if (FAILED(graph->RenderFile(path.c_str(), nullptr)) || FAILED(control->Run())) {
      state.SkipWithError("render or run failed");
      return;
    }
    LONG code = 0;
    LONG_PTR p1, p2;
    while (events->GetEvent(&code, &p1, &p2, 60000) == S_OK && code != EC_COMPLETE) {
    }
    total = capture->ByteCount();
    control->Stop();
  }
  state.counters["bytes"] = static_cast<double>(total);
  state.counters["realtime_factor"] =
      benchmark::Counter(static_cast<double>(kSeconds) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}

BENCHMARK(BM_PlainReadAndCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_GraphPlaybackToCapture)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
