// libavformat demuxing, either over a ByteSource through a custom I/O context (the generic parser
// behind a file source) or over a file path (the Windows Media and .m4a sources). Lists the audio
// streams, reads their compressed packets in file order, seeks by time. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orvik/platform/media/formats/byte_source.h"

struct AVFormatContext;
struct AVIOContext;
struct AVPacket;
struct AVCodecParameters;

namespace orvik::media::formats {

// What a decoder needs to know of a compressed audio stream, independent of libavformat.
struct AudioStreamInfo {
  int index = -1;    // the container's stream index
  int codec_id = 0;  // libavcodec's AVCodecID
  int sample_rate = 0;
  int channels = 0;
  int64_t bit_rate = 0;
  int block_align = 0;
  int bits_per_coded_sample = 0;
  int frame_size = 0;  // samples per packet when fixed, else 0
  int initial_padding = 0;
  std::vector<uint8_t> extradata;
  int64_t duration_100ns = -1;  // -1 unknown
};

struct DemuxedPacket {
  int stream_index = -1;
  std::vector<uint8_t> data;
  int64_t start_100ns = -1;  // -1 when the container gives no time
  int64_t duration_100ns = 0;
  // Samples the decoder should drop at the start and end of this packet's output (encoder
  // priming and padding, as the container records them).
  int skip_start = 0;
  int skip_end = 0;
};

class AvDemuxer {
 public:
  enum class Result { kOk, kEnd, kError };

  // Opens over `source` (kept alive by the caller, read on the demuxing thread). `format_hint` is
  // a libavformat short name or empty to probe. Null with `*error` set when nothing is read.
  static std::unique_ptr<AvDemuxer> OpenSource(ByteSource* source, const std::string& format_hint, std::string* error);
  // `allow_no_audio`: a container without a decodable audio stream still opens (its other streams
  // are not read).
  static std::unique_ptr<AvDemuxer> OpenPath(const std::string& utf8_path, std::string* error,
                                             bool allow_no_audio = false);
  ~AvDemuxer();
  AvDemuxer(const AvDemuxer&) = delete;
  AvDemuxer& operator=(const AvDemuxer&) = delete;

  // The container's short name ("asf", "mov,mp4,m4a,3gp,3g2,mj2", "flac", …).
  std::string FormatName() const;
  // Audio streams whose codec libavcodec can decode, in the container's order.
  const std::vector<AudioStreamInfo>& AudioStreams() const { return audio_; }
  // Number of streams of any kind.
  int StreamCount() const;
  int64_t Duration100ns() const;

  // The next packet of any of the audio streams.
  Result ReadPacket(DemuxedPacket* out);
  // Seeks so that the next packets start at or before `time` (in 100-ns units).
  bool Seek(int64_t time_100ns);

 private:
  AvDemuxer() = default;
  bool Finish(std::string* error, bool allow_no_audio);

  AVFormatContext* ctx_ = nullptr;
  AVIOContext* io_ = nullptr;  // ours when opened over a ByteSource
  ByteSource* source_ = nullptr;
  int64_t io_pos_ = 0;
  AVPacket* packet_ = nullptr;
  std::vector<AudioStreamInfo> audio_;
  std::vector<int> wanted_;  // stream index -> 1 when it is one of audio_
  friend struct AvDemuxerIo;
};

}  // namespace orvik::media::formats
