// What a file declares of its own length, so that a stream that ends sooner is reported as cut
// short instead of as a whole file. Used by the sources that read containers through libavformat
// and by the .aa3 parser.
//
// The rule for every format: a stream whose packets end more than a tolerance short of the length
// its container declares (its duration, its sample count) was cut off, and so was an Ogg stream
// whose last page is incomplete or does not close the stream. The sources then end the stream with
// kStreamCutShort after delivering what was there; a read error ends it with kStreamReadFault.
#pragma once

#include <algorithm>
#include <cstdint>

#include "orvik/platform/media/filters/byte_source.h"
#include "orvik/platform/win32/types.h"

namespace orvik::media::filters {

// The file ends before the length it declares (cut short, or shrunk while it was read).
inline constexpr HRESULT kStreamCutShort = HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
// The file could not be read.
inline constexpr HRESULT kStreamReadFault = HRESULT_FROM_WIN32(ERROR_READ_FAULT);

// How far one stream's packets reached, against the length its container declares. The
// tolerance, the larger of 250 ms and two packets, keeps container rounding, encoder priming and
// padding from ever flagging a whole file. Plain data; one thread at a time.
class StreamEnd {
 public:
  static constexpr int64_t kMinTolerance100ns = 2500000;

  // `declared_100ns` < 0: the container declares no length, and no end is short.
  explicit StreamEnd(int64_t declared_100ns = -1) : declared_(declared_100ns) {}

  // A packet of the stream was read (times in 100-ns units; a start < 0 is unknown).
  void Saw(int64_t start_100ns, int64_t duration_100ns) {
    if (start_100ns < 0) return;
    const int64_t length = duration_100ns > 0                                ? duration_100ns
                           : (last_start_ >= 0 && start_100ns > last_start_) ? start_100ns - last_start_
                                                                             : 0;
    longest_ = std::max(longest_, length);
    reached_ = std::max(reached_, start_100ns + std::max<int64_t>(duration_100ns, 0));
    last_start_ = start_100ns;
  }
  // At the end of the packets: whether they stopped short of the declared length.
  bool FellShort() const {
    if (declared_ < 0) return false;
    const int64_t tolerance = std::max(kMinTolerance100ns, 2 * longest_);
    return reached_ < declared_ - tolerance;
  }
  int64_t declared() const { return declared_; }

 private:
  int64_t declared_;
  int64_t reached_ = -1;
  int64_t longest_ = 0;
  int64_t last_start_ = -1;
};

// The play duration an ASF file's File Properties object declares, less its preroll, in 100-ns
// units; -1 when the header holds none (or the file is a broadcast, whose durations mean
// nothing). Reads only within the header object and the file.
int64_t AsfDeclaredDuration100ns(ByteSource& source);

// Whether an Ogg file ends with a whole page (its checksum right) that closes its logical stream.
// False for a file whose last page is cut off, or whose last whole page does not carry the
// end-of-stream flag. Reads at most the last page's largest size from the end.
bool OggEndsWithEndOfStream(ByteSource& source);

// Whether the Ogg page on which a logical stream's first packet after its `header_packets`
// headers ends also closes that stream: the whole stream's audio sits on one page. The stream is
// the `stream_order`-th (from 0) to begin at the file's start, which is how libavformat numbers
// them. False when the pages cannot be walked that far. Reads the pages' headers from the file's
// start, and at most a bounded distance into the file.
bool OggAudioOnOnePage(ByteSource& source, int stream_order, int header_packets);

}  // namespace orvik::media::filters
