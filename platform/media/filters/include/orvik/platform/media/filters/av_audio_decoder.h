// libavcodec decoding of one compressed audio stream to interleaved PCM at the stream's own rate
// and channel count (libswresample converts the decoder's sample format): 16-bit for the engine's
// filters, or, for a caller that asks (AvDecodeOptions), in the decoder's own precision and
// following frames whose format strays from the stream's. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "orvik/platform/media/filters/av_demuxer.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVBufferRef;
struct SwrContext;

namespace orvik::media::filters {

// How a decoder hands out its samples.
struct AvDecodeOptions {
  // The decoder's own precision (32-bit float for decoders that decode to floating point, 16-bit
  // integers for those that decode to 8 or 16 bits, 32-bit integers for the rest) instead of
  // 16-bit integers; read it from float_samples() and bits_per_sample(). The byte form of Decode
  // and Drain only.
  bool decoder_precision = false;
  // A frame whose rate or channel count differs from the stream's is converted to the stream's
  // (resampled, channels mapped in the usual order) instead of being dropped as a bad packet.
  bool convert_format_changes = false;
  // The highest sample rate a stream may claim.
  int max_sample_rate = 384000;
};

class AvAudioDecoder {
 public:
  // Null with `*error` set when libavcodec has no decoder for the stream or refuses it.
  static std::unique_ptr<AvAudioDecoder> Create(const AudioStreamInfo& info, std::string* error,
                                                const AvDecodeOptions& options = {});
  ~AvAudioDecoder();
  AvAudioDecoder(const AvAudioDecoder&) = delete;
  AvAudioDecoder& operator=(const AvAudioDecoder&) = delete;

  static constexpr int64_t kNoPosition = INT64_MIN;

  // Decodes one packet and appends the PCM now available. A packet the decoder rejects is skipped
  // (counted in bad_packets()); false only when the decoder cannot go on.
  // `skip_start`/`skip_end`: samples of this packet's output to drop (encoder priming, padding).
  // `position`: where the packet's output lies in the stream, in samples (the container's time
  // of the packet), or kNoPosition. When `appended_at` is given it receives the position of the
  // first sample appended, as far as the packets' positions tell it, or kNoPosition.
  bool Decode(std::span<const uint8_t> packet, std::vector<int16_t>* out, int skip_start = 0, int skip_end = 0,
              int64_t position = kNoPosition, int64_t* appended_at = nullptr);
  // The same with the samples appended as bytes, in the format float_samples() and
  // bits_per_sample() say.
  bool Decode(std::span<const uint8_t> packet, std::vector<uint8_t>* out);
  // End of stream: the decoder's buffered samples (and the resampler's, when it converts).
  bool Drain(std::vector<int16_t>* out);
  bool Drain(std::vector<uint8_t>* out);
  // Drops buffered state before a seek.
  void Flush();

  int sample_rate() const { return rate_; }
  int channels() const { return channels_; }
  bool float_samples() const { return float_; }
  int bits_per_sample() const { return bits_; }
  int block_align() const { return channels_ * bits_ / 8; }
  int64_t bad_packets() const { return bad_packets_; }
  const std::string& error() const { return error_; }

 private:
  AvAudioDecoder() = default;
  // Appends the frames the decoder has ready; `*appended_at` (when given) gets the position of
  // the first one when nothing was appended after index `from` before it.
  template <class Sample>
  bool Receive(std::vector<Sample>* out, size_t from, int64_t* appended_at);
  template <class Sample>
  bool Convert(AVFrame* frame, std::vector<Sample>* out);
  // Convert for convert_format_changes: through the resampler to the stream's rate, channels and
  // the output precision.
  template <class Sample>
  bool ConvertToStreamFormat(AVFrame* frame, std::vector<Sample>* out);
  template <class Sample>
  bool DecodeInto(std::span<const uint8_t> data, std::vector<Sample>* out, int skip_start, int skip_end,
                  int64_t position, int64_t* appended_at);
  template <class Sample>
  bool DrainInto(std::vector<Sample>* out);
  // The stream position of the first sample of `frame`, from the time it carries.
  int64_t FramePosition(const AVFrame* frame) const;

  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVBufferRef* buffer_ = nullptr;  // reused for each packet's data
  SwrContext* swr_ = nullptr;
  int swr_format_ = -1, swr_rate_ = 0, swr_channels_ = 0;
  AvDecodeOptions options_;
  int rate_ = 0;
  int channels_ = 0;
  bool float_ = false;
  int bits_ = 16;
  int out_format_ = 0;  // libavutil's AVSampleFormat of the output
  // How far the output lies before the time libavcodec stamps on it, and the grid of frame
  // lengths that output positions fall on (1 when the frames vary).
  int64_t lag_ = 0;
  int64_t grid_ = 1;
  int64_t bad_packets_ = 0;
  std::string error_;
};

}  // namespace orvik::media::filters
