// Decodes the input's leading bytes as an MPEG audio frame header.
#include <cstdint>
#include <cstdlib>

#include "analysis/mpeg_audio_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MpegAudioHeader h;
  const HRESULT hr = h.Decode(size == 0 ? nullptr : data, static_cast<ULONG>(size));
  MpegAudioInfo info{};
  h.GetAudioInfo(&info);
  LONG code = 0;
  h.GetFormatCode(&code);
  if (hr == S_OK && (info.lSampleRate < 8000 || info.lSampleRate > 48000 || info.lBitRate < 0 || info.lChannels < 1 ||
                     info.lChannels > 2)) {
    std::abort();
  }
  return 0;
}
