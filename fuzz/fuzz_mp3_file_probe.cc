// Probes the input as an MP3 file and decodes the frame header found, as the MP3 route does.
#include <cstdint>

#include "analysis/mp3_file_probe.h"
#include "analysis/mpeg_audio_header.h"
#include "fuzz_file.h"
#include "orvik/platform/win32/files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& file = orvik::fuzz::FuzzFile::WithContent(data, size);
  HANDLE h = file.Open();
  Mp3FileProbe probe;
  if (probe.Probe(h) == S_OK) {
    BYTE header[4] = {};
    if (probe.ReadAt(h, probe.m_ulFirstFrameOffset, 4, header) == S_OK) {
      MpegAudioHeader mpeg;
      mpeg.Decode(header, sizeof header);
    }
  }
  ULONG dataOffset = 0;
  probe.FindRiffDataChunk(h, &dataOffset);
  CloseHandle(h);
  file.CheckNoDescriptorLeak();
  return 0;
}
