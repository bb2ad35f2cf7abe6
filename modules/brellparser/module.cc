// brellparser.ax: the .aa3 parser's module entry points.
#include "brell_parser.h"
#include "module_entry.h"

namespace {
constexpr orvik::kit::ClassEntry kClasses[] = {
    {&CLSID_brellParser, &orvik::modules::FilterFactory<orvik::modules::BrellParser>::CreateClassObject},
};
}  // namespace

ORVIK_MODULE_ENTRY_POINTS(kClasses)
