// libavformat demuxing over a ByteSource through a custom I/O context: the generic parser reads
// the file source's IAsyncReader, the Windows Media and .m4a sources a file opened through the
// platform's file API (libavformat is never given a path to open itself). Lists the audio
// streams, reads their compressed packets in file order, seeks by time, and tells a stream that
// ends where the file does from one cut short (declared_length.h). One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orvik/platform/media/filters/byte_source.h"
#include "orvik/platform/win32/types.h"

struct AVFormatContext;
struct AVIOContext;
struct AVPacket;
struct AVStream;
struct AVCodecParameters;

namespace orvik::media::filters {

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
  // The length the container itself declares (its header's duration or sample count), against
  // which an early end reads as a cut file; -1 when it declares none.
  int64_t declared_100ns = -1;
};

struct DemuxedPacket {
  int stream_index = -1;
  std::vector<uint8_t> data;
  // The container's time of the packet's first sample; it may lie before the stream's start
  // (encoder priming the container times as negative). `timed` is false when there is none.
  bool timed = false;
  int64_t start_100ns = -1;  // -1 when the container gives no time
  int64_t duration_100ns = 0;
  // Samples the decoder should drop at the start and end of this packet's output (encoder
  // priming and padding, as the container records them).
  int skip_start = 0;
  int skip_end = 0;
};

class AvDemuxer {
 public:
  // kEnd: the packets ended where the file does. kCut: the file ended before its structure does
  // (it shrank while being read, or its last Ogg page is cut off or does not close the stream).
  // kReadError: the source failed a read. kError: damaged data that libavformat gave up on.
  enum class Result { kOk, kEnd, kCut, kReadError, kError };

  // Opens over `source` (kept alive by the caller, read on the demuxing thread). `format_hint` is
  // a libavformat short name or empty to probe. Null with `*error` set when nothing is read, and
  // `*failure` (when given) kStreamReadFault when a read of the source failed, else
  // VFW_E_UNSUPPORTED_STREAM. `allow_no_audio`: a container without a decodable audio stream
  // still opens (its other streams are not read).
  static std::unique_ptr<AvDemuxer> OpenSource(ByteSource* source, const std::string& format_hint, std::string* error,
                                               bool allow_no_audio = false, HRESULT* failure = nullptr);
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

  // Reads up to the first packet of stream `stream_index` and keeps it for the next ReadPacket,
  // so that a stream with nothing to play is refused when the file is opened: kOk when there is
  // one, else why there is none.
  Result Prime(int stream_index);
  // The next packet of any of the audio streams.
  Result ReadPacket(DemuxedPacket* out);
  // Seeks so that the next packets start at or before `time` (in 100-ns units).
  bool Seek(int64_t time_100ns);
  // The same on the time stamps of stream `stream_index` itself (`time` rescaled to its time
  // base), for a demuxer that reads one stream.
  bool SeekStream(int stream_index, int64_t time_100ns);
  // Moves the reading to byte `offset` of the file and drops what libavformat had buffered (the
  // way back to a known frame when a container cannot seek by time).
  bool SeekToByte(int64_t offset);

  // The container's metadata entry `key` ("TLEN", "title", …), empty when there is none.
  std::string Metadata(const char* key) const;

 private:
  AvDemuxer() = default;
  bool Finish(std::string* error, bool allow_no_audio);
  Result ReadNext(DemuxedPacket* out);

  // A Vorbis stream in Ogg whose audio sits on one page: libavformat's times for it need moving
  // (see CorrectOnePageVorbis).
  struct OnePageVorbis {
    bool active = false;
    bool known = false;  // `shift` was read from the stream's first packet
    int64_t shift = 0;   // in the stream's time base
  };
  void CorrectOnePageVorbis(OnePageVorbis* fix, AVStream* st, int64_t ts, DemuxedPacket* out);

  AVFormatContext* ctx_ = nullptr;
  AVIOContext* io_ = nullptr;
  ByteSource* source_ = nullptr;
  int64_t io_pos_ = 0;
  // What the I/O context met: a failed read, and a read that found the end before the length the
  // source had at the open.
  bool read_failed_ = false;
  bool source_shrank_ = false;
  // The container's structure says the file was cut off before it was opened (Ogg).
  bool unfinished_ = false;
  AVPacket* packet_ = nullptr;
  bool have_pending_ = false;
  DemuxedPacket pending_;  // from Prime
  std::vector<AudioStreamInfo> audio_;
  std::vector<int> wanted_;                     // stream index -> 1 when it is one of audio_
  std::vector<OnePageVorbis> one_page_vorbis_;  // by stream index; empty when no stream needs it
  friend struct AvDemuxerIo;
};

}  // namespace orvik::media::filters
