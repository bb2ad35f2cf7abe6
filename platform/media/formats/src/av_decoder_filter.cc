// libavcodec's decoding core, and the Windows Media Audio decoder and the generic decoder over it:
// one filter class in two roles. Part of the engine's FFmpeg-backed library; the ACM wrapper (in
// the engine) asks it for the core when Windows Media Audio connects.
#include "av_library_filters.h"
#include "orvik/platform/media/formats/audio_decode_core.h"
#include "orvik/platform/media/formats/av_audio_decoder.h"
#include "orvik/platform/media/formats/codec_media_type.h"
#include "orvik/platform/media/formats/format_ids.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace orvik::media::avlib {
namespace {

using formats::AudioDecodeCore;
using formats::AudioStreamInfo;
using formats::AvPacketPrefix;

class AvDecodeCore final : public AudioDecodeCore {
 public:
  AvDecodeCore(std::unique_ptr<formats::AvAudioDecoder> decoder, bool framed)
      : decoder_(std::move(decoder)), framed_(framed) {}

  int sample_rate() const override { return decoder_->sample_rate(); }
  int channels() const override { return decoder_->channels(); }
  HRESULT Decode(const uint8_t* data, size_t size, const Input&, std::vector<int16_t>* pcm) override {
    AvPacketPrefix prefix{0, 0};
    if (framed_ && !formats::UnframePacket(data, size, &prefix)) return S_OK;
    if (!decoder_->Decode(std::span<const uint8_t>(data, size), pcm, prefix.skip_start, prefix.skip_end)) {
      return E_FAIL;
    }
    return S_OK;
  }
  HRESULT Drain(std::vector<int16_t>* pcm) override { return decoder_->Drain(pcm) ? S_OK : E_FAIL; }
  void Reset() override { decoder_->Flush(); }

 private:
  const std::unique_ptr<formats::AvAudioDecoder> decoder_;
  const bool framed_;  // samples start with an AvPacketPrefix
};

enum class AvRole { kWma, kGeneric };

class AvDecoderFilter final : public formats::CoreDecoderFilter {
 public:
  explicit AvDecoderFilter(AvRole role)
      : CoreDecoderFilter(role == AvRole::kWma ? CLSID_WMADecoderDMO : CLSID_OrvikGenericDecoder, L"XForm In",
                          L"XForm Out"),
        role_(role) {}

 protected:
  bool AcceptsInput(const MediaType& in) override {
    AudioStreamInfo info;
    bool framed = false;
    if (!formats::StreamInfoFromMediaType(in, &info, &framed)) return false;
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
    if (role_ == AvRole::kGeneric && formats::IsMpegAudioType(in)) return formats::CreateMpegAudioDecodeCore(in, core);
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
  if (!formats::StreamInfoFromMediaType(in, &info, &framed)) return VFW_E_TYPE_NOT_ACCEPTED;
  std::string error;
  auto decoder = formats::AvAudioDecoder::Create(info, &error);
  if (!decoder) return VFW_E_UNSUPPORTED_AUDIO;
  *out = std::make_unique<AvDecodeCore>(std::move(decoder), framed);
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
