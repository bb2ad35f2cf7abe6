// The entry points of the engine's FFmpeg-backed library, looked up by the engine when it first
// needs one of the library's filters or its libavcodec decoding.
#include "av_library_filters.h"
#include "orvik/platform/media/av_library.h"
#include "orvik/platform/media/filters/format_ids.h"
#include "orvik/platform/media/ids.h"

extern "C" {
#include <libavutil/log.h>
}

namespace orvik::media::avlib {
namespace {

HRESULT CreateFilter(REFCLSID clsid, IBaseFilter** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  struct Class {
    const CLSID& clsid;
    HRESULT (*create)(IBaseFilter**);
  };
  const Class classes[] = {
      {CLSID_WMADecoderDMO, CreateWmaDecoder},
      {CLSID_OrvikGenericDecoder, CreateGenericDecoder},
      {CLSID_OrvikGenericParser, CreateGenericParser},
      {CLSID_WMAsfReader, CreateWindowsMediaSource},
      {CLSID_M4aSource, CreateM4aSource},
  };
  for (const Class& c : classes) {
    if (c.clsid == clsid) return c.create(out);
  }
  return REGDB_E_CLASSNOTREG;
}

constexpr AvLibraryEntryPoints kEntryPoints{kAvLibraryVersion, CreateFilter, CreateAvDecodeCore};

// When the library is loaded, before any of its filters can open a file: FFmpeg stays quiet
// unless ORVIK_LOG asks for its messages.
const bool kFfmpegLogSet = [] {
  ApplyFfmpegLogSetting(&av_log_set_level);
  return true;
}();

}  // namespace
}  // namespace orvik::media::avlib

extern "C" __attribute__((visibility("default"))) const orvik::media::AvLibraryEntryPoints* OrvikMediaAvEntryPoints() {
  return &orvik::media::avlib::kEntryPoints;
}
