// The .aa3 decoder's core: decodes the BrellFrames packets the parser cut with the media engine's
// libavcodec decoder (av_audio_decoder.h) into interleaved samples of the output format fixed at
// Open (float for codecs that decode to floating point, else 16 or 32-bit integers; the rate and
// channel count the stream announced, frames that stray from them converted). A broken packet is
// skipped; a run of them fails the stream. Used on one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "brell_format.h"
#include "orvik/modules/brell_media_type.h"
#include "orvik/platform/media/filters/av_audio_decoder.h"
#include "orvik/platform/media/media_types.h"

namespace orvik::modules {

struct DecodedFormat {
  bool is_float = false;
  int bits = 16;
  int rate = 0;
  int channels = 0;
  int block_align() const { return channels * bits / 8; }
};

inline constexpr int kMaxBadPacketsInARow = 32;

class BrellFrameDecoder {
 public:
  BrellFrameDecoder() = default;

  // VFW_E_TYPE_NOT_ACCEPTED for a codec libavcodec cannot decode or parameters it refuses.
  HRESULT Open(const BrellCodecFormat& format, const uint8_t* extradata);
  void Close();
  bool is_open() const { return decoder_ != nullptr; }
  const DecodedFormat& output() const { return out_; }

  // Appends the samples decoded from one packet.
  HRESULT Decode(const uint8_t* data, size_t size, std::vector<uint8_t>* pcm);
  // Appends what the decoder still holds (the end of the stream).
  HRESULT Drain(std::vector<uint8_t>* pcm);
  // Drops decoder state (after a seek).
  void Flush();

 private:
  std::unique_ptr<media::filters::AvAudioDecoder> decoder_;
  DecodedFormat out_;
  int bad_in_a_row_ = 0;
};

}  // namespace orvik::modules
