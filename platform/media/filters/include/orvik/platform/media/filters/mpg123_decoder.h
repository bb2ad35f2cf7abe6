// MPEG audio layers I to III decoded by libmpg123 in feed mode: whole or partial frames go in,
// interleaved 16-bit PCM comes out. With gapless decoding on, the encoder delay and padding
// recorded in a Xing/LAME header frame at the start of the stream are trimmed, so the output is
// exactly the encoded audio's length. One thread at a time (the streaming thread).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct mpg123_handle_struct;

namespace orvik::media::filters {

class Mpg123Decoder {
 public:
  // Null with `*error` set when the library cannot give a handle. `channels` 1 or 2 fixes the
  // output's channel count (a stream that changes mode is converted); 0 follows the stream.
  static std::unique_ptr<Mpg123Decoder> Create(bool gapless, std::string* error, int channels = 0);
  ~Mpg123Decoder();
  Mpg123Decoder(const Mpg123Decoder&) = delete;
  Mpg123Decoder& operator=(const Mpg123Decoder&) = delete;

  // Feeds `in` and appends all PCM now available to `out`. False on an error the stream cannot
  // recover from (the reason in `error()`); damaged frames are skipped by the library.
  bool Decode(std::span<const uint8_t> in, std::vector<int16_t>* out);
  // Forgets the stream so far (for a seek): the next bytes start a new stream, without trimming.
  bool Reset();

  // Output format, known after the first decoded frame (0 before).
  int sample_rate() const { return rate_; }
  int channels() const { return channels_; }
  const std::string& error() const { return error_; }

 private:
  Mpg123Decoder(mpg123_handle_struct* handle, bool gapless, int channels)
      : handle_(handle), gapless_(gapless), forced_channels_(channels) {}
  bool Open();

  mpg123_handle_struct* handle_;
  bool gapless_;
  int forced_channels_;
  int rate_ = 0;
  int channels_ = 0;
  std::string error_;
};

}  // namespace orvik::media::filters
