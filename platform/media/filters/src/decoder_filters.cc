// The decoder filters: MPEG audio through libmpg123 (the MPEG audio decoder, and the ACM wrapper
// for MPEG audio), and the table entries of the Windows Media Audio decoder and the generic
// decoder, which live in the engine's FFmpeg-backed library (av_decoder_filter.cc). The ACM
// wrapper's Windows Media Audio decoding is that library's too, loaded when such a type connects.
#include "orvik/platform/media/av_library.h"
#include "orvik/platform/media/filter_registry.h"
#include "orvik/platform/media/filters/audio_decode_core.h"
#include "orvik/platform/media/filters/codec_media_type.h"
#include "orvik/platform/media/filters/format_filters.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace orvik::media {
namespace {

using filters::AudioDecodeCore;
using filters::AudioStreamInfo;

class MpegAudioDecoder final : public filters::CoreDecoderFilter {
 public:
  MpegAudioDecoder() : CoreDecoderFilter(CLSID_CMpegAudioCodec, L"XForm In", L"XForm Out") {}

 protected:
  bool AcceptsInput(const MediaType& in) override { return filters::IsMpegAudioType(in); }
  HRESULT CreateCore(const MediaType& in, std::unique_ptr<AudioDecodeCore>* core) override {
    return filters::CreateMpegAudioDecodeCore(in, core);
  }
};

// MPEG audio with the MPEG audio decoder's own decoding, so a stream plays the same through either
// (header frame, encoder delay and padding trimmed, the playable end kept after a seek) and never
// needs FFmpeg; Windows Media Audio through libavcodec.
class AcmWrapper final : public filters::CoreDecoderFilter {
 public:
  AcmWrapper() : CoreDecoderFilter(CLSID_ACMWrapper, L"In", L"Out") {}

 protected:
  bool AcceptsInput(const MediaType& in) override {
    AudioStreamInfo info;
    bool framed = false;
    if (!filters::StreamInfoFromMediaType(in, &info, &framed)) return false;
    return IsMpeg(info) || info.codec_id == AV_CODEC_ID_WMAV1 || info.codec_id == AV_CODEC_ID_WMAV2;
  }
  HRESULT CreateCore(const MediaType& in, std::unique_ptr<AudioDecodeCore>* core) override {
    AudioStreamInfo info;
    bool framed = false;
    if (!filters::StreamInfoFromMediaType(in, &info, &framed)) return VFW_E_TYPE_NOT_ACCEPTED;
    if (IsMpeg(info)) return filters::CreateMpegAudioDecodeCore(in, core);
    return CreateAvDecodeCore(in, core);
  }

 private:
  static bool IsMpeg(const AudioStreamInfo& info) {
    return info.codec_id == AV_CODEC_ID_MP3 || info.codec_id == AV_CODEC_ID_MP2 || info.codec_id == AV_CODEC_ID_MP1;
  }
};

// What the ACM wrapper, the Windows Media Audio decoder and the generic decoder are offered: the
// standard MPEG and WMA subtypes and, for the WMA decoder and the generic decoder, packet subtypes
// (the generic decoder takes any, as AcceptsGenericPacket says; its own type check asks
// libavcodec).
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
HRESULT CreateAcmWrapper(IBaseFilter** out) {
  if (!out) return E_POINTER;
  *out = new AcmWrapper();
  return S_OK;
}
// The libavcodec-based decoders come from the FFmpeg-backed library, loaded on first use.
HRESULT CreateWmaDecoder(IBaseFilter** out) {
  return CreateAvFilter(CLSID_WMADecoderDMO, out);
}
HRESULT CreateGenericDecoder(IBaseFilter** out) {
  return CreateAvFilter(CLSID_OrvikGenericDecoder, out);
}

}  // namespace orvik::media
