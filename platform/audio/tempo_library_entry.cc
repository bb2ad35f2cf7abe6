// The entry points of the time-stretching module, looked up by the engine when it loads it.
#include "av_tempo_stage.h"
#include "orvik/platform/audio/tempo_library.h"

extern "C" {
#include <libavutil/log.h>
}

namespace orvik::audio {
namespace {

constexpr TempoLibraryEntryPoints kEntryPoints{kTempoLibraryVersion, CreateAvfilterTempoStage, &av_log_set_level};

}  // namespace
}  // namespace orvik::audio

extern "C" __attribute__((visibility("default"))) const orvik::audio::TempoLibraryEntryPoints*
OrvikMediaTempoEntryPoints() {
  return &orvik::audio::kEntryPoints;
}
