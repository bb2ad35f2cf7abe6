// The player in-process, through its public interfaces, over the files make_bench_files writes:
//   BM_Open/<file>          OpenDsPlayer until S_OK (a fresh renderer for every open)
//   BM_AvformatProbe/<file> libavformat's open and stream-information read on the same file, the
//                           part of ffprobe's work that compares with an open
//   BM_EventLatency/<mode>  the renderer's end of stream until OnPlayerEvent(DSPE_COMPLETE): in
//                           window mode (the renderer offers IBasicAudio, events come through the
//                           hidden window's messages) and thread mode (no IBasicAudio, the event
//                           thread polls the graph)
//   BM_Seek/<file>          SetPosition while playing until the first sample of the new segment
//                           reaches the renderer; counter err_ms = the position that sample carries
//                           minus the position asked for; content_err_ms = how far the audio
//                           that follows the seek is from the audio a whole play has from the
//                           target on (its length to the end of the file, in milliseconds;
//                           the mean is signed, > 0 when the audio resumed after the target);
//                           phase_err_ms = where the audio resumed within the tone's 1 ms period
//                           (signed; -x means the audio is x ms early, modulo 1 ms)
//   BM_SeekSettled/<file>   the same, the seek 50 ms after the first sample of the play
// Times are manual (UseManualTime): only the span named above is measured. The files come from
// $ORVIK_BENCH_DIR (default $TMPDIR/orvik-bench-whole), made by make_bench_files.
//
//   make_bench_files DIR && ORVIK_BENCH_DIR=DIR bench_player --benchmark_repetitions=3
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "graph_test_util.h"
#include "orvik/identifiers.h"
#include "orvik/media_bag.h"
#include "orvik/platform/com/runtime.h"
#include "orvik/platform/media/control.h"
#include "orvik/platform/media/dispatch.h"
#include "orvik/platform/media/ids.h"
#include "orvik/platform/media/renderer_base.h"
#include "orvik/platform/window/window.h"
#include "orvik/player_interfaces.h"
#include "orvik/player_types.h"
#include "player/player_factory.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

using orvik::ComPtr;
using Clock = std::chrono::steady_clock;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

std::string BenchDir() {
  if (const char* d = std::getenv("ORVIK_BENCH_DIR"); d && *d) return d;
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/orvik-bench-whole";
}

std::string BenchFile(const char* name) {
  return BenchDir() + "/" + name;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// {3B0E6C51-8F2D-4A7B-B1C9-5D6E7F809A1B}: this benchmark's own renderer.
constexpr CLSID CLSID_BenchRenderer = {0x3B0E6C51, 0x8F2D, 0x4A7B, {0xB1, 0xC9, 0x5D, 0x6E, 0x7F, 0x80, 0x9A, 0x1B}};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// An unclocked renderer that copies each sample once into a scratch buffer and stamps the moments
// the benchmarks measure from: its end of stream, and the first sample after an armed seek.
// With `basic_audio` it also answers IBasicAudio, so the player stays in window mode.
class BenchRenderer final : public orvik::media::RendererBase, public IBasicAudio {
 public:
  static ComPtr<BenchRenderer> Create(bool basic_audio) {
    ComPtr<BenchRenderer> r;
    r.attach(new BenchRenderer(basic_audio));
    return r;
  }

  ORVIK_MEDIA_IUNKNOWN
  ORVIK_MEDIA_DISPATCH_NOT_SUPPORTED

  STDMETHODIMP put_Volume(LONG v) override {
    volume_ = v;
    return S_OK;
  }
  STDMETHODIMP get_Volume(LONG* v) override {
    if (!v) return E_POINTER;
    *v = volume_;
    return S_OK;
  }
  STDMETHODIMP put_Balance(LONG b) override {
    balance_ = b;
    return S_OK;
  }
  STDMETHODIMP get_Balance(LONG* b) override {
    if (!b) return E_POINTER;
    *b = balance_;
    return S_OK;
  }

  HRESULT OnConnected(const orvik::media::MediaType& mt) override {
    if (const WAVEFORMATEX* wf = mt.WaveFormat()) {
      block_align_ = wf->nBlockAlign;
      is_float_ = wf->wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
      bits_ = wf->wBitsPerSample;
      sample_rate_ = static_cast<int>(wf->nSamplesPerSec);
    }
    return S_OK;
  }
  HRESULT CheckMediaType(const orvik::media::MediaType& mt) override {
    const AM_MEDIA_TYPE& m = mt.get();
    if (m.majortype != MEDIATYPE_Audio) return VFW_E_TYPE_NOT_ACCEPTED;
    if (m.subtype != MEDIASUBTYPE_PCM && m.subtype != MEDIASUBTYPE_IEEE_FLOAT) return VFW_E_TYPE_NOT_ACCEPTED;
    orvik::media::WaveLayout layout;
    return orvik::media::ParsePcmWaveFormat(mt.WaveFormat(), m.cbFormat, &layout) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  // The next sample of a segment that begins after this call is the seek's first sample.
  void ArmSeek() {
    seek_segment_start_ = -1;
    seek_sample_ns_ = 0;
    bytes_since_seek_ = 0;
    counting_ = false;
    {
      std::lock_guard<std::mutex> g(head_lock_);
      head_.clear();
    }
    armed_ = true;
  }
  int64_t SeekSampleNs() const { return seek_sample_ns_.load(); }
  // Stream position of that sample, in 100-ns units.
  int64_t SeekSamplePosition() const { return seek_position_.load(); }
  int64_t EndOfStreamNs() const { return eos_ns_.load(); }
  int64_t Bytes() const { return bytes_.load(); }
  // Bytes rendered from the seek's first sample on (that sample included).
  int64_t BytesSinceSeek() const { return bytes_since_seek_.load(); }
  int BlockAlign() const { return block_align_.load(); }
  int SampleRate() const { return sample_rate_.load(); }
  // The first frames of channel 0 from the seek's first sample on, in -1..1.
  std::vector<double> Head() {
    std::lock_guard<std::mutex> g(head_lock_);
    return head_;
  }
  static constexpr size_t kHeadFrames = 2205;  // 50 ms at 44.1 kHz

 protected:
  HRESULT QueryInterfaceImpl(REFIID riid, void** ppv) override {
    if (basic_audio_ && (IsEqualIID(riid, IID_IBasicAudio) || IsEqualIID(riid, IID_IDispatch))) {
      *ppv = static_cast<IBasicAudio*>(this);
      AddRef();
      return S_OK;
    }
    return RendererBase::QueryInterfaceImpl(riid, ppv);
  }
  HRESULT DoRenderSample(IMediaSample*, BYTE* data, LONG length, REFERENCE_TIME start, REFERENCE_TIME) override {
    if (armed_ && seek_segment_start_ >= 0) {
      seek_position_ = seek_segment_start_ + start;
      seek_sample_ns_ = NowNs();
      armed_ = false;
      counting_ = true;
    }
    if (counting_) {
      bytes_since_seek_ += length;
      KeepHead(data, length);
    }
    if (scratch_.size() < static_cast<size_t>(length)) scratch_.resize(length);
    std::memcpy(scratch_.data(), data, length);
    bytes_ += length;
    return S_OK;
  }
  HRESULT DoEndOfStream() override {
    eos_ns_ = NowNs();
    return S_OK;
  }
  void OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME, double) override {
    if (armed_) seek_segment_start_ = start;
  }

 private:
  void KeepHead(const BYTE* data, LONG length) {
    const int align = block_align_.load();
    if (align <= 0) return;
    std::lock_guard<std::mutex> g(head_lock_);
    for (LONG off = 0; off + align <= length && head_.size() < kHeadFrames; off += align) {
      if (is_float_) {
        float v;
        std::memcpy(&v, data + off, 4);
        head_.push_back(v);
      } else if (bits_ == 16) {
        int16_t v;
        std::memcpy(&v, data + off, 2);
        head_.push_back(v / 32768.0);
      } else if (bits_ == 24) {
        int32_t v = (data[off] << 8) | (data[off + 1] << 16) | (data[off + 2] << 24);
        head_.push_back(v / 2147483648.0);
      } else if (bits_ == 32) {
        int32_t v;
        std::memcpy(&v, data + off, 4);
        head_.push_back(v / 2147483648.0);
      }
    }
  }

  explicit BenchRenderer(bool basic_audio)
      : RendererBase(CLSID_BenchRenderer, L"In", /*scheduled=*/false), basic_audio_(basic_audio) {}

  const bool basic_audio_;
  LONG volume_ = 0, balance_ = 0;
  std::atomic<bool> armed_{false}, counting_{false};
  std::atomic<int> block_align_{0}, sample_rate_{0};
  std::atomic<int64_t> bytes_since_seek_{0};
  std::atomic<int64_t> seek_segment_start_{-1}, seek_position_{0}, seek_sample_ns_{0}, eos_ns_{0}, bytes_{0};
  std::vector<uint8_t> scratch_;  // streaming thread only
  bool is_float_ = false;         // set on connection, before streaming
  int bits_ = 0;
  std::mutex head_lock_;
  std::vector<double> head_;
};

// Where in the 1 kHz tone `head` begins, against where it should begin at `target_ms`, in
// milliseconds within (-0.5, 0.5]: the tone repeats every millisecond, so this is the offset modulo
// one period. It tells a seek that resumes at the wrong place from a remainder of the wrong length.
double PhaseErrorMs(const std::vector<double>& head, int rate, LONGLONG target_ms) {
  constexpr double kFrequency = 1000.0;
  double in_phase = 0, quadrature = 0;
  for (size_t n = 0; n < head.size(); ++n) {
    const double w = 2.0 * M_PI * kFrequency * static_cast<double>(n) / rate;
    in_phase += head[n] * std::sin(w);
    quadrature += head[n] * std::cos(w);
  }
  const double phase = std::atan2(quadrature, in_phase);  // head ~ sin(w + phase)
  // The tone's phase at the target: a whole number of periods per millisecond.
  const double expected = 2.0 * M_PI * std::fmod(kFrequency * static_cast<double>(target_ms) / 1000.0, 1.0);
  double d = std::remainder(phase - expected, 2.0 * M_PI);
  return d / (2.0 * M_PI * kFrequency) * 1000.0;
}

// Stamps the moment DSPE_COMPLETE arrives.
class BenchCallback final : public IOrvikDsPlayerCallback {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IOrvikDsPlayerCallback)) return E_NOINTERFACE;
    *ppv = static_cast<IOrvikDsPlayerCallback*>(this);
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP OnPlayerEvent(BSTR, LONG Event, LONG, VARIANT) override {
    if (Event == DSPE_COMPLETE) complete_ns_ = NowNs();
    if (Event == DSPE_ERROR) error_ = true;
    return S_OK;
  }
  void Reset() {
    complete_ns_ = 0;
    error_ = false;
  }
  int64_t CompleteNs() const { return complete_ns_.load(); }
  bool Error() const { return error_.load(); }

 private:
  std::atomic<int64_t> complete_ns_{0};
  std::atomic<bool> error_{false};
};

#pragma GCC diagnostic pop

// Dispatches this thread's messages, sleeping in the message wait, until `done` holds or
// `timeout_ms` passes; returns `done()`.
template <class Done>
bool PumpUntil(Done done, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    if (done()) return true;
    if (Clock::now() >= deadline) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
  }
}

// A player on this thread with a manager that hands out a fresh BenchRenderer for every open.
class Session {
 public:
  explicit Session(bool basic_audio) : basic_audio_(basic_audio) {
    orvik::player::CreateOrvikDsPlayer(nullptr, IID_IOrvikDsPlayer, reinterpret_cast<void**>(&player_));
    if (!player_) return;
    player_->QueryInterface(IID_IDsPlayerControl, reinterpret_cast<void**>(&control_));
    player_->SetDsPlayerCsManager(IID_IUnknown, &manager_);
    player_->SetPlayerCallback(IID_IUnknown, &callback_);
  }
  ~Session() {
    if (control_) {
      control_->Stop();
      control_->Release();
    }
    if (player_) player_->Release();
    manager_.SetRenderer(nullptr);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool ok() const { return player_ && control_; }
  // A new renderer for the next open (a filter belongs to one graph).
  void NewRenderer() {
    renderer_ = BenchRenderer::Create(basic_audio_);
    manager_.SetRenderer(static_cast<IBaseFilter*>(renderer_.get()));
  }
  HRESULT Open(const std::string& path) {
    auto source = orvik::test::SourceBag(orvik::test::Wide(path), L"bench");
    auto destination = orvik::MediaBag::Create();
    return player_->OpenDsPlayer(IID_IQuenCsMedia, source.get(), IID_IQuenCsMedia, destination.get(), 0);
  }
  IDsPlayerControl* control() { return control_; }
  BenchRenderer* renderer() { return renderer_.get(); }
  BenchCallback& callback() { return callback_; }

 private:
  const bool basic_audio_;
  orvik::test::TestManager manager_;
  BenchCallback callback_;
  ComPtr<BenchRenderer> renderer_;
  IOrvikDsPlayer* player_ = nullptr;
  IDsPlayerControl* control_ = nullptr;
};

bool Prepare(benchmark::State& state, Session& s, const std::string& path) {
  if (!Exists(path)) {
    state.SkipWithError(("missing " + path + " (run make_bench_files)").c_str());
    return false;
  }
  if (!s.ok()) {
    state.SkipWithError("no player");
    return false;
  }
  return true;
}

void BM_Open(benchmark::State& state, const char* name) {
  const std::string path = BenchFile(name);
  Session s(/*basic_audio=*/false);
  if (!Prepare(state, s, path)) return;
  for (auto _ : state) {
    s.NewRenderer();
    const auto t0 = Clock::now();
    const HRESULT hr = s.Open(path);
    const auto t1 = Clock::now();
    if (hr != S_OK) {
      state.SkipWithError(("OpenDsPlayer: " + DsPlayerStatusToString(hr)).c_str());
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
}

void BM_EventLatency(benchmark::State& state, bool window_mode) {
  const std::string path = BenchFile("tone30s.mp3");
  Session s(/*basic_audio=*/window_mode);
  if (!Prepare(state, s, path)) return;
  double max_ms = 0;
  int slow = 0;
  for (auto _ : state) {
    s.NewRenderer();
    s.callback().Reset();
    if (HRESULT hr = s.Open(path); hr != S_OK) {
      state.SkipWithError(("OpenDsPlayer: " + DsPlayerStatusToString(hr)).c_str());
      return;
    }
    if (s.control()->Play() != S_OK) {
      state.SkipWithError("Play failed");
      return;
    }
    if (!PumpUntil([&] { return s.callback().CompleteNs() != 0 || s.callback().Error(); }, 30000) ||
        s.callback().Error() || s.renderer()->EndOfStreamNs() == 0) {
      state.SkipWithError("no DSPE_COMPLETE after the renderer's end of stream");
      return;
    }
    const int64_t ns = s.callback().CompleteNs() - s.renderer()->EndOfStreamNs();
    state.SetIterationTime(static_cast<double>(ns) / 1e9);
    max_ms = std::max(max_ms, static_cast<double>(ns) / 1e6);
    slow += ns > 20'000'000;
  }
  // A mean hides the odd completion that waits for a whole poll period: show the worst and how often.
  state.counters["max_ms"] = max_ms;
  state.counters["over_20ms"] = slow;
}

void BM_Seek(benchmark::State& state, const char* name, int settle_ms) {
  const std::string path = BenchFile(name);
  Session s(/*basic_audio=*/false);
  if (!Prepare(state, s, path)) return;
  // Targets spread over the file, none on a whole second, so block and frame boundaries vary.
  static constexpr LONGLONG kTargetsMs[] = {123457, 421039, 59987, 300001, 512345};
  // The whole file played once: what a seek's remainder is compared with.
  s.NewRenderer();
  if (s.Open(path) != S_OK || s.control()->Play() != S_OK ||
      !PumpUntil([&] { return s.renderer()->EndOfStreamNs() != 0; }, 60000) || s.renderer()->BlockAlign() == 0) {
    state.SkipWithError("the whole file did not play");
    return;
  }
  const int64_t full_frames = s.renderer()->Bytes() / s.renderer()->BlockAlign();
  const double rate = s.renderer()->SampleRate();
  s.control()->Stop();
  double err_sum = 0, err_max = 0, content_sum = 0, content_max = 0, phase_sum = 0;
  int n = 0;
  for (auto _ : state) {
    const LONGLONG target = kTargetsMs[n % std::size(kTargetsMs)];
    s.NewRenderer();
    if (HRESULT hr = s.Open(path); hr != S_OK) {
      state.SkipWithError(("OpenDsPlayer: " + DsPlayerStatusToString(hr)).c_str());
      return;
    }
    if (s.control()->Play() != S_OK) {
      state.SkipWithError("Play failed");
      return;
    }
    BenchRenderer* r = s.renderer();
    if (!PumpUntil([&] { return r->Bytes() > 0; }, 10000)) {
      state.SkipWithError("nothing played");
      return;
    }
    // Settled: the seek comes a while after the start, as a listener's does, once whatever the
    // open left to do in the background is done.
    if (settle_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
    r->ArmSeek();
    const int64_t t0 = NowNs();
    if (s.control()->SetPosition(target) != S_OK) {
      state.SkipWithError("SetPosition failed");
      return;
    }
    if (!PumpUntil([&] { return r->SeekSampleNs() != 0; }, 10000)) {
      state.SkipWithError("no sample after the seek");
      return;
    }
    state.SetIterationTime(static_cast<double>(r->SeekSampleNs() - t0) / 1e9);
    const double err_ms = static_cast<double>(r->SeekSamplePosition()) / 1e4 - static_cast<double>(target);
    err_sum += std::abs(err_ms);
    err_max = std::max(err_max, std::abs(err_ms));
    // Where the audio really resumed: the frames from the seek to the end against the frames
    // from the target to the end of a whole play. A decoder that resumes early or late, or drops
    // or repeats audio, shows here, whatever time stamps it puts on the samples.
    if (!PumpUntil([&] { return r->EndOfStreamNs() != 0; }, 60000)) {
      state.SkipWithError("no end of stream after the seek");
      return;
    }
    const double expected = static_cast<double>(full_frames) - static_cast<double>(target) * rate / 1000.0;
    const double got = static_cast<double>(r->BytesSinceSeek() / r->BlockAlign());
    const double content_ms = (expected - got) * 1000.0 / rate;
    content_sum += content_ms;
    content_max = std::max(content_max, std::abs(content_ms));
    phase_sum += PhaseErrorMs(r->Head(), r->SampleRate(), target);
    ++n;
    s.control()->Stop();
  }
  state.counters["err_ms_mean"] = n ? err_sum / n : 0;
  state.counters["err_ms_max"] = err_max;
  state.counters["content_err_ms_mean"] = n ? content_sum / n : 0;  // signed: > 0 resumed late
  state.counters["content_err_ms_max"] = content_max;
  state.counters["phase_err_ms_mean"] = n ? phase_sum / n : 0;
}

}  // namespace

// What ffprobe does before it prints anything, in-process so no process start is counted:
// open the file and read the stream information.
void BM_AvformatProbe(benchmark::State& state, const char* name) {
  const std::string path = BenchFile(name);
  if (!Exists(path)) {
    state.SkipWithError(("missing " + path + " (run make_bench_files)").c_str());
    return;
  }
  for (auto _ : state) {
    const auto t0 = Clock::now();
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0 || avformat_find_stream_info(ctx, nullptr) < 0) {
      avformat_close_input(&ctx);
      state.SkipWithError("libavformat could not open the file");
      return;
    }
    const auto t1 = Clock::now();
    avformat_close_input(&ctx);
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
}

int main(int argc, char** argv) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  for (const char* name : {"tone10min.mp3", "tone10min.m4a", "tone10min.wma", "tag1mib.mp3", "cbr10min.mp3"})
    benchmark::RegisterBenchmark((std::string("BM_Open/") + name).c_str(), BM_Open, name)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
  for (const char* name : {"tone10min.mp3", "tone10min.m4a", "tone10min.wma", "tag1mib.mp3", "cbr10min.mp3"})
    benchmark::RegisterBenchmark((std::string("BM_AvformatProbe/") + name).c_str(), BM_AvformatProbe, name)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
  benchmark::RegisterBenchmark("BM_EventLatency/window", BM_EventLatency, true)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(30);
  benchmark::RegisterBenchmark("BM_EventLatency/thread", BM_EventLatency, false)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(30);
  for (const char* name : {"tone10min.mp3", "tone10min.m4a", "tone10min.wma", "cbr10min.mp3"})
    benchmark::RegisterBenchmark((std::string("BM_Seek/") + name).c_str(), BM_Seek, name, 0)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
  for (const char* name : {"tone10min.mp3", "cbr10min.mp3"})
    benchmark::RegisterBenchmark((std::string("BM_SeekSettled/") + name).c_str(), BM_Seek, name, 50)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  CoUninitialize();
  return 0;
}
