// The filters of the engine's FFmpeg-backed library, created by its entry points (av_entry.cc).
// The engine reaches them only through CreateAvFilter; each returns a new object with one
// reference.
#pragma once

#include "orvik/platform/media/interfaces.h"

namespace orvik::media::avlib {

HRESULT CreateAcmWrapper(IBaseFilter** out);
HRESULT CreateWmaDecoder(IBaseFilter** out);
HRESULT CreateGenericDecoder(IBaseFilter** out);
HRESULT CreateGenericParser(IBaseFilter** out);
HRESULT CreateWindowsMediaSource(IBaseFilter** out);
HRESULT CreateM4aSource(IBaseFilter** out);

}  // namespace orvik::media::avlib
