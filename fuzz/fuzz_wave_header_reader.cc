// Walks the input as a RIFF WAVE file.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "analysis/wave_header_reader.h"
#include "fuzz_file.h"
#include "orvik/platform/win32/files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& file = orvik::fuzz::FuzzFile::WithContent(data, size);
  HANDLE h = file.Open();
  WaveHeaderRecord record{};
  const BOOL ok = WaveHeaderReader().Parse(h, &record);
  CloseHandle(h);
  // A file accepted must really be a RIFF WAVE file of the size it declares, with a usable format.
  if (ok && (size < 36 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0 ||
             record.dwRiffSize != size - 8 ||
             (record.wFormatTag != WAVE_FORMAT_PCM && record.wFormatTag != WAVE_FORMAT_EXTENSIBLE))) {
    std::abort();
  }
  file.CheckNoDescriptorLeak();
  return 0;
}
