// The registry's file formats use the platform's strict UTF-8.
#pragma once

#include "orvik/platform/win32/utf8.h"

namespace orvik::platform::registry_internal {
using utf8::AppendUtf8;
using utf8::DecodeUtf8;
using utf8::DecodeUtf8All;
using utf8::EncodeUtf8;
}  // namespace orvik::platform::registry_internal
