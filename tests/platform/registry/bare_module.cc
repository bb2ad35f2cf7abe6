// A module with neither DllGetClassObject nor resources, for the registry tests' failure cases.
#include "orvik/platform/win32/types.h"

extern "C" ORVIK_EXPORT int RegistryBareModuleMarker() {
  return 1;
}
