// The .aa3 demuxer: checks the file's fixed header itself (aa3_header.h), then reads it with the
// media engine's libavformat demuxer (av_demuxer.h) over a byte source whose reads go to a
// caller-supplied function (the parser passes IAsyncReader::SyncRead). Hands out the audio
// stream's packets with their times. Used on one thread at a time: opened on the graph's thread,
// then read on the parser's streaming thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "aa3_header.h"
#include "orvik/modules/brell_media_type.h"
#include "orvik/platform/media/filters/av_demuxer.h"
#include "orvik/platform/media/filters/byte_source.h"
#include "orvik/platform/media/filters/declared_length.h"
#include "orvik/platform/media/media_types.h"

namespace orvik::modules {

class Aa3Demuxer {
 public:
  // Reads `length` bytes at `pos`: S_OK when all came, S_FALSE when the file ended first (the
  // demuxer then works out the count from the file's length), a failure for an I/O error.
  using ReadFn = std::function<HRESULT(int64_t pos, int32_t length, uint8_t* out)>;

  Aa3Demuxer() = default;
  ~Aa3Demuxer();
  Aa3Demuxer(const Aa3Demuxer&) = delete;
  Aa3Demuxer& operator=(const Aa3Demuxer&) = delete;

  // Reads the headers and the first frame: VFW_E_FILE_TOO_SHORT when the file holds none.
  HRESULT Open(ReadFn read, int64_t file_size);
  void Close();

  const Aa3Header& header() const { return header_; }
  // The codec parameters as the media type's format block carries them.
  const BrellCodecFormat& format() const { return format_; }
  const std::vector<uint8_t>& extradata() const { return extradata_; }
  REFERENCE_TIME duration() const { return duration_; }
  // The largest packet to expect (bounds the output buffers).
  int32_t max_packet_size() const { return max_packet_; }

  // Positions the next packet at or before `position` (100-ns units).
  HRESULT Seek(REFERENCE_TIME position);
  // Next packet of the audio stream: S_OK, S_FALSE at the end, a failure for a broken stream:
  // media::filters::kStreamCutShort when the frames end before the length the leading tag
  // declares (or the file shrank while read), kStreamReadFault when a read failed.
  HRESULT ReadPacket(std::vector<uint8_t>* data, REFERENCE_TIME* start, REFERENCE_TIME* stop);

 private:
  // The file as the engine's demuxer reads it: the caller's read function over the length the
  // file had at the open. A read that fails is a -1; one that finds the file shorter than that
  // length reads nothing, which the demuxer takes for a file that shrank.
  class Reads final : public media::filters::ByteSource {
   public:
    Reads(ReadFn read, int64_t size) : read_(std::move(read)), size_(size) {}
    int64_t Size() override { return size_; }
    int64_t ReadAt(int64_t offset, std::span<uint8_t> out) override;
    HRESULT Read(int64_t pos, int32_t length, uint8_t* out) { return read_(pos, length, out); }

   private:
    ReadFn read_;
    int64_t size_;
  };

  std::unique_ptr<Reads> reads_;
  std::unique_ptr<media::filters::AvDemuxer> demuxer_;  // reads reads_
  media::filters::DemuxedPacket packet_;                // reused for each read
  media::filters::StreamEnd end_;
  Aa3Header header_;
  BrellCodecFormat format_{};
  std::vector<uint8_t> extradata_;
  REFERENCE_TIME duration_ = 0;
  int32_t max_packet_ = 0;
  int stream_ = -1;
};

// Builds the media type for the parser's output from the demuxer's format.
media::MediaType BrellFramesType(const BrellCodecFormat& format, const std::vector<uint8_t>& extradata);

}  // namespace orvik::modules
