// The decoder filters: MPEG audio through libmpg123, and the ACM wrapper, the Windows Media Audio
// decoder and the generic decoder through libavcodec.
#include <algorithm>
#include <cstring>

#include "orvik/platform/media/filter_registry.h"
#include "orvik/platform/media/formats/audio_decoder_filter.h"
#include "orvik/platform/media/formats/av_audio_decoder.h"
#include "orvik/platform/media/formats/codec_media_type.h"
#include "orvik/platform/media/formats/format_filters.h"
#include "orvik/platform/media/formats/mpg123_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace orvik::media {
namespace {

using formats::AudioStreamInfo;
using formats::AvPacketPrefix;

// Splits a framed sample into its prefix and payload; false when it is too short.
bool Unframe(const uint8_t*& data, size_t& size, AvPacketPrefix* prefix) {
  if (size < sizeof(AvPacketPrefix)) return false;
  std::memcpy(prefix, data, sizeof(*prefix));
  data += sizeof(*prefix);
  size -= sizeof(*prefix);
  if (prefix->skip_start < 0) prefix->skip_start = 0;
  if (prefix->skip_end < 0) prefix->skip_end = 0;
  return true;
}

class MpegAudioDecoder final : public formats::AudioDecoderFilter {
 public:
  MpegAudioDecoder() : AudioDecoderFilter(CLSID_CMpegAudioCodec, L"XForm In", L"XForm Out") {}

 protected:
  bool AcceptsInput(const MediaType& in) override {
    return in.get().majortype == MEDIATYPE_Audio && formats::IsMpegAudioSubtype(in.get().subtype) && in.WaveFormat();
  }
  HRESULT OpenDecoder(const MediaType& in, int* rate, int* channels) override {
    AudioStreamInfo info;
    if (!formats::StreamInfoFromMediaType(in, &info, &framed_)) return VFW_E_TYPE_NOT_ACCEPTED;
    std::string error;
    if (info.channels < 1 || info.channels > 2) return VFW_E_TYPE_NOT_ACCEPTED;
    decoder_ = formats::Mpg123Decoder::Create(/*gapless=*/true, &error, info.channels);
    if (!decoder_) return E_OUTOFMEMORY;
    *rate = info.sample_rate;
    *channels = info.channels;
    channels_ = info.channels;
    fed_ = false;
    pending_skip_ = 0;
    position_known_ = false;
    return S_OK;
  }
  HRESULT DecodeInput(const uint8_t* data, size_t size, bool discontinuity, std::vector<int16_t>* pcm) override {
    AvPacketPrefix prefix{0, 0};
    if (framed_ && !Unframe(data, size, &prefix)) return S_OK;  // a runt sample: nothing to decode
    if (discontinuity && fed_) {
      decoder_->Reset();
      pending_skip_ = 0;
    }
    if (discontinuity) position_known_ = false;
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
    TrimToPlayableEnd(before, produced, pcm);
    return S_OK;
  }
  void ResetDecoder() override {
    if (decoder_) decoder_->Reset();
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
  void TrimToPlayableEnd(size_t before, size_t produced, std::vector<int16_t>* pcm) {
    LONGLONG start = 0, stop = 0;
    if (!InputMediaTime(&start, &stop) || stop < start) return;
    if (!position_known_) {
      position_ = start;
      position_known_ = true;
    }
    const LONGLONG room = std::max<LONGLONG>(0, stop - position_);
    const size_t keep = std::min<size_t>(produced, static_cast<size_t>(room));
    position_ += static_cast<LONGLONG>(produced);
    pcm->resize(before + keep * static_cast<size_t>(channels_));
  }

  std::unique_ptr<formats::Mpg123Decoder> decoder_;
  bool framed_ = false;
  bool fed_ = false;
  int channels_ = 0;
  int pending_skip_ = 0;
  // Stream position (untrimmed decoded samples) of the next sample frame libmpg123 gives.
  LONGLONG position_ = 0;
  bool position_known_ = false;
};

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
    if (framed_ && !Unframe(data, size, &prefix)) return S_OK;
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

// Every subtype the libavcodec-based decoders may be offered: the standard MPEG and WMA ones and
// one packet subtype per audio decoder libavcodec has.
std::vector<MediaTypePair> AvInputs(AvRole role) {
  std::vector<MediaTypePair> inputs;
  auto add = [&](const GUID& sub) { inputs.push_back({MEDIATYPE_Audio, sub}); };
  if (role != AvRole::kWma) {
    add(MEDIASUBTYPE_MP3);
    add(MEDIASUBTYPE_MPEG1AudioPayload);
    add(MEDIASUBTYPE_MPEG1Payload);
    add(MEDIASUBTYPE_MPEG1Packet);
  }
  add(MEDIASUBTYPE_WMAudioV1);
  add(MEDIASUBTYPE_WMAudioV2);
  if (role == AvRole::kWma) {
    add(AvPacketSubtype(AV_CODEC_ID_WMAV1));
    add(AvPacketSubtype(AV_CODEC_ID_WMAV2));
  } else if (role == AvRole::kGeneric) {
    void* it = nullptr;
    while (const AVCodec* c = av_codec_iterate(&it)) {
      if (c->type == AVMEDIA_TYPE_AUDIO && av_codec_is_decoder(c)) add(AvPacketSubtype(c->id));
    }
  }
  return inputs;
}

std::vector<MediaTypePair> MpegInputs() {
  return {{MEDIATYPE_Audio, MEDIASUBTYPE_MP3},
          {MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1AudioPayload},
          {MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1Payload},
          {MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1Packet},
          {MEDIATYPE_Audio, AvPacketSubtype(AV_CODEC_ID_MP3)},
          {MEDIATYPE_Audio, AvPacketSubtype(AV_CODEC_ID_MP2)},
          {MEDIATYPE_Audio, AvPacketSubtype(AV_CODEC_ID_MP1)}};
}

template <FilterCreateFn Create>
HRESULT CreateForClassTable(IUnknown* outer, REFIID riid, void** ppv) {
  return CreateFilterInstance(Create, outer, riid, ppv);
}

const FilterRegistration kMpegDecoderRegistration(FilterEntry{CLSID_CMpegAudioCodec, L"MPEG Audio Decoder",
                                                              MERIT_NORMAL, false, CreateMpegAudioDecoder,
                                                              MpegInputs()},
                                                  CreateForClassTable<CreateMpegAudioDecoder>);
const FilterRegistration kAcmRegistration(FilterEntry{CLSID_ACMWrapper, L"ACM Wrapper", MERIT_UNLIKELY, false,
                                                      CreateAcmWrapper, AvInputs(AvRole::kAcm)},
                                          CreateForClassTable<CreateAcmWrapper>);
const FilterRegistration kWmaRegistration(FilterEntry{CLSID_WMADecoderDMO, L"WMAudio Decoder DMO", MERIT_NORMAL, false,
                                                      CreateWmaDecoder, AvInputs(AvRole::kWma)},
                                          CreateForClassTable<CreateWmaDecoder>);
const FilterRegistration kGenericRegistration(FilterEntry{CLSID_OrvikGenericDecoder, L"Generic Audio Decoder",
                                                          MERIT_UNLIKELY - 1, false, CreateGenericDecoder,
                                                          AvInputs(AvRole::kGeneric)},
                                              CreateForClassTable<CreateGenericDecoder>);

}  // namespace

HRESULT CreateMpegAudioDecoder(IBaseFilter** out) {
  if (!out) return E_POINTER;
  *out = new MpegAudioDecoder();
  return S_OK;
}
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

}  // namespace orvik::media
