// The RIFF WAVE header reader of the WAVE parser: finds the format and data chunks of a file read
// through IAsyncReader. Internal to the media library; kept apart from the filter so that the fuzz
// tree can build it on its own. Plain functions, no state; safe on any thread the reader allows.
#pragma once

#include <vector>

#include "orvik/platform/media/media_types.h"
#include "orvik/platform/media/samples.h"

namespace orvik::media {

// What the header says about the audio.
struct WaveInfo {
  // The format chunk as a WAVEFORMATEX with its extra bytes: at least sizeof(WAVEFORMATEX), and
  // exactly sizeof(WAVEFORMATEX) + cbSize (a cbSize beyond the chunk is cut to what it holds).
  std::vector<BYTE> format;
  WaveLayout layout;
  // Where the data chunk's bytes start, and the whole frames of them the file really holds.
  LONGLONG data_offset = 0;
  LONGLONG frames = 0;
};

// Reads the header. Chunks are walked within the file (never past its end), each size capped by
// what is left; the format chunk must describe PCM (8/16/24/32 bits) or float (32/64 bits), plain
// or extensible, with a consistent block alignment. A data chunk that claims more bytes than the
// file holds is cut to what is there, in whole frames.
// S_OK fills `info`; VFW_E_INVALID_FILE_FORMAT for a file that is not a readable WAVE file,
// VFW_E_UNSUPPORTED_AUDIO for a format other than PCM or float, or the reader's failure.
HRESULT ParseWaveHeader(IAsyncReader* reader, WaveInfo* info);

}  // namespace orvik::media
