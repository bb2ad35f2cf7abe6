// The ACM wrapper, the Windows Media Audio decoder and the generic decoder: one filter class over
// libavcodec in three roles. Part of the engine's FFmpeg-backed library.
#include <cstring>

#include "av_library_filters.h"
#include "orvik/platform/media/formats/audio_decoder_filter.h"
#include "orvik/platform/media/formats/av_audio_decoder.h"
#include "orvik/platform/media/formats/codec_media_type.h"
#include "orvik/platform/media/formats/format_ids.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace orvik::media::avlib {
namespace {

using formats::AudioStreamInfo;
using formats::AvPacketPrefix;

enum class AvRole { kAcm, kWma, kGeneric };

class AvDecoderFilter final : public formats::AudioDecoderFilter {
 public:
  explicit AvDecoderFilter(AvRole role)
      : AudioDecoderFilter(role == AvRole::kAcm   ? CLSID_ACMWrapper
                           : role == AvRole::kWma ? CLSID_WMADecoderDMO
                                                  : CLSID_OrvikGenericDecoder,
                           role == AvRole::kAcm ? L"In" : L"XForm In", role == AvRole::kAcm ? L"Out" : L"XForm Out"),
        role_(role) {}

 protected:
  bool AcceptsInput(const MediaType& in) override {
    AudioStreamInfo info;
    bool framed = false;
    if (!formats::StreamInfoFromMediaType(in, &info, &framed)) return false;
    const bool wma = info.codec_id == AV_CODEC_ID_WMAV1 || info.codec_id == AV_CODEC_ID_WMAV2;
    const bool mpeg =
        info.codec_id == AV_CODEC_ID_MP3 || info.codec_id == AV_CODEC_ID_MP2 || info.codec_id == AV_CODEC_ID_MP1;
    switch (role_) {
      case AvRole::kWma:
        return wma;
      case AvRole::kAcm:
        return wma || mpeg;
      case AvRole::kGeneric:
        return avcodec_find_decoder(static_cast<AVCodecID>(info.codec_id)) != nullptr;
    }
    return false;
  }
  HRESULT OpenDecoder(const MediaType& in, int* rate, int* channels) override {
    AudioStreamInfo info;
    if (!formats::StreamInfoFromMediaType(in, &info, &framed_)) return VFW_E_TYPE_NOT_ACCEPTED;
    std::string error;
    decoder_ = formats::AvAudioDecoder::Create(info, &error);
    if (!decoder_) return VFW_E_UNSUPPORTED_AUDIO;
    *rate = decoder_->sample_rate();
    *channels = decoder_->channels();
    return S_OK;
  }
  HRESULT DecodeInput(const uint8_t* data, size_t size, bool, std::vector<int16_t>* pcm) override {
    AvPacketPrefix prefix{0, 0};
    if (framed_ && !formats::UnframePacket(data, size, &prefix)) return S_OK;
    if (!decoder_->Decode(std::span<const uint8_t>(data, size), pcm, prefix.skip_start, prefix.skip_end)) {
      return E_FAIL;
    }
    return S_OK;
  }
  HRESULT DrainDecoder(std::vector<int16_t>* pcm) override { return decoder_->Drain(pcm) ? S_OK : E_FAIL; }
  void ResetDecoder() override {
    if (decoder_) decoder_->Flush();
  }

 private:
  AvRole role_;
  std::unique_ptr<formats::AvAudioDecoder> decoder_;
  bool framed_ = false;
};

}  // namespace

HRESULT CreateAcmWrapper(IBaseFilter** out) {
  if (!out) return E_POINTER;
  *out = new AvDecoderFilter(AvRole::kAcm);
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
