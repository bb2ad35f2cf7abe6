// brellparser.ax: the .aa3 parser's module entry points.
#include "brell_parser.h"
#include "ffmpeg_lifetime.h"
#include "module_entry.h"

namespace {
constexpr orvik::kit::ClassEntry kClasses[] = {
    {&CLSID_brellParser, &orvik::modules::FilterFactory<orvik::modules::BrellParser>::CreateClassObject},
};
}  // namespace

ORVIK_MODULE_ENTRY_POINTS(kClasses)
ORVIK_MODULE_KEEPS_LOADED(reinterpret_cast<const void*>(&avformat_version),
                          reinterpret_cast<const void*>(&avcodec_version),
                          reinterpret_cast<const void*>(&avutil_version))
