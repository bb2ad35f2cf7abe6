// libavcodec's decoding core, and the Windows Media Audio decoder and the generic decoder over it:
// one filter class in two roles. Part of the engine's FFmpeg-backed library; the ACM wrapper (in
// the engine) asks it for the core when Windows Media Audio connects.
#include <algorithm>

#include "av_library_filters.h"
#include "orvik/platform/media/filters/audio_decode_core.h"
#include "orvik/platform/media/filters/av_audio_decoder.h"
#include "orvik/platform/media/filters/codec_media_type.h"
#include "orvik/platform/media/filters/format_ids.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace orvik::media::avlib {
namespace {

using filters::AudioDecodeCore;
using filters::AudioStreamInfo;
using filters::AvPacketPrefix;

// Places the decoded PCM of one run (from a start, a seek or a discontinuity) on the stream's
// timeline, so that the first sample that goes out is the one at the position of the run's first
// packet, and nothing at or past the stop goes out. The decoder's start-up does not shift the
// output: a first packet that gives nothing (Vorbis) is made up with silence, output that lies
// before the run's start (WMA's delay, AAC's priming) is dropped. The base stamps the output from
// the first packet's time, so the PCM then carries its true times, and the renderer drops what
// lies before the segment start. Positions and the stop come as the samples' media times, in
// samples of the stream (see the FFmpeg-backed sources). Streaming thread.
class RunPlacement {
 public:
  static constexpr int64_t kUnknown = filters::AvAudioDecoder::kNoPosition;

  void Restart() { anchored_ = synced_ = false; }
  // An input sample whose output begins at `start` and whose segment ends at `stop`.
  void Input(int64_t start, int64_t stop) {
    if (!anchored_) next_ = start;
    anchored_ = true;
    stop_ = stop;
  }
  // PCM appended to `pcm` at index `at` (interleaved, `channels` to a frame); `position` is where
  // it begins as the decoder's times tell, or kUnknown (it follows what came before). The most
  // silence made up in front is `max_fill` frames: a larger jump is a broken time, not a delay.
  void Place(std::vector<int16_t>* pcm, size_t at, int channels, int64_t position, int64_t max_fill) {
    if (!anchored_ || pcm->size() <= at) return;
    const auto ch = static_cast<size_t>(channels);
    int64_t frames = static_cast<int64_t>((pcm->size() - at) / ch);
    if (!synced_) {
      decoded_ = position != kUnknown ? position : next_;
      synced_ = true;
    }
    const int64_t start = decoded_;
    decoded_ += frames;
    if (start > next_) {
      const int64_t gap = start - next_;
      if (gap <= max_fill) {
        pcm->insert(pcm->begin() + static_cast<std::ptrdiff_t>(at), static_cast<size_t>(gap) * ch, int16_t{0});
        frames += gap;
      } else {
        decoded_ = next_ + frames;  // the output runs on from where it is
      }
    } else if (start < next_) {
      const int64_t drop = std::min(frames, next_ - start);
      pcm->erase(pcm->begin() + static_cast<std::ptrdiff_t>(at),
                 pcm->begin() + static_cast<std::ptrdiff_t>(at + static_cast<size_t>(drop) * ch));
      frames -= drop;
    }
    const int64_t keep = std::clamp<int64_t>(stop_ - next_, 0, frames);
    pcm->resize(at + static_cast<size_t>(keep) * ch);
    next_ += frames;
  }

 private:
  bool anchored_ = false;  // the run's first position is known
  bool synced_ = false;    // the decoder's output has been placed
  int64_t next_ = 0;       // position of the next sample to go out
  int64_t decoded_ = 0;    // position of the next sample the decoder gives
  int64_t stop_ = INT64_MAX;
};

class AvDecodeCore final : public AudioDecodeCore {
 public:
  AvDecodeCore(std::unique_ptr<filters::AvAudioDecoder> decoder, bool framed, bool placed)
      : decoder_(std::move(decoder)), framed_(framed), placed_(placed) {}

  int sample_rate() const override { return decoder_->sample_rate(); }
  int channels() const override { return decoder_->channels(); }
  HRESULT Decode(const uint8_t* data, size_t size, const Input& input, std::vector<int16_t>* pcm) override {
    AvPacketPrefix prefix{0, 0};
    if (framed_ && !filters::UnframePacket(data, size, &prefix)) return S_OK;
    if (input.discontinuity) placement_.Restart();
    const bool positioned = placed_ && input.has_media_time;
    if (positioned) placement_.Input(input.media_start, input.media_stop);
    const size_t at = pcm->size();
    int64_t appended_at = RunPlacement::kUnknown;
    if (!decoder_->Decode(std::span<const uint8_t>(data, size), pcm, prefix.skip_start, prefix.skip_end,
                          positioned ? input.media_start : filters::AvAudioDecoder::kNoPosition, &appended_at)) {
      return E_FAIL;
    }
    if (placed_) placement_.Place(pcm, at, decoder_->channels(), appended_at, decoder_->sample_rate());
    return S_OK;
  }
  HRESULT Drain(std::vector<int16_t>* pcm) override {
    const size_t at = pcm->size();
    if (!decoder_->Drain(pcm)) return E_FAIL;
    if (placed_) placement_.Place(pcm, at, decoder_->channels(), RunPlacement::kUnknown, 0);
    return S_OK;
  }
  void Reset() override {
    decoder_->Flush();
    placement_.Restart();
  }

 private:
  const std::unique_ptr<filters::AvAudioDecoder> decoder_;
  const bool framed_;  // samples start with an AvPacketPrefix
  // Output placed by the samples' media times. Not for MPEG audio, which comes from the MPEG-1
  // splitter, whose media times count positions of its own.
  const bool placed_;
  RunPlacement placement_;
};

enum class AvRole { kWma, kGeneric };

class AvDecoderFilter final : public filters::CoreDecoderFilter {
 public:
  explicit AvDecoderFilter(AvRole role)
      : CoreDecoderFilter(role == AvRole::kWma ? CLSID_WMADecoderDMO : CLSID_OrvikGenericDecoder, L"XForm In",
                          L"XForm Out"),
        role_(role) {}

 protected:
  bool AcceptsInput(const MediaType& in) override {
    AudioStreamInfo info;
    bool framed = false;
    if (!filters::StreamInfoFromMediaType(in, &info, &framed)) return false;
    switch (role_) {
      case AvRole::kWma:
        return info.codec_id == AV_CODEC_ID_WMAV1 || info.codec_id == AV_CODEC_ID_WMAV2;
      case AvRole::kGeneric:
        return avcodec_find_decoder(static_cast<AVCodecID>(info.codec_id)) != nullptr;
    }
    return false;
  }
  HRESULT CreateCore(const MediaType& in, std::unique_ptr<AudioDecodeCore>* core) override {
    // MPEG audio plays as the MPEG audio decoder plays it, with the header frame, encoder delay
    // and padding trimmed.
    if (role_ == AvRole::kGeneric && filters::IsMpegAudioType(in)) return filters::CreateMpegAudioDecodeCore(in, core);
    return CreateAvDecodeCore(in, core);
  }

 private:
  AvRole role_;
};

}  // namespace

HRESULT CreateAvDecodeCore(const MediaType& in, std::unique_ptr<AudioDecodeCore>* out) {
  if (!out) return E_POINTER;
  out->reset();
  AudioStreamInfo info;
  bool framed = false;
  if (!filters::StreamInfoFromMediaType(in, &info, &framed)) return VFW_E_TYPE_NOT_ACCEPTED;
  std::string error;
  auto decoder = filters::AvAudioDecoder::Create(info, &error);
  if (!decoder) return VFW_E_UNSUPPORTED_AUDIO;
  const bool mpeg =
      info.codec_id == AV_CODEC_ID_MP3 || info.codec_id == AV_CODEC_ID_MP2 || info.codec_id == AV_CODEC_ID_MP1;
  *out = std::make_unique<AvDecodeCore>(std::move(decoder), framed, !mpeg);
  return S_OK;
}

HRESULT CreateWmaDecoder(IBaseFilter** out) {
  if (!out) return E_POINTER;
  *out = new AvDecoderFilter(AvRole::kWma);
  return S_OK;
}
HRESULT CreateGenericDecoder(IBaseFilter** out) {
  if (!out) return E_POINTER;
  *out = new AvDecoderFilter(AvRole::kGeneric);
  return S_OK;
}

}  // namespace orvik::media::avlib
