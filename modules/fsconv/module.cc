// TolvaneFsConvFilter.ax: the format converter's module entry points.
#include "ffmpeg_lifetime.h"
#include "fsconv_filter.h"
#include "module_entry.h"

namespace {
// Pairs the class ID with the function that makes its class object; the entry points below receive
// this table, so a class left out is not passed to them.
constexpr orvik::kit::ClassEntry kClasses[] = {
    {&CLSID_TolvaneFsConvFilter, &orvik::modules::FilterFactory<orvik::modules::FsConvFilter>::CreateClassObject},
};
}  // namespace

ORVIK_MODULE_ENTRY_POINTS(kClasses)
ORVIK_MODULE_KEEPS_LOADED(reinterpret_cast<const void*>(&swresample_version),
                          reinterpret_cast<const void*>(&avutil_version))
