// The whole .aa3 read path over the input as a file: our header check, then libavformat's demuxer
// through the custom I/O callbacks, reading every packet.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "aa3_demuxer.h"

extern "C" {
#include <libavutil/log.h>
}

using namespace orvik::modules;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  av_log_set_level(AV_LOG_QUIET);
  Aa3Demuxer d;
  HRESULT hr = d.Open(
      [data, size](int64_t pos, int32_t length, uint8_t* out) -> HRESULT {
        if (pos < 0 || length < 0) std::abort();  // the demuxer never asks for that
        if (static_cast<uint64_t>(pos) >= size) return length == 0 ? S_OK : S_FALSE;
        size_t n = std::min<size_t>(static_cast<size_t>(length), size - static_cast<size_t>(pos));
        std::memcpy(out, data + pos, n);
        return n == static_cast<size_t>(length) ? S_OK : S_FALSE;
      },
      static_cast<int64_t>(size));
  if (hr != S_OK) return 0;
  std::vector<uint8_t> packet;
  REFERENCE_TIME start, stop;
  size_t total = 0;
  while (d.ReadPacket(&packet, &start, &stop) == S_OK) {
    total += packet.size();
    if (total > size * 4 + (1u << 20)) std::abort();  // packets cannot outgrow the file
  }
  return 0;
}
