// MPEG audio decoding through libmpg123, shared by the MPEG audio decoder, the ACM wrapper and the
// generic decoder.
#include <algorithm>

#include "orvik/platform/media/filters/audio_decode_core.h"
#include "orvik/platform/media/filters/codec_media_type.h"
#include "orvik/platform/media/filters/mpg123_decoder.h"

namespace orvik::media::filters {
namespace {

class MpegAudioDecodeCore final : public AudioDecodeCore {
 public:
  MpegAudioDecodeCore(std::unique_ptr<Mpg123Decoder> decoder, bool framed, int rate, int channels)
      : decoder_(std::move(decoder)), framed_(framed), rate_(rate), channels_(channels) {}

  int sample_rate() const override { return rate_; }
  int channels() const override { return channels_; }

  HRESULT Decode(const uint8_t* data, size_t size, const Input& input, std::vector<int16_t>* pcm) override {
    AvPacketPrefix prefix{0, 0};
    if (framed_ && !UnframePacket(data, size, &prefix)) return S_OK;  // a runt sample: nothing to decode
    if (input.discontinuity && fed_) {
      decoder_->Reset();
      pending_skip_ = 0;
    }
    if (input.discontinuity) position_known_ = false;
    fed_ = true;
    const size_t before = pcm->size();
    if (!decoder_->Decode(std::span<const uint8_t>(data, size), pcm)) return E_FAIL;
    // Priming and padding the container recorded (libmpg123 trims only what a header frame says).
    pending_skip_ += prefix.skip_start;
    size_t produced = (pcm->size() - before) / static_cast<size_t>(channels_);
    const size_t drop_front = std::min<size_t>(produced, static_cast<size_t>(pending_skip_));
    pcm->erase(pcm->begin() + static_cast<std::ptrdiff_t>(before),
               pcm->begin() + static_cast<std::ptrdiff_t>(before + drop_front * channels_));
    pending_skip_ -= static_cast<int>(drop_front);
    produced -= drop_front;
    const size_t drop_back = std::min<size_t>(produced, static_cast<size_t>(prefix.skip_end));
    pcm->resize(pcm->size() - drop_back * channels_);
    produced -= drop_back;
    TrimToPlayableEnd(input, before, produced, pcm);
    return S_OK;
  }

  void Reset() override {
    decoder_->Reset();
    fed_ = false;
    pending_skip_ = 0;
    position_known_ = false;
  }

 private:
  // A splitter that streams a gapless stream without its header frame (played from a seek point)
  // marks each sample with its media time: the positions, in samples of the stream as decoded
  // untrimmed, of its first frame and of the end of what it holds that is meant to be heard. The
  // encoder's padding lies past the last stop; libmpg123 cannot drop it without the header, so it
  // is dropped here. `produced` sample frames were just appended at `before`.
  void TrimToPlayableEnd(const Input& input, size_t before, size_t produced, std::vector<int16_t>* pcm) {
    if (!input.has_media_time || input.media_stop < input.media_start) return;
    if (!position_known_) {
      position_ = input.media_start;
      position_known_ = true;
    }
    const LONGLONG room = std::max<LONGLONG>(0, input.media_stop - position_);
    const size_t keep = std::min<size_t>(produced, static_cast<size_t>(room));
    position_ += static_cast<LONGLONG>(produced);
    pcm->resize(before + keep * static_cast<size_t>(channels_));
  }

  const std::unique_ptr<Mpg123Decoder> decoder_;
  const bool framed_;  // samples start with an AvPacketPrefix
  const int rate_;
  const int channels_;
  bool fed_ = false;
  int pending_skip_ = 0;
  // Stream position (untrimmed decoded samples) of the next sample frame libmpg123 gives.
  LONGLONG position_ = 0;
  bool position_known_ = false;
};

}  // namespace

bool IsMpegAudioType(const MediaType& in) {
  return in.get().majortype == MEDIATYPE_Audio && IsMpegAudioSubtype(in.get().subtype) && in.WaveFormat();
}

HRESULT CreateMpegAudioDecodeCore(const MediaType& in, std::unique_ptr<AudioDecodeCore>* out) {
  if (!out) return E_POINTER;
  out->reset();
  AudioStreamInfo info;
  bool framed = false;
  if (!IsMpegAudioType(in) || !StreamInfoFromMediaType(in, &info, &framed)) return VFW_E_TYPE_NOT_ACCEPTED;
  if (info.channels < 1 || info.channels > 2) return VFW_E_TYPE_NOT_ACCEPTED;
  std::string error;
  auto decoder = Mpg123Decoder::Create(/*gapless=*/true, &error, info.channels);
  if (!decoder) return E_OUTOFMEMORY;
  *out = std::make_unique<MpegAudioDecodeCore>(std::move(decoder), framed, info.sample_rate, info.channels);
  return S_OK;
}

}  // namespace orvik::media::filters
