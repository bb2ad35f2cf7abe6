// The MP3 stream locator over the input as a whole file: the range it reports lies inside the
// file and starts at a valid frame header.
#include <cstdint>
#include <cstdlib>

#include "mp3_stream_range.h"

using namespace orvik::modules;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryByteSource src({data, size});
  Mp3StreamRange r;
  if (LocateMp3Stream(src, &r) != S_OK) return 0;
  if (r.start >= r.end || r.end > size || r.start + 4 > size) std::abort();
  if (MpegFrameLength(data + r.start) == 0) std::abort();
  return 0;
}
