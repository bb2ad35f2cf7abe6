// libavcodec audio decoding to interleaved 16-bit PCM.
#include "orvik/platform/media/filters/av_audio_decoder.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace orvik::media::filters {
namespace {

// Limits on what a stream's parameters may claim, so a damaged header cannot ask for absurd work.
constexpr int kMaxChannels = 8;
constexpr size_t kMaxExtradata = 1 << 20;

// The frame length of Windows Media Audio 1 and 2, which every frame of a stream has.
int WmaFrameLength(int codec_id, int sample_rate) {
  if (sample_rate <= 16000) return 512;
  if (sample_rate <= 22050 || (codec_id == AV_CODEC_ID_WMAV1 && sample_rate <= 32000)) return 1024;
  return 2048;
}

int64_t FloorDiv(int64_t a, int64_t b) {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

}  // namespace

std::unique_ptr<AvAudioDecoder> AvAudioDecoder::Create(const AudioStreamInfo& info, std::string* error,
                                                       const AvDecodeOptions& options) {
  const AVCodec* codec = avcodec_find_decoder(static_cast<AVCodecID>(info.codec_id));
  if (!codec) {
    *error = "no decoder for this codec";
    return nullptr;
  }
  if (info.channels <= 0 || info.channels > kMaxChannels || info.sample_rate <= 0 ||
      info.sample_rate > options.max_sample_rate || info.extradata.size() > kMaxExtradata) {
    *error = "stream parameters out of range";
    return nullptr;
  }
  std::unique_ptr<AvAudioDecoder> d(new AvAudioDecoder());
  d->options_ = options;
  d->ctx_ = avcodec_alloc_context3(codec);
  AVCodecContext* c = d->ctx_;
  c->sample_rate = info.sample_rate;
  av_channel_layout_default(&c->ch_layout, info.channels);
  c->bit_rate = info.bit_rate;
  c->block_align = info.block_align;
  c->bits_per_coded_sample = info.bits_per_coded_sample;
  c->pkt_timebase = AVRational{1, info.sample_rate};
  if (!info.extradata.empty()) {
    c->extradata = static_cast<uint8_t*>(av_mallocz(info.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(c->extradata, info.extradata.data(), info.extradata.size());
    c->extradata_size = static_cast<int>(info.extradata.size());
  }
  int r = avcodec_open2(c, codec, nullptr);
  if (r < 0) {
    *error = "the decoder refused the stream";
    return nullptr;
  }
  d->frame_ = av_frame_alloc();
  d->packet_ = av_packet_alloc();
  d->rate_ = c->sample_rate;
  d->channels_ = c->ch_layout.nb_channels;
  d->out_format_ = AV_SAMPLE_FMT_S16;
  if (options.convert_format_changes) {
    // The output keeps the format the stream announced, whatever the decoder's frames carry.
    d->rate_ = info.sample_rate;
    d->channels_ = info.channels;
  }
  if (options.decoder_precision) {
    switch (av_get_packed_sample_fmt(c->sample_fmt)) {
      case AV_SAMPLE_FMT_FLT:
      case AV_SAMPLE_FMT_DBL:
        d->float_ = true;
        d->bits_ = 32;
        d->out_format_ = AV_SAMPLE_FMT_FLT;
        break;
      case AV_SAMPLE_FMT_U8:
      case AV_SAMPLE_FMT_S16:
        break;
      default:
        d->bits_ = 32;
        d->out_format_ = AV_SAMPLE_FMT_S32;
        break;
    }
  }
  if (info.codec_id == AV_CODEC_ID_WMAV1 || info.codec_id == AV_CODEC_ID_WMAV2) {
    // libavcodec's WMA decoders drop the first two frames' output after an open or a flush (the
    // codec's own delay), and stamp each frame with the time of the packet that completed it: what
    // they give lies two frames before the time it carries. ASF stores whole milliseconds; the
    // frame grid gives back the exact sample.
    d->grid_ = WmaFrameLength(info.codec_id, info.sample_rate);
    d->lag_ = 2 * d->grid_;
  }
  return d;
}

AvAudioDecoder::~AvAudioDecoder() {
  av_buffer_unref(&buffer_);
  swr_free(&swr_);
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  avcodec_free_context(&ctx_);
}

bool AvAudioDecoder::Decode(std::span<const uint8_t> data, std::vector<int16_t>* out, int skip_start, int skip_end,
                            int64_t position, int64_t* appended_at) {
  return DecodeInto(data, out, skip_start, skip_end, position, appended_at);
}

bool AvAudioDecoder::Decode(std::span<const uint8_t> data, std::vector<uint8_t>* out) {
  return DecodeInto(data, out, 0, 0, kNoPosition, nullptr);
}

template <class Sample>
bool AvAudioDecoder::DecodeInto(std::span<const uint8_t> data, std::vector<Sample>* out, int skip_start, int skip_end,
                                int64_t position, int64_t* appended_at) {
  if (appended_at) *appended_at = kNoPosition;
  if (data.empty()) return true;
  const size_t from = out->size();
  // One buffer serves every packet: once the decoder has let go of the last packet (its frames
  // are all received below), the buffer is writable again, and no allocation is needed per packet.
  const size_t need = data.size() + AV_INPUT_BUFFER_PADDING_SIZE;
  if (!buffer_ || !av_buffer_is_writable(buffer_) || static_cast<size_t>(buffer_->size) < need) {
    av_buffer_unref(&buffer_);
    buffer_ = av_buffer_alloc(std::max<size_t>(need, 64 * 1024));
    if (!buffer_) {
      error_ = "out of memory";
      return false;
    }
  }
  std::memcpy(buffer_->data, data.data(), data.size());
  std::memset(buffer_->data + data.size(), 0, AV_INPUT_BUFFER_PADDING_SIZE);
  packet_->buf = av_buffer_ref(buffer_);
  if (!packet_->buf) {
    error_ = "out of memory";
    return false;
  }
  packet_->data = buffer_->data;
  packet_->size = static_cast<int>(data.size());
  packet_->pts = position != kNoPosition ? position : AV_NOPTS_VALUE;  // in samples: the decoder's time base
  if (skip_start > 0 || skip_end > 0) {
    if (uint8_t* side = av_packet_new_side_data(packet_, AV_PKT_DATA_SKIP_SAMPLES, 10)) {
      AV_WL32(side, static_cast<uint32_t>(skip_start));
      AV_WL32(side + 4, static_cast<uint32_t>(skip_end));
    }
  }
  int r = avcodec_send_packet(ctx_, packet_);
  av_packet_unref(packet_);
  if (r == AVERROR(EAGAIN)) {
    if (!Receive(out, from, appended_at)) return false;
    r = 0;
  }
  if (r < 0 && r != AVERROR_EOF) ++bad_packets_;
  return Receive(out, from, appended_at);
}

bool AvAudioDecoder::Drain(std::vector<int16_t>* out) {
  return DrainInto(out);
}

bool AvAudioDecoder::Drain(std::vector<uint8_t>* out) {
  return DrainInto(out);
}

template <class Sample>
bool AvAudioDecoder::DrainInto(std::vector<Sample>* out) {
  avcodec_send_packet(ctx_, nullptr);
  bool ok = Receive(out, out->size(), nullptr);
  if (options_.convert_format_changes && swr_) {
    // What the resampler holds, when the frames' rate differed from the stream's.
    const int capacity = swr_get_out_samples(swr_, 0);
    if (capacity > 0) {
      const size_t frame = static_cast<size_t>(block_align()) / sizeof(Sample);
      const size_t at = out->size();
      out->resize(at + static_cast<size_t>(capacity) * frame);
      auto* dst = reinterpret_cast<uint8_t*>(out->data() + at);
      const int got = swr_convert(swr_, &dst, capacity, nullptr, 0);
      out->resize(at + static_cast<size_t>(std::max(got, 0)) * frame);
    }
  }
  avcodec_flush_buffers(ctx_);
  return ok;
}

void AvAudioDecoder::Flush() {
  avcodec_flush_buffers(ctx_);
  if (options_.convert_format_changes) {
    // The resampler's history belongs to the stream before the seek.
    swr_free(&swr_);
    swr_format_ = -1;
  }
}

int64_t AvAudioDecoder::FramePosition(const AVFrame* frame) const {
  if (frame->pts == AV_NOPTS_VALUE) return kNoPosition;
  const int64_t at = frame->pts - lag_;
  return grid_ > 1 ? FloorDiv(at + grid_ / 2, grid_) * grid_ : at;
}

template <class Sample>
bool AvAudioDecoder::Receive(std::vector<Sample>* out, size_t from, int64_t* appended_at) {
  for (;;) {
    int r = avcodec_receive_frame(ctx_, frame_);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) {
      ++bad_packets_;
      return true;
    }
    // The first frame appended says where what is appended begins.
    if (appended_at && out->size() == from) *appended_at = FramePosition(frame_);
    bool ok = Convert(frame_, out);
    av_frame_unref(frame_);
    if (!ok) return false;
  }
}

template <class Sample>
bool AvAudioDecoder::Convert(AVFrame* f, std::vector<Sample>* out) {
  if (options_.convert_format_changes) return ConvertToStreamFormat(f, out);
  const int ch = f->ch_layout.nb_channels;
  if (ch <= 0 || ch > kMaxChannels || f->sample_rate <= 0 || f->nb_samples <= 0) return true;
  if (ch != channels_ || f->sample_rate != rate_) {
    // The output pin's format is fixed at connection; a change mid-stream is not followed.
    ++bad_packets_;
    return true;
  }
  // Elements of `out` per sample frame.
  const size_t frame = static_cast<size_t>(block_align()) / sizeof(Sample);
  if (f->format == out_format_) {
    const auto* s = reinterpret_cast<const Sample*>(f->data[0]);
    out->insert(out->end(), s, s + static_cast<size_t>(f->nb_samples) * frame);
    return true;
  }
  if (!swr_ || swr_format_ != f->format || swr_rate_ != f->sample_rate || swr_channels_ != ch) {
    swr_free(&swr_);
    AVChannelLayout layout;
    av_channel_layout_default(&layout, ch);
    if (swr_alloc_set_opts2(&swr_, &layout, static_cast<AVSampleFormat>(out_format_), f->sample_rate, &f->ch_layout,
                            static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr) < 0 ||
        swr_init(swr_) < 0) {
      av_channel_layout_uninit(&layout);
      error_ = "cannot convert the decoder's sample format";
      swr_free(&swr_);
      return false;
    }
    av_channel_layout_uninit(&layout);
    swr_format_ = f->format;
    swr_rate_ = f->sample_rate;
    swr_channels_ = ch;
  }
  const size_t at = out->size();
  out->resize(at + static_cast<size_t>(f->nb_samples) * frame);
  auto* dst = reinterpret_cast<uint8_t*>(out->data() + at);
  int got = swr_convert(swr_, &dst, f->nb_samples, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
  if (got < 0) {
    out->resize(at);
    error_ = "sample conversion failed";
    return false;
  }
  out->resize(at + static_cast<size_t>(got) * frame);
  return true;
}

template <class Sample>
bool AvAudioDecoder::ConvertToStreamFormat(AVFrame* f, std::vector<Sample>* out) {
  const int ch = f->ch_layout.nb_channels;
  if (ch <= 0 || f->sample_rate <= 0 || f->nb_samples <= 0) return true;
  if (!swr_ || f->format != swr_format_ || f->sample_rate != swr_rate_ || ch != swr_channels_) {
    swr_free(&swr_);
    // Both sides in the usual order for their counts: channels are mapped, not re-placed.
    AVChannelLayout in_layout, out_layout;
    av_channel_layout_default(&in_layout, ch);
    av_channel_layout_default(&out_layout, channels_);
    const int err = swr_alloc_set_opts2(&swr_, &out_layout, static_cast<AVSampleFormat>(out_format_), rate_, &in_layout,
                                        static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in_layout);
    av_channel_layout_uninit(&out_layout);
    if (err < 0 || swr_init(swr_) < 0) {
      error_ = "cannot convert the decoder's sample format";
      swr_free(&swr_);
      return false;
    }
    swr_format_ = f->format;
    swr_rate_ = f->sample_rate;
    swr_channels_ = ch;
  }
  const int capacity = swr_get_out_samples(swr_, f->nb_samples);
  if (capacity <= 0) return true;
  const size_t frame = static_cast<size_t>(block_align()) / sizeof(Sample);
  const size_t at = out->size();
  out->resize(at + static_cast<size_t>(capacity) * frame);
  auto* dst = reinterpret_cast<uint8_t*>(out->data() + at);
  const int got = swr_convert(swr_, &dst, capacity, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
  if (got < 0) {
    out->resize(at);
    error_ = "sample conversion failed";
    return false;
  }
  out->resize(at + static_cast<size_t>(got) * frame);
  return true;
}

}  // namespace orvik::media::filters
