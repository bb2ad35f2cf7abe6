// Walks the input as an MPEG audio stream, as the splitter does with its source's bytes. Every
// frame listed must lie inside the stream, in order, without overlap, and start with a header of
// the first frame's stream.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "orvik/platform/media/filters/mpeg_audio_frame.h"

namespace fmt = orvik::media::filters;

namespace {
[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  fmt::MemoryByteSource source(bytes);
  fmt::MpegStreamIndex index;
  const fmt::MpegScanResult result = fmt::ScanMpegStream(source, &index);
  if (result != fmt::MpegScanResult::kOk) return 0;
  if (index.frames.empty() && index.header_frame_offset < 0) Fail("a stream without frames was accepted");
  int64_t end = index.tag_bytes;
  for (const fmt::MpegFrameRef& f : index.frames) {
    if (f.offset < end || f.bytes < 4 || f.offset + f.bytes > static_cast<int64_t>(size)) Fail("a frame out of place");
    fmt::MpegFrameHeader h;
    if (!fmt::ParseMpegFrameHeader(bytes.subspan(static_cast<size_t>(f.offset)), &h) ||
        !fmt::SameMpegStream(h, index.first) || h.frame_bytes != f.bytes) {
      Fail("a listed frame does not start with a header of the stream");
    }
    end = f.offset + f.bytes;
  }
  if (index.PlayableSamples() < 0) Fail("negative playable samples");
  return 0;
}
