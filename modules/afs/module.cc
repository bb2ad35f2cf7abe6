// OrvikAfs.ax: the MP3 source's module entry points.
#include "afs_source.h"
#include "module_entry.h"

namespace {
constexpr orvik::kit::ClassEntry kClasses[] = {
    {&CLSID_OrvikAfsSource, &orvik::modules::FilterFactory<orvik::modules::AfsSource>::CreateClassObject},
};
}  // namespace

ORVIK_MODULE_ENTRY_POINTS(kClasses)
