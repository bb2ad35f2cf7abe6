// The decoder's check of the parser's format block: whatever it accepts is safe to read.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "brell_format.h"

using namespace orvik::modules;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const BrellCodecFormat* f = nullptr;
  const uint8_t* extra = nullptr;
  if (ParseBrellFormat(data, size, &f, &extra) != S_OK) return 0;
  if (std::strlen(f->codec_name) >= sizeof(f->codec_name)) std::abort();
  if (extra + f->extradata_size != data + size) std::abort();
  return 0;
}
