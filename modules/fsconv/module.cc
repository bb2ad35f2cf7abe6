// TolvaneFsConvFilter.ax: the format converter's module entry points.
#include "fsconv_filter.h"
#include "module_entry.h"

namespace {
constexpr orvik::kit::ClassEntry kClasses[] = {
    {&CLSID_TolvaneFsConvFilter, &orvik::modules::FilterFactory<orvik::modules::FsConvFilter>::CreateClassObject},
};
}  // namespace

ORVIK_MODULE_ENTRY_POINTS(kClasses)
