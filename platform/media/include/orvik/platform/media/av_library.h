// The engine's FFmpeg-backed parts (the generic parser, the Windows Media and .m4a sources, the
// Windows Media Audio and generic decoders, the ACM wrapper's libavcodec decoding, and the time
// stretching of the audio renderer) live in a library of their own, "liborvik_media_av.so", beside liborvik_media.so.
// It is loaded the first time one of them is needed, so a process that plays only WAVE and MP3 at rate 1.0 never maps
// libavformat, libavcodec, libavfilter and the many libraries they pull in (about two thirds of a player's resident
// memory). The filter table lists those filters from the start; only their creation waits for the library.
//
// Once loaded, the library stays loaded for the life of the process: objects it created may be
// held anywhere. Thread-safe.
#pragma once

#include <cstdint>
#include <memory>

#include "orvik/platform/audio/pcm_tempo.h"
#include "orvik/platform/media/interfaces.h"

namespace orvik::media {

class MediaType;
namespace formats {
class AudioDecodeCore;
}

inline constexpr char kAvLibraryFileName[] = "liborvik_media_av.so";
// The one symbol the engine looks up in the library: a function returning its entry points.
inline constexpr char kAvLibraryEntryName[] = "OrvikMediaAvEntryPoints";
// Raised whenever the table below changes shape, so a stale library is refused, not called.
inline constexpr uint32_t kAvLibraryVersion = 2;

struct AvLibraryEntryPoints {
  uint32_t version;  // kAvLibraryVersion
  // A new filter of one of the library's classes, with one reference; REGDB_E_CLASSNOTREG for a
  // class it does not have.
  HRESULT (*create_filter)(REFCLSID clsid, IBaseFilter** out);
  // A time-stretching stage for `format` at `rate` (not 1.0).
  HRESULT (*create_tempo_stage)(const audio::PcmFormat& format, double rate, std::unique_ptr<audio::TempoStage>* out);
  // A libavcodec decoding core for compressed audio of type `in`; VFW_E_UNSUPPORTED_AUDIO when
  // libavcodec cannot decode it.
  HRESULT (*create_decode_core)(const MediaType& in, std::unique_ptr<formats::AudioDecodeCore>* out);
};
using AvLibraryEntryFn = const AvLibraryEntryPoints* (*)();

// Creates one of the library's filters, loading it first if needed. When the library cannot be
// loaded: HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) (file missing or not loadable) or
// HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND) (no entry point, or one of another version).
HRESULT CreateAvFilter(REFCLSID clsid, IBaseFilter** out);
// Creates a libavcodec decoding core for `in` (for a decoder filter of the engine, such as the ACM
// wrapper, that takes a type it does not decode itself), loading the library first if needed; the
// same failures.
HRESULT CreateAvDecodeCore(const MediaType& in, std::unique_ptr<formats::AudioDecodeCore>* out);
// Creates a time-stretching stage, loading the library first if needed; the same failures.
HRESULT CreateAvTempoStage(const audio::PcmFormat& format, double rate, std::unique_ptr<audio::TempoStage>* out);

// Loads the library now if it is not loaded yet, so that a later first use (a rate change on the
// streaming thread) does not wait for it; failures are left for that use to report. The audio
// renderer calls it when a rate other than 1.0 is set.
void PrepareAvLibrary();

// Whether the library has been loaded in this process (for tests and benchmarks).
bool IsAvLibraryLoaded();

// Keeps the shared library holding `address` (a function of it) loaded for the rest of the
// process, with everything it depends on. FFmpeg's libraries and the many they pull in keep
// process-wide state and are not made to be unloaded; a companion module that links them calls
// this when it is loaded, so freeing the module does not unload them (as they also stay once the
// engine's FFmpeg-backed library is loaded). False when no loaded library holds `address`.
bool KeepLibraryLoaded(const void* address);

// The loading step on its own, for a library at `path`: its entry points, or
// HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) / HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND) as above (the
// library is unloaded again then). The engine calls it once, for the file beside itself.
HRESULT LoadAvLibrary(const char* path, const AvLibraryEntryPoints** entry);

}  // namespace orvik::media
