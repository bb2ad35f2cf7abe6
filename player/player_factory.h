// Creation of OrvikDsPlayer objects, plain or aggregated, as the class factory asks for them.
// Thread-safe; the object's hidden window belongs to the calling thread.
#pragma once

#include "orvik/platform/com/unknown.h"

namespace orvik::player {

// With a NULL outer unknown: a plain player queried for riid. With an outer unknown: the
// aggregated form, whose inner unknown is returned (riid must then be IID_IUnknown, else
// CLASS_E_NOAGGREGATION). E_POINTER for a NULL ppv, E_OUTOFMEMORY when the object cannot be
// allocated, the initialisation step's failure (E_FAIL without a hidden window) otherwise; on
// any failure no object remains.
HRESULT CreateOrvikDsPlayer(IUnknown* outer, REFIID riid, void** ppv);

}  // namespace orvik::player
