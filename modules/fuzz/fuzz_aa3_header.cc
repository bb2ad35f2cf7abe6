// The .aa3 fixed header: the input is a file's leading bytes; the tag size found picks where the
// "EA3" header is read.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "aa3_header.h"

using namespace orvik::modules;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  uint32_t tag = 0;
  if (ParseAa3TagSize(in, &tag) != S_OK) return 0;
  if (tag < kAa3TagHeaderSize || tag > kMaxAa3TagSize) std::abort();
  if (tag >= size) return 0;
  Aa3Header h;
  if (ParseEa3Header(in.subspan(tag), tag, size, &h) == S_OK) {
    if (h.data_offset != static_cast<uint64_t>(tag) + kEa3HeaderSize || h.data_offset >= size) std::abort();
  }
  return 0;
}
