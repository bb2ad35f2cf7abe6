/*
 * Wraps the media engine's audio decoder for one stream at a time. Open finds the codec by name,
 * creates the decoder and records its output format; Decode and Drain then append samples to the
 * caller's buffer and return E_UNEXPECTED without a decoder.
 */
#include "brell_frame_decoder.h"

#include "orvik/platform/media/status.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace orvik::modules {

void BrellFrameDecoder::Close() {
  decoder_.reset();
}

HRESULT BrellFrameDecoder::Open(const BrellCodecFormat& format, const uint8_t* extradata) {
  // Closing first means that a failed Open leaves is_open() false. out_ is written only on success
  // and may still describe the earlier stream.
  Close();
  const AVCodecDescriptor* desc = avcodec_descriptor_get_by_name(format.codec_name);
  if (!desc || desc->type != AVMEDIA_TYPE_AUDIO) return VFW_E_TYPE_NOT_ACCEPTED;
  media::filters::AudioStreamInfo info;
  info.codec_id = desc->id;
  info.sample_rate = format.sample_rate;
  info.channels = format.channels;
  info.block_align = format.block_align;
  info.bits_per_coded_sample = format.bits_per_coded_sample;
  info.bit_rate = format.bit_rate;
  if (format.extradata_size > 0) info.extradata.assign(extradata, extradata + format.extradata_size);
  media::filters::AvDecodeOptions options;
  options.decoder_precision = true;
  options.convert_format_changes = true;
  options.max_sample_rate = kMaxBrellSampleRate;
  std::string error;
  decoder_ = media::filters::AvAudioDecoder::Create(info, &error, options);
  if (!decoder_) return VFW_E_TYPE_NOT_ACCEPTED;
  out_.is_float = decoder_->float_samples();
  out_.bits = decoder_->bits_per_sample();
  out_.rate = decoder_->sample_rate();
  out_.channels = decoder_->channels();
  bad_in_a_row_ = 0;
  return S_OK;
}

HRESULT BrellFrameDecoder::Decode(const uint8_t* data, size_t size, std::vector<uint8_t>* pcm) {
  if (!decoder_) return E_UNEXPECTED;
  if (size == 0) return S_OK;
  if (size > (1u << 24)) return E_INVALIDARG;
  // Decode can succeed on a broken packet, so the counter is compared before and after to notice
  // one.
  const int64_t bad_before = decoder_->bad_packets();
  if (!decoder_->Decode(std::span<const uint8_t>(data, size), pcm)) return E_FAIL;
  if (decoder_->bad_packets() != bad_before) {
    // One broken packet is a glitch; a run of them is a stream this decoder cannot play.
    if (++bad_in_a_row_ >= kMaxBadPacketsInARow) return VFW_E_INVALID_FILE_FORMAT;
    return S_OK;
  }
  // A packet that adds no bad one ends the run: 31 bad, one good and 31 more bad never reach the
  // limit of 32.
  bad_in_a_row_ = 0;
  return S_OK;
}

HRESULT BrellFrameDecoder::Drain(std::vector<uint8_t>* pcm) {
  if (!decoder_) return E_UNEXPECTED;
  // Ready for more after the end (a seek back replays the stream).
  return decoder_->Drain(pcm) ? S_OK : E_FAIL;
}

void BrellFrameDecoder::Flush() {
  if (decoder_) decoder_->Flush();
  bad_in_a_row_ = 0;
}

}  // namespace orvik::modules
