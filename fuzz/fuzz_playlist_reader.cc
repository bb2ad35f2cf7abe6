// Reads the input as an .m3u playlist file through the URL moniker, as the playlist route does.
// The entry must be exactly the leading UTF-16LE characters of the first 260 bytes, up to the
// first zero character; a lone last byte reads as a character with a zero high byte.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_file.h"
#include "graph/playlist_reader.h"
#include "orvik/platform/com/automation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& file = orvik::fuzz::FuzzFile::WithContent(data, size);
  BSTR entry = nullptr;
  const HRESULT hr = orvik::graph::ReadPlaylistEntry(file.path().c_str(), &entry);
  if (FAILED(hr)) {
    std::fprintf(stderr, "the playlist file could not be read: 0x%08x\n", static_cast<unsigned>(hr));
    std::abort();
  }
  std::wstring expected;
  for (size_t i = 0; i < size && i + 1 < 260; i += 2) {
    const WCHAR c = static_cast<WCHAR>(data[i] | (i + 1 < size ? data[i + 1] << 8 : 0));
    if (c == 0) break;
    expected.push_back(c);
  }
  const std::wstring got(entry, SysStringLen(entry));
  SysFreeString(entry);
  if (got != expected) {
    std::fprintf(stderr, "the entry differs from the file's leading characters\n");
    std::abort();
  }
  file.CheckNoDescriptorLeak();
  return 0;
}
