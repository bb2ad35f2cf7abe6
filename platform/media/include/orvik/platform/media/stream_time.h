// Time-stamping of audio output that a filter makes itself (decoders, converters, effects): a run
// of output starts at a base time (the first input's start after a start or a flush), and frame k
// of the run starts at base + k / (sample rate × segment rate) of stream time (media time over the
// rate), cut toward the base to whole 100 ns units.
//
// Thread-safe (no state).
#pragma once

#include "orvik/platform/media/media_types.h"

namespace orvik::media {

// The stream time `frames` sample frames after the stream time `base`, for audio at `sample_rate`
// frames per second played at segment rate `rate` (not positive or not finite: 1). The frame
// count is scaled in 128-bit integers, so no stream a clock can count overflows it; a result past
// the range of REFERENCE_TIME is held at its end. `sample_rate` not positive: `base`.
REFERENCE_TIME StreamTimeAfter(REFERENCE_TIME base, LONGLONG frames, LONGLONG sample_rate, double rate = 1.0);

}  // namespace orvik::media
