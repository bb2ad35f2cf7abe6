// The libavfilter implementation of TempoStage, the time-stretching module's one product
// (tempo_library_entry.cc hands it out).
#pragma once

#include <memory>

#include "orvik/platform/audio/pcm_tempo.h"

namespace orvik::audio {

// A chain for `format` at `rate` (0.25..4.0). E_INVALIDARG for an invalid format or rate, E_FAIL
// or E_OUTOFMEMORY when libavfilter cannot build it.
HRESULT CreateAvfilterTempoStage(const PcmFormat& format, double rate, std::unique_ptr<TempoStage>* out);

}  // namespace orvik::audio
