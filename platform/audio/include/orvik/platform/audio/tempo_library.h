// The time-stretching module, "liborvik_media_tempo.so" beside liborvik_media.so: the libavfilter
// chain of TempoStage, in a library of its own because libavfilter and the some thirty libraries it
// alone pulls in are needed only at rates other than 1.0. The media engine loads it the first time
// such a rate is played (media/av_library.h) and hands its factory to the renderer's
// TempoProcessor; nothing here loads anything.
#pragma once

#include <cstdint>

#include "orvik/platform/audio/pcm_tempo.h"

namespace orvik::audio {

inline constexpr char kTempoLibraryFileName[] = "liborvik_media_tempo.so";
// The one symbol looked up in the module: a function returning its entry points.
inline constexpr char kTempoLibraryEntryName[] = "OrvikMediaTempoEntryPoints";
// Raised whenever the table below changes shape, so a stale module is refused, not called.
inline constexpr uint32_t kTempoLibraryVersion = 1;

struct TempoLibraryEntryPoints {
  uint32_t version;  // kTempoLibraryVersion
  // Makes a libavfilter chain; E_INVALIDARG for an invalid format or rate, E_FAIL or E_OUTOFMEMORY
  // when libavfilter cannot build it.
  TempoStageFactory create_tempo_stage;
  // FFmpeg's av_log_set_level as the module links it, for the loader to apply the process's log
  // setting before the first chain is made.
  void (*set_ffmpeg_log_level)(int level);
};
using TempoLibraryEntryFn = const TempoLibraryEntryPoints* (*)();

}  // namespace orvik::audio
