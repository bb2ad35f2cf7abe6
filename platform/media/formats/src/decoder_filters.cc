// The decoder filters: MPEG audio through libmpg123, and the table entries of the ACM wrapper, the
// Windows Media Audio decoder and the generic decoder, which decode through libavcodec in the
// engine's FFmpeg-backed library (av_decoder_filter.cc).
#include <algorithm>
#include <cstring>

#include "orvik/platform/media/av_library.h"
#include "orvik/platform/media/filter_registry.h"
#include "orvik/platform/media/formats/audio_decoder_filter.h"
#include "orvik/platform/media/formats/codec_media_type.h"
#include "orvik/platform/media/formats/format_filters.h"
#include "orvik/platform/media/formats/mpg123_decoder.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace orvik::media {
namespace {

using formats::AudioStreamInfo;
using formats::AvPacketPrefix;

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
    if (framed_ && !formats::UnframePacket(data, size, &prefix)) return S_OK;  // a runt sample: nothing to decode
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

// What the libavcodec-based decoders are offered: the standard MPEG and WMA subtypes and, for the
// ACM wrapper and the generic decoder, packet subtypes (the generic decoder takes any, as
// AcceptsGenericPacket says; its own type check asks libavcodec).
std::vector<MediaTypePair> AvInputs(bool mpeg, bool wma_packets) {
  std::vector<MediaTypePair> inputs;
  auto add = [&](const GUID& sub) { inputs.push_back({MEDIATYPE_Audio, sub}); };
  if (mpeg) {
    add(MEDIASUBTYPE_MP3);
    add(MEDIASUBTYPE_MPEG1AudioPayload);
    add(MEDIASUBTYPE_MPEG1Payload);
    add(MEDIASUBTYPE_MPEG1Packet);
  }
  add(MEDIASUBTYPE_WMAudioV1);
  add(MEDIASUBTYPE_WMAudioV2);
  if (wma_packets) {
    add(AvPacketSubtype(AV_CODEC_ID_WMAV1));
    add(AvPacketSubtype(AV_CODEC_ID_WMAV2));
  }
  return inputs;
}

// Packet subtypes exist only for streams of the FFmpeg-backed sources; which codecs libavcodec
// can decode is asked when the generic decoder checks the type, not here, so listing the
// decoder does not load the library.
bool AcceptsGenericPacket(REFGUID major, REFGUID sub) {
  return major == MEDIATYPE_Audio && IsAvPacketSubtype(sub);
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
                                                      CreateAcmWrapper, AvInputs(true, false)},
                                          CreateForClassTable<CreateAcmWrapper>);
const FilterRegistration kWmaRegistration(FilterEntry{CLSID_WMADecoderDMO, L"WMAudio Decoder DMO", MERIT_NORMAL, false,
                                                      CreateWmaDecoder, AvInputs(false, true)},
                                          CreateForClassTable<CreateWmaDecoder>);
const FilterRegistration kGenericRegistration(FilterEntry{CLSID_OrvikGenericDecoder, L"Generic Audio Decoder",
                                                          MERIT_UNLIKELY - 1, false, CreateGenericDecoder,
                                                          AvInputs(true, false), AcceptsGenericPacket},
                                              CreateForClassTable<CreateGenericDecoder>);

}  // namespace

HRESULT CreateMpegAudioDecoder(IBaseFilter** out) {
  if (!out) return E_POINTER;
  *out = new MpegAudioDecoder();
  return S_OK;
}
// The libavcodec-based decoders come from the FFmpeg-backed library, loaded on first use.
HRESULT CreateAcmWrapper(IBaseFilter** out) {
  return CreateAvFilter(CLSID_ACMWrapper, out);
}
HRESULT CreateWmaDecoder(IBaseFilter** out) {
  return CreateAvFilter(CLSID_WMADecoderDMO, out);
}
HRESULT CreateGenericDecoder(IBaseFilter** out) {
  return CreateAvFilter(CLSID_OrvikGenericDecoder, out);
}

}  // namespace orvik::media
