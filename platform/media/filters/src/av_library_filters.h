// The filters and the decoding core of the engine's FFmpeg-backed library, created by its entry
// points (av_entry.cc). The engine reaches them only through CreateAvFilter and
// CreateAvDecodeCore; each filter comes with one reference.
#pragma once

#include <memory>

#include "orvik/platform/media/interfaces.h"

namespace orvik::media {
class MediaType;
namespace filters {
class AudioDecodeCore;
}
}  // namespace orvik::media

namespace orvik::media::avlib {

HRESULT CreateWmaDecoder(IBaseFilter** out);
HRESULT CreateGenericDecoder(IBaseFilter** out);
HRESULT CreateGenericParser(IBaseFilter** out);
HRESULT CreateWindowsMediaSource(IBaseFilter** out);
HRESULT CreateM4aSource(IBaseFilter** out);
// A libavcodec decoding core for `in`, for the engine's decoder filters.
HRESULT CreateAvDecodeCore(const MediaType& in, std::unique_ptr<filters::AudioDecodeCore>* out);

}  // namespace orvik::media::avlib
