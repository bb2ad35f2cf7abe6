// The time-stretching chain of the audio renderer, through libavfilter's "atempo". Part of the
// time-stretching module (tempo_library.h); TempoProcessor (pcm_tempo.cc) decides when one is needed.
#include "av_tempo_stage.h"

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

class AvTempoStage final : public TempoStage {
 public:
  explicit AvTempoStage(const PcmFormat& format) : format_(format), sample_format_(FilterSampleFormat(format)) {}
  ~AvTempoStage() override {
    av_frame_free(&frame_);
    avfilter_graph_free(&graph_);
  }
  AvTempoStage(const AvTempoStage&) = delete;
  AvTempoStage& operator=(const AvTempoStage&) = delete;

  HRESULT Build(double rate);
  HRESULT Push(const void* in, size_t frames, int64_t pts, std::vector<uint8_t>* out) override;
  HRESULT Finish(std::vector<uint8_t>* out) override;

 private:
  HRESULT PullAvailable(std::vector<uint8_t>* out);

  const PcmFormat format_;
  const AVSampleFormat sample_format_;
  AVFilterGraph* graph_ = nullptr;
  AVFilterContext* src_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  AVFrame* frame_ = nullptr;
  bool ended_ = false;  // end of stream was sent; the graph takes no more input
};

HRESULT AvTempoStage::Build(double rate) {
  graph_ = avfilter_graph_alloc();
  frame_ = av_frame_alloc();
  if (!graph_ || !frame_) return E_OUTOFMEMORY;
  // The streaming thread is the only one working on this graph; keep libavfilter from starting
  // threads of its own for a filter this cheap.
  graph_->nb_threads = 1;

  const int sample_rate = static_cast<int>(format_.sample_rate);

  src_ = avfilter_graph_alloc_filter(graph_, avfilter_get_by_name("abuffer"), "in");
  if (!src_) return E_FAIL;
  AVBufferSrcParameters* params = av_buffersrc_parameters_alloc();
  if (!params) return E_OUTOFMEMORY;
  params->format = sample_format_;
  params->sample_rate = sample_rate;
  params->time_base = AVRational{1, sample_rate};
  av_channel_layout_default(&params->ch_layout, format_.channels);
  int err = av_buffersrc_parameters_set(src_, params);
  av_channel_layout_uninit(&params->ch_layout);
  av_free(params);
  if (err < 0) return HrFromAv(err);
  if ((err = avfilter_init_str(src_, nullptr)) < 0) return HrFromAv(err);

  // Stages: one within 0.5..2.0, else two of sqrt(rate), which covers 0.25..4.0.
  double stage_rates[2] = {rate, 0};
  int stages = 1;
  if (rate < kSingleStageMin || rate > kSingleStageMax) {
    stage_rates[0] = stage_rates[1] = std::sqrt(rate);
    stages = 2;
  }
  AVFilterContext* last = src_;
  for (int i = 0; i < stages; ++i) {
    const char* name = i == 0 ? "tempo0" : "tempo1";
    AVFilterContext* tempo = avfilter_graph_alloc_filter(graph_, avfilter_get_by_name("atempo"), name);
    if (!tempo) return E_FAIL;
    // Set as a number rather than through an argument string, so the host's locale cannot change
    // the decimal separator.
    if ((err = av_opt_set_double(tempo, "tempo", stage_rates[i], AV_OPT_SEARCH_CHILDREN)) < 0) return HrFromAv(err);
    if ((err = avfilter_init_str(tempo, nullptr)) < 0) return HrFromAv(err);
    if ((err = avfilter_link(last, 0, tempo, 0)) < 0) return HrFromAv(err);
    last = tempo;
  }

  sink_ = avfilter_graph_alloc_filter(graph_, avfilter_get_by_name("abuffersink"), "out");
  if (!sink_) return E_FAIL;
  const AVSampleFormat sink_formats[] = {sample_format_, AV_SAMPLE_FMT_NONE};
  const int sink_rates[] = {sample_rate, -1};
  if ((err = av_opt_set_int_list(sink_, "sample_fmts", sink_formats, AV_SAMPLE_FMT_NONE, AV_OPT_SEARCH_CHILDREN)) < 0 ||
      (err = av_opt_set_int_list(sink_, "sample_rates", sink_rates, -1, AV_OPT_SEARCH_CHILDREN)) < 0) {
    return HrFromAv(err);
  }
  if ((err = avfilter_init_str(sink_, nullptr)) < 0) return HrFromAv(err);
  if ((err = avfilter_link(last, 0, sink_, 0)) < 0) return HrFromAv(err);
  if ((err = avfilter_graph_config(graph_, nullptr)) < 0) return HrFromAv(err);
  return S_OK;
}

HRESULT AvTempoStage::PullAvailable(std::vector<uint8_t>* out) {
  const size_t frame_bytes = format_.BytesPerFrame();
  for (;;) {
    int err = av_buffersink_get_frame(sink_, frame_);
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return S_OK;
    if (err < 0) return HrFromAv(err);
    if (frame_->format != sample_format_ || frame_->ch_layout.nb_channels != format_.channels ||
        frame_->sample_rate != static_cast<int>(format_.sample_rate) || frame_->nb_samples < 0) {
      av_frame_unref(frame_);
      return E_UNEXPECTED;
    }
    const size_t frames = static_cast<size_t>(frame_->nb_samples);
    const size_t old_size = out->size();
    out->resize(old_size + frames * frame_bytes);
    uint8_t* dst = out->data() + old_size;
    const uint8_t* src = frame_->data[0];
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
    av_frame_unref(frame_);
  }
}

HRESULT AvTempoStage::Push(const void* in, size_t frames, int64_t pts, std::vector<uint8_t>* out) {
  if (ended_) return E_UNEXPECTED;
  const size_t frame_bytes = format_.BytesPerFrame();
  const auto* src = static_cast<const uint8_t*>(in);
  while (frames > 0) {
    const size_t chunk = std::min(frames, kMaxChunkFrames);
    AVFrame* frame = av_frame_alloc();
    if (!frame) return E_OUTOFMEMORY;
    frame->format = sample_format_;
    frame->sample_rate = static_cast<int>(format_.sample_rate);
    av_channel_layout_default(&frame->ch_layout, format_.channels);
    frame->nb_samples = static_cast<int>(chunk);
    frame->pts = pts;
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
    err = av_buffersrc_add_frame_flags(src_, frame, 0);
    av_frame_free(&frame);
    if (err < 0) return HrFromAv(err);

    pts += static_cast<int64_t>(chunk);
    src += chunk * frame_bytes;
    frames -= chunk;
    HRESULT hr = PullAvailable(out);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT AvTempoStage::Finish(std::vector<uint8_t>* out) {
  if (ended_) return S_OK;
  ended_ = true;
  const int err = av_buffersrc_add_frame_flags(src_, nullptr, 0);
  if (err < 0) return HrFromAv(err);
  return PullAvailable(out);
}

}  // namespace

HRESULT CreateAvfilterTempoStage(const PcmFormat& format, double rate, std::unique_ptr<TempoStage>* out) {
  if (!out) return E_POINTER;
  out->reset();
  if (!format.IsValid() || !(rate >= kMinTempoRate && rate <= kMaxTempoRate)) return E_INVALIDARG;
  auto stage = std::make_unique<AvTempoStage>(format);
  HRESULT hr = stage->Build(rate);
  if (FAILED(hr)) return hr;
  *out = std::move(stage);
  return S_OK;
}

}  // namespace orvik::audio
