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

// A static initialiser that keeps loaded the libraries holding the given functions: one
// function of each FFmpeg library the module links.
#define ORVIK_MODULE_KEEPS_LOADED(...)                                      \
  namespace {                                                               \
  const bool kLibrariesKeptLoaded = [] {                                    \
    for (const void* f : std::initializer_list<const void*>{__VA_ARGS__}) { \
      ::orvik::media::KeepLibraryLoaded(f);                                 \
    }                                                                       \
    return true;                                                            \
  }();                                                                      \
  }
