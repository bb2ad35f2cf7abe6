// The engine's FFmpeg-backed parts (the generic parser, the Windows Media and .m4a sources, the
// Windows Media Audio and generic decoders, the ACM wrapper's libavcodec decoding) live in a library of their own,
// "liborvik_media_av.so", beside liborvik_media.so, and the time stretching of the audio renderer in a second one,
// "liborvik_media_tempo.so" (audio/tempo_library.h), the only one that needs libavfilter. Each is loaded the first time
// one of its parts is needed, so a process that plays only WAVE and MP3 at rate 1.0 never maps libavformat, libavcodec,
// libavfilter and the many libraries they pull in (about two thirds of a player's resident memory), and one that opens
// WMA or .m4a at rate 1.0 does not map libavfilter and the some thirty libraries only it pulls in (two fifths of what
// loading everything together cost). The filter table lists the FFmpeg-backed filters from the start; only their
// creation waits for the library.
//
// The libraries are loaded with lazy binding: most of a load's time is the dynamic linker binding
// the symbols of the hundred-odd libraries below them, and functions that are never called need not
// be bound. Both of ours are linked to bind their own imports at once, so a stale one still fails to
// load. Once loaded, a library stays loaded for the life of the process: objects it created may be
// held anywhere. Thread-safe.
#pragma once

#include <cstdint>
#include <memory>

#include "orvik/platform/audio/pcm_tempo.h"
#include "orvik/platform/audio/tempo_library.h"
#include "orvik/platform/media/interfaces.h"

namespace orvik::media {

class MediaType;
namespace filters {
class AudioDecodeCore;
}

inline constexpr char kAvLibraryFileName[] = "liborvik_media_av.so";
// The one symbol the engine looks up in the library: a function returning its entry points.
inline constexpr char kAvLibraryEntryName[] = "OrvikMediaAvEntryPoints";
// Raised whenever the table below changes shape, so a stale library is refused, not called.
inline constexpr uint32_t kAvLibraryVersion = 3;

struct AvLibraryEntryPoints {
  uint32_t version;  // kAvLibraryVersion
  // A new filter of one of the library's classes, with one reference; REGDB_E_CLASSNOTREG for a
  // class it does not have.
  HRESULT (*create_filter)(REFCLSID clsid, IBaseFilter** out);
  // A libavcodec decoding core for compressed audio of type `in`; VFW_E_UNSUPPORTED_AUDIO when
  // libavcodec cannot decode it.
  HRESULT (*create_decode_core)(const MediaType& in, std::unique_ptr<filters::AudioDecodeCore>* out);
};
using AvLibraryEntryFn = const AvLibraryEntryPoints* (*)();

// Creates one of the library's filters, loading it first if needed. When the library cannot be
// loaded: HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) (file missing or not loadable) or
// HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND) (no entry point, or one of another version).
HRESULT CreateAvFilter(REFCLSID clsid, IBaseFilter** out);
// Creates a libavcodec decoding core for `in` (for a decoder filter of the engine, such as the ACM
// wrapper, that takes a type it does not decode itself), loading the library first if needed; the
// same failures.
HRESULT CreateAvDecodeCore(const MediaType& in, std::unique_ptr<filters::AudioDecodeCore>* out);
// Creates a time-stretching stage through the time-stretching module, loading it first if needed;
// the same failures for the module. The audio renderer hands this factory to its TempoProcessor.
HRESULT CreateTempoStage(const audio::PcmFormat& format, double rate, std::unique_ptr<audio::TempoStage>* out);

// Loads the time-stretching module now if it is not loaded yet, so that a later first use (a rate
// change on the streaming thread) does not wait for it; failures are left for that use to report.
// The audio renderer calls it when a rate other than 1.0 is set.
void PrepareTempoLibrary();

// Whether each library has been loaded in this process (for tests and benchmarks).
bool IsAvLibraryLoaded();
bool IsTempoLibraryLoaded();

// Keeps the shared library holding `address` (a function of it) loaded for the rest of the
// process, with everything it depends on. FFmpeg's libraries and the many they pull in keep
// process-wide state and are not made to be unloaded; a companion module that links them calls
// this when it is loaded, so freeing the module does not unload them (as they also stay once the
// engine's FFmpeg-backed library is loaded). False when no loaded library holds `address`.
bool KeepLibraryLoaded(const void* address);

// Sets FFmpeg's log level for the process through `set_level` (the caller's av_log_set_level; this
// library does not link FFmpeg). The component logs nothing of its own accord, so FFmpeg's messages
// (several for one damaged file) are dropped, unless the setting ORVIK_LOG is "debug": then they go
// to stderr at FFmpeg's debug level, for diagnosis. The engine's FFmpeg-backed library and every
// companion module that links FFmpeg call this when they are loaded. Reads the environment.
void ApplyFfmpegLogSetting(void (*set_level)(int level));

// The loading step on its own, for a library at `path`: its entry points, or
// HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) / HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND) as above (the
// library is unloaded again then). The engine calls each once, for the file beside itself.
// LoadTempoLibrary also applies the FFmpeg log setting through the module.
HRESULT LoadAvLibrary(const char* path, const AvLibraryEntryPoints** entry);
HRESULT LoadTempoLibrary(const char* path, const audio::TempoLibraryEntryPoints** entry);

}  // namespace orvik::media
