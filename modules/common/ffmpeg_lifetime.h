// For the modules that link FFmpeg: once such a module is loaded, FFmpeg's libraries stay loaded
// for the rest of the process, even after the module itself is freed. They (and the many
// libraries they pull in) keep process-wide state and are not made to be unloaded; freeing them
// with the module leaked that state and made every later load pay their relocation again.
#pragma once

#include <initializer_list>

#include "orvik/platform/media/av_library.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswresample/swresample.h>
}

// The static initialiser of a module that links FFmpeg: keeps loaded the libraries holding the
// given functions (one function of each FFmpeg library the module links), and sets FFmpeg's log
// level, quiet unless ORVIK_LOG asks for its messages (see ApplyFfmpegLogSetting), as the module
// may be the first user of FFmpeg in the process.
#define ORVIK_MODULE_KEEPS_LOADED(...)                                      \
  namespace {                                                               \
  const bool kLibrariesKeptLoaded = [] {                                    \
    for (const void* f : std::initializer_list<const void*>{__VA_ARGS__}) { \
      ::orvik::media::KeepLibraryLoaded(f);                                 \
    }                                                                       \
    ::orvik::media::ApplyFfmpegLogSetting(&av_log_set_level);               \
    return true;                                                            \
  }();                                                                      \
  }
