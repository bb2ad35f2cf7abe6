/*
 * Turns compressed audio packets into interleaved sample bytes. Open finds the codec by name and
 * fixes the output format; Decode and Drain then feed the codec context and share Receive, which
 * pulls finished frames and passes each to Convert. Convert appends to the caller's vector through
 * a resampler built from the frame's real parameters, so the output keeps the format of Open even
 * when the stream changes. Decode and Drain need an open context, while Flush keeps it open and
 * drops only the state inside.
 */
#include "audio_decoder.h"

#include <cstring>

#include "orvik/platform/media/status.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace orvik::modules {
namespace {

// Only packed formats are returned, so a single plane pointer is enough for the output in Convert
// and Drain.
AVSampleFormat OutputSampleFormat(const DecodedFormat& f) {
  if (f.is_float) return AV_SAMPLE_FMT_FLT;
  return f.bits == 16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S32;
}

}  // namespace

AudioDecoder::~AudioDecoder() {
  Close();
}

void AudioDecoder::Close() {
  // Each of these calls accepts a null pointer and leaves null behind, so Close may run twice or
  // on a half-built decoder.
  swr_free(&swr_);
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  avcodec_free_context(&ctx_);
  swr_in_format_ = -1;
}

HRESULT AudioDecoder::Open(const BrellCodecFormat& format, const uint8_t* extradata) {
  Close();
  // The name is a codec's, not a particular decoder's: the descriptor gives the id, and the id
  // gives libavcodec's default decoder.
  const AVCodecDescriptor* desc = avcodec_descriptor_get_by_name(format.codec_name);
  if (!desc) return VFW_E_TYPE_NOT_ACCEPTED;
  const AVCodec* codec = avcodec_find_decoder(desc->id);
  if (!codec || codec->type != AVMEDIA_TYPE_AUDIO) return VFW_E_TYPE_NOT_ACCEPTED;
  ctx_ = avcodec_alloc_context3(codec);
  if (!ctx_) return E_OUTOFMEMORY;
  // These must be in the context before avcodec_open2, since a decoder reads them while it
  // initialises.
  ctx_->sample_rate = format.sample_rate;
  av_channel_layout_default(&ctx_->ch_layout, format.channels);
  ctx_->block_align = format.block_align;
  ctx_->bits_per_coded_sample = format.bits_per_coded_sample;
  ctx_->bit_rate = format.bit_rate;
  if (format.extradata_size > 0) {
    // libavcodec may read past the end of extradata, hence the zeroed padding. The block must come
    // from av_malloc's family because the context takes ownership and frees it.
    ctx_->extradata = static_cast<uint8_t*>(av_mallocz(format.extradata_size + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!ctx_->extradata) return E_OUTOFMEMORY;
    std::memcpy(ctx_->extradata, extradata, format.extradata_size);
    ctx_->extradata_size = static_cast<int>(format.extradata_size);
  }
  if (avcodec_open2(ctx_, codec, nullptr) < 0) {
    Close();
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (!frame_ || !packet_) {
    Close();
    return E_OUTOFMEMORY;
  }
  // Planar formats are folded into their packed twins first, so planar float lands in the float
  // case. Doubles narrow to 32-bit float and 8-bit samples widen to 16.
  switch (av_get_packed_sample_fmt(ctx_->sample_fmt)) {
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_DBL:
      out_.is_float = true;
      out_.bits = 32;
      break;
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_S16:
      out_.is_float = false;
      out_.bits = 16;
      break;
    default:
      out_.is_float = false;
      out_.bits = 32;
      break;
  }
  out_.rate = format.sample_rate;
  out_.channels = format.channels;
  bad_in_a_row_ = 0;
  return S_OK;
}

HRESULT AudioDecoder::Convert(const AVFrame* frame, std::vector<uint8_t>* pcm) {
  const int channels = frame->ch_layout.nb_channels;
  // A frame without samples is no error and does not count as a bad packet.
  if (channels <= 0 || frame->sample_rate <= 0 || frame->nb_samples <= 0) return S_OK;
  if (!swr_ || frame->format != swr_in_format_ || frame->sample_rate != swr_in_rate_ || channels != swr_in_channels_) {
    swr_free(&swr_);
    AVChannelLayout in_layout, out_layout;
    av_channel_layout_default(&in_layout, channels);
    av_channel_layout_default(&out_layout, out_.channels);
    int err = swr_alloc_set_opts2(&swr_, &out_layout, OutputSampleFormat(out_), out_.rate, &in_layout,
                                  static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in_layout);
    av_channel_layout_uninit(&out_layout);
    if (err < 0 || swr_init(swr_) < 0) {
      swr_free(&swr_);
      return E_FAIL;
    }
    swr_in_format_ = frame->format;
    swr_in_rate_ = frame->sample_rate;
    swr_in_channels_ = channels;
  }
  // The capacity is an upper bound, so the vector grows first and is trimmed afterwards. For
  // 16-bit stereo (4 bytes a block), room for 1056 samples adds 4224 bytes; if 1024 arrive, 4096
  // remain.
  int capacity = swr_get_out_samples(swr_, frame->nb_samples);
  if (capacity <= 0) return S_OK;
  size_t base = pcm->size();
  pcm->resize(base + static_cast<size_t>(capacity) * static_cast<size_t>(out_.block_align()));
  uint8_t* out_planes[1] = {pcm->data() + base};
  int got =
      swr_convert(swr_, out_planes, capacity, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
  if (got < 0) {
    // Drops the unwritten room, leaving just what earlier frames appended.
    pcm->resize(base);
    return E_FAIL;
  }
  pcm->resize(base + static_cast<size_t>(got) * static_cast<size_t>(out_.block_align()));
  return S_OK;
}

HRESULT AudioDecoder::Receive(std::vector<uint8_t>* pcm) {
  for (;;) {
    int err = avcodec_receive_frame(ctx_, frame_);
    // EAGAIN means the codec wants another packet, and EOF that a drain is complete; both end the
    // loop normally.
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return S_OK;
    // S_FALSE passes FAILED(), so Decode can count the glitch while samples already appended stay.
    if (err < 0) return S_FALSE;  // a frame that failed to decode
    HRESULT hr = Convert(frame_, pcm);
    av_frame_unref(frame_);
    if (FAILED(hr)) return hr;
  }
}

HRESULT AudioDecoder::Decode(const uint8_t* data, size_t size, std::vector<uint8_t>* pcm) {
  if (!ctx_) return E_UNEXPECTED;
  if (size == 0) return S_OK;
  // The 16 MiB cap also keeps the cast to int in range.
  if (size > (1u << 24)) return E_INVALIDARG;
  // The copy is needed for the padding av_new_packet adds behind the data, which the caller's
  // buffer need not have.
  if (av_new_packet(packet_, static_cast<int>(size)) < 0) return E_OUTOFMEMORY;
  std::memcpy(packet_->data, data, size);
  int err = avcodec_send_packet(ctx_, packet_);
  av_packet_unref(packet_);
  HRESULT hr = err < 0 ? S_FALSE : Receive(pcm);
  if (FAILED(hr)) return hr;
  // With a limit of 32, the first 31 bad packets in a row return S_OK and the 32nd fails; one good
  // packet restarts the count.
  if (err < 0 || hr == S_FALSE) {
    // One broken packet is a glitch; a run of them is a stream this decoder cannot play.
    if (++bad_in_a_row_ >= kMaxBadPacketsInARow) return VFW_E_INVALID_FILE_FORMAT;
    return S_OK;
  }
  bad_in_a_row_ = 0;
  return S_OK;
}

HRESULT AudioDecoder::Drain(std::vector<uint8_t>* pcm) {
  if (!ctx_) return E_UNEXPECTED;
  // A null packet switches the codec to draining, so Receive runs until EOF.
  avcodec_send_packet(ctx_, nullptr);
  HRESULT hr = Receive(pcm);
  if (swr_) {
    // What the resampler holds, when the stream's rate differed from the announced one.
    int capacity = swr_get_out_samples(swr_, 0);
    if (capacity > 0) {
      size_t base = pcm->size();
      pcm->resize(base + static_cast<size_t>(capacity) * static_cast<size_t>(out_.block_align()));
      uint8_t* out_planes[1] = {pcm->data() + base};
      int got = swr_convert(swr_, out_planes, capacity, nullptr, 0);
      pcm->resize(base + static_cast<size_t>(std::max(got, 0)) * static_cast<size_t>(out_.block_align()));
    }
  }
  // Ready for more after the end (a seek back replays the stream).
  avcodec_flush_buffers(ctx_);
  return FAILED(hr) ? hr : S_OK;
}

void AudioDecoder::Flush() {
  if (ctx_) avcodec_flush_buffers(ctx_);
  // Samples buffered in the resampler belong to the old position; the next frame builds a new one.
  swr_free(&swr_);
  swr_in_format_ = -1;
  bad_in_a_row_ = 0;
}

}  // namespace orvik::modules
