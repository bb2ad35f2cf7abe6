// libavcodec decoding of one compressed audio stream to interleaved 16-bit PCM at the stream's own
// rate and channel count (libswresample converts the decoder's sample format). One thread at a
// time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "orvik/platform/media/formats/av_demuxer.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVBufferRef;
struct SwrContext;

namespace orvik::media::formats {

class AvAudioDecoder {
 public:
  // Null with `*error` set when libavcodec has no decoder for the stream or refuses it.
  static std::unique_ptr<AvAudioDecoder> Create(const AudioStreamInfo& info, std::string* error);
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
  // End of stream: the decoder's buffered samples.
  bool Drain(std::vector<int16_t>* out);
  // Drops buffered state before a seek.
  void Flush();

  int sample_rate() const { return rate_; }
  int channels() const { return channels_; }
  int64_t bad_packets() const { return bad_packets_; }
  const std::string& error() const { return error_; }

 private:
  AvAudioDecoder() = default;
  // Appends the frames the decoder has ready; `*appended_at` (when given) gets the position of
  // the first one when nothing was appended after index `from` before it.
  bool Receive(std::vector<int16_t>* out, size_t from, int64_t* appended_at);
  bool Convert(AVFrame* frame, std::vector<int16_t>* out);
  // The stream position of the first sample of `frame`, from the time it carries.
  int64_t FramePosition(const AVFrame* frame) const;

  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVBufferRef* buffer_ = nullptr;  // reused for each packet's data
  SwrContext* swr_ = nullptr;
  int swr_format_ = -1, swr_rate_ = 0, swr_channels_ = 0;
  int rate_ = 0;
  int channels_ = 0;
  // How far the output lies before the time libavcodec stamps on it, and the grid of frame
  // lengths that output positions fall on (1 when the frames vary).
  int64_t lag_ = 0;
  int64_t grid_ = 1;
  int64_t bad_packets_ = 0;
  std::string error_;
};

}  // namespace orvik::media::formats
