/*
 * Builds the one-line text for a format; one that IsValid rejects is still described but marked,
 * so a default-constructed format reads "0 Hz, 0 ch, s0 (invalid)".
 */
#include "orvik/platform/audio/pcm_format.h"

namespace orvik::audio {

std::string ToString(const PcmFormat& format) {
  std::string type;
  if (format.is_float) {
    type = "f" + std::to_string(format.bits_per_sample);
  } else if (format.bits_per_sample == 8) {
    type = "u8";
  } else {
    type = "s" + std::to_string(format.bits_per_sample);
  }
  std::string text = std::to_string(format.sample_rate) + " Hz, " + std::to_string(format.channels) + " ch, " + type;
  if (!format.IsValid()) text += " (invalid)";
  return text;
}

}  // namespace orvik::audio
