// Reads the input as a binary type library, as LoadTypeLib does with the file's bytes. A library
// accepted must survive a write and a second read unchanged.
//
// Each input is read twice: as it stands (the header and checksum checks), and with its header
// and trailing FNV-1a checksum rewritten to fit its payload, so mutations reach the payload reader
// behind the checksum instead of all stopping at it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "orvik/platform/registry/typelib_writer.h"

using orvik::platform::ParseTypeLib;
using orvik::platform::SerializeTypeLib;
using orvik::platform::TypeLibDescription;

namespace {

void Check(const BYTE* data, size_t size) {
  TypeLibDescription lib;
  const HRESULT hr = ParseTypeLib(data, size, &lib);
  if (FAILED(hr)) {
    if (hr != TYPE_E_CANTLOADLIBRARY && hr != TYPE_E_UNSUPFORMAT && hr != TYPE_E_INVDATAREAD && hr != E_OUTOFMEMORY) {
      std::fprintf(stderr, "unexpected failure 0x%08x\n", static_cast<unsigned>(hr));
      std::abort();
    }
    return;
  }
  const std::vector<BYTE> written = SerializeTypeLib(lib);
  TypeLibDescription again;
  if (FAILED(ParseTypeLib(written.data(), written.size(), &again))) {
    std::fprintf(stderr, "the writer's output was refused\n");
    std::abort();
  }
  if (SerializeTypeLib(again) != written) {
    std::fprintf(stderr, "a type library changed through a write and a read\n");
    std::abort();
  }
}

void PutLe32(BYTE* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Check(data, size);
  if (size < 16) return 0;
  std::vector<BYTE> fixed(data, data + size);
  const size_t payload = size - 16;
  std::memcpy(fixed.data(), "OTLB\x01\x00\x00\x00", 8);
  PutLe32(fixed.data() + 8, static_cast<uint32_t>(payload));
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < payload; ++i) h = (h ^ fixed[12 + i]) * 16777619u;
  PutLe32(fixed.data() + 12 + payload, h);
  Check(fixed.data(), fixed.size());
  return 0;
}
