// Real-time factors of the modules' sample work: seconds of audio processed per second of CPU
// time, reported as the "realtime" counter (higher is better).
//   FsConv/S16_44k_To_S24_48k   44.1 kHz stereo 16-bit to 48 kHz stereo 24-bit (resampling)
//   FsConv/S24_48k_51_To_S16    48 kHz 5.1 24-bit folded to stereo 16-bit (mix, no resampling)
//   Envelope/Shaped             44.1 kHz stereo 16-bit inside a fade (a gain per frame)
//   Envelope/Unity              the same outside the fades (the copy path)
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "envelope_curve.h"
#include "format_converter.h"
#include "pcm_codec.h"

namespace orvik::modules {
namespace {

constexpr double kSeconds = 10.0;
constexpr size_t kChunkFrames = 4410;  // the 100 ms buffers a parser typically delivers

std::vector<uint8_t> Tone(int rate, int channels, int bits) {
  const size_t frames = static_cast<size_t>(kSeconds * rate);
  const int bps = bits / 8;
  std::vector<uint8_t> out(frames * static_cast<size_t>(channels * bps));
  for (size_t f = 0; f < frames; ++f) {
    double v = 0.5 * std::sin(2 * std::numbers::pi * 997.0 * static_cast<double>(f) / rate);
    int32_t s = static_cast<int32_t>(v * ((1u << (bits - 1)) - 1));
    for (int c = 0; c < channels; ++c) {
      uint8_t* p = &out[(f * static_cast<size_t>(channels) + static_cast<size_t>(c)) * static_cast<size_t>(bps)];
      for (int b = 0; b < bps; ++b) p[b] = static_cast<uint8_t>(s >> (8 * b));
    }
  }
  return out;
}

void RunConverter(benchmark::State& state, int in_rate, int in_channels, int in_bits, OutputFormat out,
                  MixSettings mix) {
  std::vector<uint8_t> in = Tone(in_rate, in_channels, in_bits);
  media::WaveLayout layout{false, static_cast<WORD>(in_channels), static_cast<DWORD>(in_rate),
                           static_cast<WORD>(in_bits), static_cast<WORD>(in_channels * in_bits / 8)};
  FormatConverter conv;
  if (FAILED(conv.Configure(layout, 0, out, mix))) {
    state.SkipWithError("configure failed");
    return;
  }
  std::vector<uint8_t> sink;
  const size_t chunk = kChunkFrames * layout.block_align;
  for (auto _ : state) {
    for (size_t pos = 0; pos < in.size(); pos += chunk) {
      sink.clear();
      conv.Convert(in.data() + pos, std::min(chunk, in.size() - pos), &sink);
      benchmark::DoNotOptimize(sink.data());
    }
  }
  state.counters["realtime"] =
      benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_FsConv_S16_44k_To_S24_48k(benchmark::State& state) {
  RunConverter(state, 44100, 2, 16, {24, 48000, 2}, {});
}
void BM_FsConv_S24_48k_51_To_S16(benchmark::State& state) {
  RunConverter(state, 48000, 6, 24, {16, 48000, 2}, {2, 0.707, 0.707});
}

void RunEnvelope(benchmark::State& state, double t0_seconds) {
  std::vector<uint8_t> in = Tone(44100, 2, 16);
  std::vector<uint8_t> out(in.size());
  std::vector<float> gains(kChunkFrames);
  // A 10-minute range with 5-minute fades: every frame of the test lies in one of the two modes.
  EnvelopeSettings s{6000000000LL, 3000000000LL, kCurveSmooth, 100000000LL, kCurveSmooth};
  const double step = 1e7 / 44100;
  for (auto _ : state) {
    for (size_t f = 0; f < in.size() / 4; f += kChunkFrames) {
      const size_t n = std::min(kChunkFrames, in.size() / 4 - f);
      const double t0 = t0_seconds * 1e7 + static_cast<double>(f) * step;
      if (ClassifySpan(s, t0, t0 + step * static_cast<double>(n - 1)) == SpanKind::kUnity) {
        std::memcpy(&out[f * 4], &in[f * 4], n * 4);
      } else {
        for (size_t i = 0; i < n; ++i)
          gains[i] = static_cast<float>(EnvelopeGain(s, t0 + step * static_cast<double>(i)));
        ScaleFrames(SampleKind::kS16, &in[f * 4], &out[f * 4], n, 2, gains.data());
      }
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.counters["realtime"] =
      benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Envelope_Shaped(benchmark::State& state) {
  RunEnvelope(state, 10.0);
}
void BM_Envelope_Unity(benchmark::State& state) {
  RunEnvelope(state, 400.0);
}

BENCHMARK(BM_FsConv_S16_44k_To_S24_48k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FsConv_S24_48k_51_To_S16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Envelope_Shaped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Envelope_Unity)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvik::modules

BENCHMARK_MAIN();
