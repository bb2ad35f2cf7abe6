// OrvikEnvelope.ax: the envelope filter's module entry points.
#include "envelope_filter.h"
#include "module_entry.h"

namespace {
constexpr orvik::kit::ClassEntry kClasses[] = {
    {&CLSID_OrvikEnvelope, &orvik::modules::FilterFactory<orvik::modules::EnvelopeFilter>::CreateClassObject},
};
}  // namespace

ORVIK_MODULE_ENTRY_POINTS(kClasses)
