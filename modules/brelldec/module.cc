// brelldec.ax: the .aa3 decoder's module entry points.
#include "brell_decoder.h"
#include "ffmpeg_lifetime.h"
#include "module_entry.h"

namespace {
// Pairs the filter's class id with the function that creates its class object; another filter in
// this module would need its own row.
constexpr orvik::kit::ClassEntry kClasses[] = {
    {&CLSID_brellDecoder, &orvik::modules::FilterFactory<orvik::modules::BrellDecoder>::CreateClassObject},
};
}  // namespace

// One function address from each FFmpeg library is listed below.
ORVIK_MODULE_ENTRY_POINTS(kClasses)
ORVIK_MODULE_KEEPS_LOADED(reinterpret_cast<const void*>(&avcodec_version),
                          reinterpret_cast<const void*>(&swresample_version),
                          reinterpret_cast<const void*>(&avutil_version))
