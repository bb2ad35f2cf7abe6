// Reads the input's VBR header with the tag facts the probe finds, as the MP3 route does, and once
// more from the start of the file.
#include <cstdint>
#include <cstdlib>

#include "analysis/mp3_file_probe.h"
#include "analysis/vbr_header_info.h"
#include "fuzz_file.h"
#include "orvik/platform/win32/files.h"

namespace {

void CheckResult(const VbrHeaderInfo& info) {
  if (info.m_lBitRate < 0 || info.m_lDurationSec < 0 || info.m_bHeaderFound > 1) std::abort();
  if (info.m_bHeaderFound == 0 && (info.m_lHeaderKind != 0 || info.m_lBitRate != 0)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& file = orvik::fuzz::FuzzFile::WithContent(data, size);
  HANDLE h = file.Open();
  Mp3FileProbe probe;
  const bool probed = probe.Probe(h) == S_OK;
  CloseHandle(h);

  VbrHeaderInfo info;
  if (probed) {
    info.Read(file.path().c_str(), probe.m_bId3Present, probe.m_ulId3TagSize);
    CheckResult(info);
  }
  info.Read(file.path().c_str(), FALSE, 0);
  CheckResult(info);
  file.CheckNoDescriptorLeak();
  return 0;
}
