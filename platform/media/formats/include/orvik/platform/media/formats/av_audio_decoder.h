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

  // Decodes one packet and appends the PCM now available. A packet the decoder rejects is skipped
  // (counted in bad_packets()); false only when the decoder cannot go on.
  // `skip_start`/`skip_end`: samples of this packet's output to drop (encoder priming, padding).
  bool Decode(std::span<const uint8_t> packet, std::vector<int16_t>* out, int skip_start = 0, int skip_end = 0);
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
  bool Receive(std::vector<int16_t>* out);
  bool Convert(AVFrame* frame, std::vector<int16_t>* out);

  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVBufferRef* buffer_ = nullptr;  // reused for each packet's data
  SwrContext* swr_ = nullptr;
  int swr_format_ = -1, swr_rate_ = 0, swr_channels_ = 0;
  int rate_ = 0;
  int channels_ = 0;
  int64_t bad_packets_ = 0;
  std::string error_;
};

}  // namespace orvik::media::formats
