#include "orvik/platform/audio/pcm_tempo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pcm_samples.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

namespace orvik::audio {
namespace {

// One atempo instance blends well only within 0.5..2.0 (and FFmpeg 5.1 refuses tempos below 0.5),
// so rates outside that range use two instances of the square root each.
constexpr double kSingleStageMin = 0.5;
constexpr double kSingleStageMax = 2.0;

// Input is handed to the filter in frames of at most this many samples per channel, which bounds
// the size of every buffer the filter allocates.
constexpr size_t kMaxChunkFrames = 4096;

// The sample format the filter works in. Packed 24-bit has no libavutil format; it travels as
// 32-bit with the sample in the top three bytes.
AVSampleFormat FilterSampleFormat(const PcmFormat& f) {
  if (f.is_float) return f.bits_per_sample == 32 ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_DBL;
  switch (f.bits_per_sample) {
    case 8:
      return AV_SAMPLE_FMT_U8;
    case 16:
      return AV_SAMPLE_FMT_S16;
    default:
      return AV_SAMPLE_FMT_S32;
  }
}

bool IsPacked24(const PcmFormat& f) {
  return !f.is_float && f.bits_per_sample == 24;
}

HRESULT HrFromAv(int err) {
  return err == AVERROR(ENOMEM) ? E_OUTOFMEMORY : E_FAIL;
}

}  // namespace

struct TempoProcessor::Graph {
  AVFilterGraph* graph = nullptr;
  AVFilterContext* src = nullptr;
  AVFilterContext* sink = nullptr;
  AVFrame* frame = nullptr;
  bool ended = false;  // end of stream was sent; the graph takes no more input

  ~Graph() {
    av_frame_free(&frame);
    avfilter_graph_free(&graph);
  }
};

TempoProcessor::TempoProcessor() = default;
TempoProcessor::~TempoProcessor() = default;

HRESULT TempoProcessor::Configure(const PcmFormat& format) {
  if (!format.IsValid()) return E_INVALIDARG;
  graph_.reset();
  format_ = format;
  configured_ = true;
  next_pts_ = 0;
  return S_OK;
}

HRESULT TempoProcessor::SetRate(double rate) {
  // Written so that NaN fails the test too.
  if (!(rate >= kMinTempoRate && rate <= kMaxTempoRate)) return E_INVALIDARG;
  rate_.store(rate, std::memory_order_relaxed);
  return S_OK;
}

void TempoProcessor::Flush() {
  graph_.reset();
  next_pts_ = 0;
}

HRESULT TempoProcessor::EnsureGraph(double rate) {
  if (graph_ && !graph_->ended) return S_OK;
  graph_.reset();

  auto g = std::make_unique<Graph>();
  g->graph = avfilter_graph_alloc();
  g->frame = av_frame_alloc();
  if (!g->graph || !g->frame) return E_OUTOFMEMORY;
  // The streaming thread is the only one working on this graph; keep libavfilter from starting
  // threads of its own for a filter this cheap.
  g->graph->nb_threads = 1;

  const AVSampleFormat sample_format = FilterSampleFormat(format_);
  const int sample_rate = static_cast<int>(format_.sample_rate);

  g->src = avfilter_graph_alloc_filter(g->graph, avfilter_get_by_name("abuffer"), "in");
  if (!g->src) return E_FAIL;
  AVBufferSrcParameters* params = av_buffersrc_parameters_alloc();
  if (!params) return E_OUTOFMEMORY;
  params->format = sample_format;
  params->sample_rate = sample_rate;
  params->time_base = AVRational{1, sample_rate};
  av_channel_layout_default(&params->ch_layout, format_.channels);
  int err = av_buffersrc_parameters_set(g->src, params);
  av_channel_layout_uninit(&params->ch_layout);
  av_free(params);
  if (err < 0) return HrFromAv(err);
  if ((err = avfilter_init_str(g->src, nullptr)) < 0) return HrFromAv(err);

  // Stages: one within 0.5..2.0, else two of sqrt(rate), which covers 0.25..4.0.
  double stage_rates[2] = {rate, 0};
  int stages = 1;
  if (rate < kSingleStageMin || rate > kSingleStageMax) {
    stage_rates[0] = stage_rates[1] = std::sqrt(rate);
    stages = 2;
  }
  AVFilterContext* last = g->src;
  for (int i = 0; i < stages; ++i) {
    const char* name = i == 0 ? "tempo0" : "tempo1";
    AVFilterContext* tempo = avfilter_graph_alloc_filter(g->graph, avfilter_get_by_name("atempo"), name);
    if (!tempo) return E_FAIL;
    // Set as a number rather than through an argument string, so the host's locale cannot change
    // the decimal separator.
    if ((err = av_opt_set_double(tempo, "tempo", stage_rates[i], AV_OPT_SEARCH_CHILDREN)) < 0) return HrFromAv(err);
    if ((err = avfilter_init_str(tempo, nullptr)) < 0) return HrFromAv(err);
    if ((err = avfilter_link(last, 0, tempo, 0)) < 0) return HrFromAv(err);
    last = tempo;
  }

  g->sink = avfilter_graph_alloc_filter(g->graph, avfilter_get_by_name("abuffersink"), "out");
  if (!g->sink) return E_FAIL;
  const AVSampleFormat sink_formats[] = {sample_format, AV_SAMPLE_FMT_NONE};
  const int sink_rates[] = {sample_rate, -1};
  if ((err = av_opt_set_int_list(g->sink, "sample_fmts", sink_formats, AV_SAMPLE_FMT_NONE, AV_OPT_SEARCH_CHILDREN)) <
          0 ||
      (err = av_opt_set_int_list(g->sink, "sample_rates", sink_rates, -1, AV_OPT_SEARCH_CHILDREN)) < 0) {
    return HrFromAv(err);
  }
  if ((err = avfilter_init_str(g->sink, nullptr)) < 0) return HrFromAv(err);
  if ((err = avfilter_link(last, 0, g->sink, 0)) < 0) return HrFromAv(err);
  if ((err = avfilter_graph_config(g->graph, nullptr)) < 0) return HrFromAv(err);

  graph_ = std::move(g);
  graph_rate_ = rate;
  return S_OK;
}

HRESULT TempoProcessor::PullAvailable(std::vector<uint8_t>* out) {
  const AVSampleFormat sample_format = FilterSampleFormat(format_);
  const size_t frame_bytes = format_.BytesPerFrame();
  AVFrame* frame = graph_->frame;
  for (;;) {
    int err = av_buffersink_get_frame(graph_->sink, frame);
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return S_OK;
    if (err < 0) return HrFromAv(err);
    if (frame->format != sample_format || frame->ch_layout.nb_channels != format_.channels ||
        frame->sample_rate != static_cast<int>(format_.sample_rate) || frame->nb_samples < 0) {
      av_frame_unref(frame);
      return E_UNEXPECTED;
    }
    const size_t frames = static_cast<size_t>(frame->nb_samples);
    const size_t old_size = out->size();
    out->resize(old_size + frames * frame_bytes);
    uint8_t* dst = out->data() + old_size;
    const uint8_t* src = frame->data[0];
    if (IsPacked24(format_)) {
      const size_t samples = frames * format_.channels;
      for (size_t i = 0; i < samples; ++i) {
        // Round to the nearest 24-bit value, saturating at the top.
        int64_t v = (static_cast<int64_t>(detail::Load<int32_t>(src + 4 * i)) + 128) >> 8;
        detail::StoreS24(dst + 3 * i, static_cast<int32_t>(std::min<int64_t>(v, 8388607)));
      }
    } else {
      std::memcpy(dst, src, frames * frame_bytes);
    }
    av_frame_unref(frame);
  }
}

HRESULT TempoProcessor::DrainGraph(std::vector<uint8_t>* out) {
  if (!graph_) return S_OK;
  HRESULT hr = S_OK;
  if (!graph_->ended) {
    int err = av_buffersrc_add_frame_flags(graph_->src, nullptr, 0);
    graph_->ended = true;
    if (err < 0) hr = HrFromAv(err);
  }
  if (SUCCEEDED(hr)) hr = PullAvailable(out);
  graph_.reset();
  return hr;
}

HRESULT TempoProcessor::Process(const void* in, size_t frames, std::vector<uint8_t>* out) {
  if (!out) return E_POINTER;
  out->clear();
  if (!configured_) return E_UNEXPECTED;
  if (frames > 0 && !in) return E_POINTER;

  const double rate = Rate();
  // A rate change: what the filter still holds was stretched for the old rate and goes out first.
  if (graph_ && graph_rate_ != rate) {
    HRESULT hr = DrainGraph(out);
    if (FAILED(hr)) return hr;
  }

  const size_t frame_bytes = format_.BytesPerFrame();
  const auto* src = static_cast<const uint8_t*>(in);
  if (rate == 1.0) {
    out->insert(out->end(), src, src + frames * frame_bytes);
    next_pts_ += static_cast<int64_t>(frames);
    return S_OK;
  }

  HRESULT hr = EnsureGraph(rate);
  if (FAILED(hr)) return hr;

  const AVSampleFormat sample_format = FilterSampleFormat(format_);
  while (frames > 0) {
    const size_t chunk = std::min(frames, kMaxChunkFrames);
    AVFrame* frame = av_frame_alloc();
    if (!frame) return E_OUTOFMEMORY;
    frame->format = sample_format;
    frame->sample_rate = static_cast<int>(format_.sample_rate);
    av_channel_layout_default(&frame->ch_layout, format_.channels);
    frame->nb_samples = static_cast<int>(chunk);
    frame->pts = next_pts_;
    int err = av_frame_get_buffer(frame, 0);
    if (err < 0) {
      av_frame_free(&frame);
      return HrFromAv(err);
    }
    uint8_t* dst = frame->data[0];
    if (IsPacked24(format_)) {
      const size_t samples = chunk * format_.channels;
      for (size_t i = 0; i < samples; ++i) {
        detail::Store<int32_t>(dst + 4 * i,
                               static_cast<int32_t>(static_cast<uint32_t>(detail::LoadS24(src + 3 * i)) << 8));
      }
    } else {
      std::memcpy(dst, src, chunk * frame_bytes);
    }
    // The source takes the frame's buffers; the emptied frame is freed here.
    err = av_buffersrc_add_frame_flags(graph_->src, frame, 0);
    av_frame_free(&frame);
    if (err < 0) return HrFromAv(err);

    next_pts_ += static_cast<int64_t>(chunk);
    src += chunk * frame_bytes;
    frames -= chunk;
    if (FAILED(hr = PullAvailable(out))) return hr;
  }
  return S_OK;
}

HRESULT TempoProcessor::Drain(std::vector<uint8_t>* out) {
  if (!out) return E_POINTER;
  out->clear();
  if (!configured_) return E_UNEXPECTED;
  HRESULT hr = DrainGraph(out);
  next_pts_ = 0;
  return hr;
}

}  // namespace orvik::audio
