// Creation of the engine's built-in filters and of the graph manager, for code inside the media
// library and for tests; hosts use CoCreateInstance with the CLSIDs of ids.h. Each returns a new
// object with one reference.
#pragma once

#include "orvik/platform/media/interfaces.h"

namespace orvik::media {

HRESULT CreateFilterGraph(REFIID riid, void** ppv);
// The file source (CLSID_AsyncReader): IFileSourceFilter, one output pin "Output" offering
// IAsyncReader over the file's bytes.
HRESULT CreateFileSource(IBaseFilter** out);
// The WAVE parser (CLSID_WAVEParser): pins "input pin" and, once connected, "output".
HRESULT CreateWaveParser(IBaseFilter** out);
// The default audio renderer (CLSID_DSoundRender), playing through the backend named by
// ORVIK_AUDIO_OUTPUT (see orvik/platform/audio/audio_output.h).
HRESULT CreateAudioRenderer(IBaseFilter** out);
// The same renderer with an explicit output ("null", "wav:/tmp/x.wav", "alsa:hw:0") in place of the
// ORVIK_AUDIO_OUTPUT setting.
HRESULT CreateAudioRendererWithOutput(const char* output, IBaseFilter** out);
// The null renderer (CLSID_NullRenderer): takes any type, discards the samples on the clock.
HRESULT CreateNullRenderer(IBaseFilter** out);
// A reference clock on the system's monotonic time (CLSID_SystemClock).
HRESULT CreateSystemClock(IReferenceClock** out);

}  // namespace orvik::media
