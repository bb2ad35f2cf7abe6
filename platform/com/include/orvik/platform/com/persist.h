// IPersist: the base of every persistent object and of the media framework's filters.
#pragma once

#include "orvik/platform/com/iids.h"
#include "orvik/platform/com/unknown.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

struct IPersist : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) = 0;
};

#pragma GCC diagnostic pop
