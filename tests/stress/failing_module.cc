// A stand-in companion module whose class object cannot be had: the loader must report the
// failure instead of crashing. Placed under a companion module's file name in a temporary
// component directory by the fault tests.
#include "orvik/platform/com/unknown.h"
#include "orvik/platform/win32/types.h"

ORVIK_API HRESULT DllGetClassObject(REFCLSID, REFIID, void** ppv) {
  if (ppv) *ppv = nullptr;
  return CLASS_E_CLASSNOTAVAILABLE;
}

ORVIK_API HRESULT DllCanUnloadNow() {
  return S_FALSE;
}
