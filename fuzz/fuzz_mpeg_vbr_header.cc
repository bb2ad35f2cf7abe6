// Decodes a frame header from the input's first bytes and reads the VBR header out of the frame,
// as the splitter does with the stream's first frame. The frame handed over is cut to the input,
// so any read past the declared frame is caught by the sanitizer.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "orvik/platform/media/filters/mpeg_audio_frame.h"

namespace fmt = orvik::media::filters;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fmt::MpegFrameHeader header;
  if (!fmt::ParseMpegFrameHeader(std::span<const uint8_t>(data, size), &header)) return 0;
  if (header.frame_bytes < 4 || header.bitrate_kbps <= 0 || header.sample_rate <= 0) {
    std::fprintf(stderr, "an accepted header with impossible values\n");
    std::abort();
  }
  // An exact-size copy, so reading past the frame or the input is an overflow.
  const size_t n = std::min(size, static_cast<size_t>(header.frame_bytes));
  std::unique_ptr<uint8_t[]> frame(new uint8_t[n]);
  std::memcpy(frame.get(), data, n);
  const fmt::MpegVbrInfo info = fmt::ParseMpegVbrHeader(std::span<const uint8_t>(frame.get(), n), header);
  if (info.kind == fmt::MpegVbrInfo::kNone && (info.frames != -1 || info.bytes != -1)) {
    std::fprintf(stderr, "counts without a VBR header\n");
    std::abort();
  }
  return 0;
}
