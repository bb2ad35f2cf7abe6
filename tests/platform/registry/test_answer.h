// The class the registry test module serves, shared by the module and the tests. The identifiers
// have internal linkage: an `inline` variable a module uses becomes a unique symbol, which makes
// the dynamic linker refuse ever to unload the module, and the unload test needs it to go.
#pragma once

#include "orvik/platform/com/unknown.h"

static constexpr CLSID CLSID_TestAnswer = {
    0x6C1F7D20, 0x3B7A, 0x4E55, {0x9A, 0x55, 0x0D, 0x2C, 0x1B, 0x9E, 0x4A, 0x11}};
static constexpr IID IID_IAnswer = {0x6C1F7D21, 0x3B7A, 0x4E55, {0x9A, 0x55, 0x0D, 0x2C, 0x1B, 0x9E, 0x4A, 0x11}};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
struct IAnswer : IUnknown {
  virtual LONG STDMETHODCALLTYPE Answer() = 0;
};
#pragma GCC diagnostic pop
