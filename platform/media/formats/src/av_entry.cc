// The entry points of the engine's FFmpeg-backed library, looked up by the engine when it first
// needs one of the library's filters or a time-stretching stage.
#include "av_library_filters.h"
#include "av_tempo_stage.h"
#include "orvik/platform/media/av_library.h"
#include "orvik/platform/media/formats/format_ids.h"
#include "orvik/platform/media/ids.h"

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

HRESULT CreateTempoStage(const audio::PcmFormat& format, double rate, std::unique_ptr<audio::TempoStage>* out) {
  return audio::CreateAvTempoStage(format, rate, out);
}

constexpr AvLibraryEntryPoints kEntryPoints{kAvLibraryVersion, CreateFilter, CreateTempoStage, CreateAvDecodeCore};

}  // namespace
}  // namespace orvik::media::avlib

extern "C" __attribute__((visibility("default"))) const orvik::media::AvLibraryEntryPoints* OrvikMediaAvEntryPoints() {
  return &orvik::media::avlib::kEntryPoints;
}
