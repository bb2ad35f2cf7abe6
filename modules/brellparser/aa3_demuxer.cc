#include "aa3_demuxer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "orvik/platform/media/filters/declared_length.h"
#include "orvik/platform/media/status.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace orvik::modules {
namespace {

// Packets beyond this are a broken stream, not audio.
constexpr int kMaxPacket = 1 << 20;
// A declared length beyond this (in milliseconds, about 31 years) is not a length.
constexpr int64_t kMaxDeclaredMs = int64_t{1} << 40;

// The track's length the leading tag declares in its "TLEN" text frame (milliseconds, as the
// format's own tools write it), in 100-ns units; -1 when there is none or it is not a number.
int64_t DeclaredLength(const std::string& tlen) {
  if (tlen.empty() || tlen[0] < '0' || tlen[0] > '9') return -1;
  char* end = nullptr;
  const long long ms = std::strtoll(tlen.c_str(), &end, 10);  // NOLINT(runtime/int): the library's type
  if (*end != '\0' || ms <= 0 || ms > kMaxDeclaredMs) return -1;
  return static_cast<int64_t>(ms) * 10000;
}

}  // namespace

int64_t Aa3Demuxer::Reads::ReadAt(int64_t offset, std::span<uint8_t> out) {
  if (offset < 0) return -1;
  if (offset >= size_) return 0;
  const auto n = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(out.size()), size_ - offset));
  const HRESULT hr = read_(offset, n, out.data());
  if (FAILED(hr)) return -1;
  // The file ended before the length it had at the open: it shrank while being read.
  if (hr != S_OK) return 0;
  return n;
}

Aa3Demuxer::~Aa3Demuxer() {
  Close();
}

void Aa3Demuxer::Close() {
  demuxer_.reset();
  reads_.reset();
  stream_ = -1;
  end_ = media::filters::StreamEnd();
}

HRESULT Aa3Demuxer::Open(ReadFn read, int64_t file_size) {
  Close();
  if (!read || file_size <= 0) return E_INVALIDARG;
  reads_ = std::make_unique<Reads>(std::move(read), file_size);

  // Our own check of the fixed header first: clear errors for what is not an .aa3 file, and no
  // trust in libavformat's leniency.
  uint8_t tag[kAa3TagHeaderSize];
  if (file_size < static_cast<int64_t>(kAa3TagHeaderSize)) return VFW_E_FILE_TOO_SHORT;
  HRESULT hr = reads_->Read(0, kAa3TagHeaderSize, tag);
  if (hr != S_OK) return FAILED(hr) ? hr : VFW_E_FILE_TOO_SHORT;
  uint32_t tag_size = 0;
  hr = ParseAa3TagSize(tag, &tag_size);
  if (FAILED(hr)) return hr;
  if (static_cast<int64_t>(tag_size) + static_cast<int64_t>(kEa3HeaderSize) > file_size) return VFW_E_FILE_TOO_SHORT;
  uint8_t ea3[kEa3HeaderSize];
  hr = reads_->Read(tag_size, kEa3HeaderSize, ea3);
  if (hr != S_OK) return FAILED(hr) ? hr : VFW_E_FILE_TOO_SHORT;
  hr = ParseEa3Header(ea3, tag_size, static_cast<uint64_t>(file_size), &header_);
  if (FAILED(hr)) return hr;

  // A read that fails while libavformat reads the headers is the file's fault, not its format's.
  std::string error;
  HRESULT failure = S_OK;
  demuxer_ = media::filters::AvDemuxer::OpenSource(reads_.get(), "oma", &error, false, &failure);
  if (!demuxer_) {
    return failure == media::filters::kStreamReadFault ? media::filters::kStreamReadFault : VFW_E_INVALID_FILE_FORMAT;
  }
  // The file's one audio stream (the demuxer lists only streams with a rate and channels).
  const media::filters::AudioStreamInfo& info = demuxer_->AudioStreams().front();
  stream_ = info.index;
  if (info.extradata.size() > kMaxBrellExtradata) return VFW_E_INVALID_FILE_FORMAT;

  format_ = BrellCodecFormat{};
  format_.size = sizeof(BrellCodecFormat);
  std::strncpy(format_.codec_name, avcodec_get_name(static_cast<AVCodecID>(info.codec_id)),
               sizeof(format_.codec_name) - 1);
  format_.sample_rate = info.sample_rate;
  format_.channels = info.channels;
  format_.block_align = info.block_align;
  format_.bits_per_coded_sample = info.bits_per_coded_sample;
  format_.bit_rate = info.bit_rate;
  extradata_ = info.extradata;
  format_.extradata_size = static_cast<uint32_t>(extradata_.size());
  duration_ = info.duration_100ns > 0 ? info.duration_100ns : 0;
  format_.duration = duration_;
  max_packet_ = std::max<int32_t>(64 * 1024, info.block_align * 4);

  // A file whose frames are all cut away has nothing to play: refused here, not at the first read.
  const int64_t declared = DeclaredLength(demuxer_->Metadata("TLEN"));
  std::vector<uint8_t> first;
  REFERENCE_TIME start = 0, stop = 0;
  hr = ReadPacket(&first, &start, &stop);
  if (hr != S_OK) return hr == S_FALSE || hr == media::filters::kStreamCutShort ? VFW_E_FILE_TOO_SHORT : hr;
  end_ = media::filters::StreamEnd(declared);
  return Seek(0);
}

HRESULT Aa3Demuxer::Seek(REFERENCE_TIME position) {
  if (!demuxer_) return E_UNEXPECTED;
  if (!demuxer_->SeekStream(stream_, std::max<REFERENCE_TIME>(position, 0))) {
    // Back to the first frame at least, which every stream allows.
    if (position > 0 || !demuxer_->SeekToByte(static_cast<int64_t>(header_.data_offset))) return E_FAIL;
  }
  return S_OK;
}

HRESULT Aa3Demuxer::ReadPacket(std::vector<uint8_t>* data, REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  if (!demuxer_) return E_UNEXPECTED;
  using Result = media::filters::AvDemuxer::Result;
  for (;;) {
    const Result r = demuxer_->ReadPacket(&packet_);
    if (r != Result::kOk) {
      // A failed read and a file that shrank are told apart by the demuxer; a tail that stops
      // short of the length the tag declares was cut off.
      if (r == Result::kReadError) return media::filters::kStreamReadFault;
      if (r == Result::kCut || end_.FellShort()) return media::filters::kStreamCutShort;
      return S_FALSE;
    }
    if (packet_.stream_index != stream_ || packet_.data.empty()) continue;
    if (packet_.data.size() > static_cast<size_t>(kMaxPacket)) return VFW_E_INVALID_FILE_FORMAT;
    *start = packet_.start_100ns;
    *stop = (*start >= 0 && packet_.duration_100ns > 0) ? *start + packet_.duration_100ns : *start;
    end_.Saw(*start, *stop > *start ? *stop - *start : 0);
    data->swap(packet_.data);
    max_packet_ = std::max(max_packet_, static_cast<int32_t>(data->size()));
    return S_OK;
  }
}

media::MediaType BrellFramesType(const BrellCodecFormat& format, const std::vector<uint8_t>& extradata) {
  media::MediaType mt;
  AM_MEDIA_TYPE* p = mt.ptr();
  p->majortype = MEDIATYPE_Audio;
  p->subtype = MEDIASUBTYPE_BrellFrames;
  p->formattype = FORMAT_BrellCodec;
  p->bFixedSizeSamples = FALSE;
  p->lSampleSize = 0;
  std::vector<uint8_t> block(sizeof(BrellCodecFormat) + extradata.size());
  std::memcpy(block.data(), &format, sizeof(format));
  if (!extradata.empty()) std::memcpy(block.data() + sizeof(format), extradata.data(), extradata.size());
  mt.SetFormat(block.data(), static_cast<ULONG>(block.size()));
  return mt;
}

}  // namespace orvik::modules
