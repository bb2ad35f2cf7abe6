// Checks the format block of a BrellFrames media type before anything trusts it. Pure function;
// thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "orvik/modules/brell_media_type.h"
#include "orvik/platform/win32/types.h"

namespace orvik::modules {

inline constexpr int kMaxDecodedChannels = 8;
inline constexpr int kMaxBrellSampleRate = 768000;

// Checks size and version, a NUL-ended codec name, sane numbers and extradata that fits exactly;
// on success *format points into `block` and *extradata after the record. VFW_E_TYPE_NOT_ACCEPTED
// otherwise.
HRESULT ParseBrellFormat(const uint8_t* block, size_t size, const BrellCodecFormat** format, const uint8_t** extradata);

}  // namespace orvik::modules
