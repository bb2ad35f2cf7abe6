// brelldec.ax: the .aa3 decoder's module entry points.
#include "brell_decoder.h"
#include "module_entry.h"

namespace {
constexpr orvik::kit::ClassEntry kClasses[] = {
    {&CLSID_brellDecoder, &orvik::modules::FilterFactory<orvik::modules::BrellDecoder>::CreateClassObject},
};
}  // namespace

ORVIK_MODULE_ENTRY_POINTS(kClasses)
