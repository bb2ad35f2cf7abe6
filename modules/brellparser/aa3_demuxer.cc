#include "aa3_demuxer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "orvik/platform/media/formats/declared_length.h"
#include "orvik/platform/media/status.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

namespace orvik::modules {
namespace {

constexpr int kIoBufferSize = 32 * 1024;
// Packets beyond this are a broken stream, not audio.
constexpr int kMaxPacket = 1 << 20;
constexpr AVRational kUnits = {1, 10000000};
// A declared length beyond this (in milliseconds, about 31 years) is not a length.
constexpr int64_t kMaxDeclaredMs = int64_t{1} << 40;

// The track's length the leading tag declares in its "TLEN" text frame (milliseconds, as the
// format's own tools write it), in 100-ns units; -1 when there is none or it is not a number.
int64_t DeclaredLength(const AVFormatContext* ctx) {
  const AVDictionaryEntry* e = av_dict_get(ctx->metadata, "TLEN", nullptr, 0);
  if (!e || !e->value || e->value[0] < '0' || e->value[0] > '9') return -1;
  char* end = nullptr;
  const long long ms = std::strtoll(e->value, &end, 10);  // NOLINT(runtime/int): the library's type
  if (*end != '\0' || ms <= 0 || ms > kMaxDeclaredMs) return -1;
  return static_cast<int64_t>(ms) * 10000;
}

}  // namespace

Aa3Demuxer::~Aa3Demuxer() {
  Close();
}

void Aa3Demuxer::Close() {
  av_packet_free(&packet_);
  if (ctx_) avformat_close_input(&ctx_);
  if (io_) {
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
  stream_ = -1;
  read_failed_ = false;
  shrank_ = false;
  end_ = media::formats::StreamEnd();
}

int Aa3Demuxer::ReadCallback(void* opaque, uint8_t* buf, int size) {
  auto* self = static_cast<Aa3Demuxer*>(opaque);
  if (self->pos_ >= self->size_) return AVERROR_EOF;
  int32_t n = static_cast<int32_t>(std::min<int64_t>(size, self->size_ - self->pos_));
  HRESULT hr = self->read_(self->pos_, n, buf);
  if (FAILED(hr)) {
    self->read_failed_ = true;
    return AVERROR(EIO);
  }
  if (hr != S_OK) {
    // The file ended before the length it had at the open: it shrank while being read.
    self->shrank_ = true;
    return AVERROR_EOF;
  }
  self->pos_ += n;
  return n;
}

int64_t Aa3Demuxer::SeekCallback(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<Aa3Demuxer*>(opaque);
  int64_t target;
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
      return self->size_;
    case SEEK_SET:
      target = offset;
      break;
    case SEEK_CUR:
      target = self->pos_ + offset;
      break;
    case SEEK_END:
      target = self->size_ + offset;
      break;
    default:
      return AVERROR(EINVAL);
  }
  if (target < 0) return AVERROR(EINVAL);
  self->pos_ = target;
  return target;
}

HRESULT Aa3Demuxer::Open(ReadFn read, int64_t file_size) {
  Close();
  if (!read || file_size <= 0) return E_INVALIDARG;
  read_ = std::move(read);
  size_ = file_size;
  pos_ = 0;

  // Our own check of the fixed header first: clear errors for what is not an .aa3 file, and no
  // trust in libavformat's leniency.
  uint8_t tag[kAa3TagHeaderSize];
  if (file_size < static_cast<int64_t>(kAa3TagHeaderSize)) return VFW_E_FILE_TOO_SHORT;
  HRESULT hr = read_(0, kAa3TagHeaderSize, tag);
  if (hr != S_OK) return FAILED(hr) ? hr : VFW_E_FILE_TOO_SHORT;
  uint32_t tag_size = 0;
  hr = ParseAa3TagSize(tag, &tag_size);
  if (FAILED(hr)) return hr;
  if (static_cast<int64_t>(tag_size) + static_cast<int64_t>(kEa3HeaderSize) > file_size) return VFW_E_FILE_TOO_SHORT;
  uint8_t ea3[kEa3HeaderSize];
  hr = read_(tag_size, kEa3HeaderSize, ea3);
  if (hr != S_OK) return FAILED(hr) ? hr : VFW_E_FILE_TOO_SHORT;
  hr = ParseEa3Header(ea3, tag_size, static_cast<uint64_t>(file_size), &header_);
  if (FAILED(hr)) return hr;

  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
  if (!buffer) return E_OUTOFMEMORY;
  io_ = avio_alloc_context(buffer, kIoBufferSize, 0, this, &ReadCallback, nullptr, &SeekCallback);
  if (!io_) {
    av_free(buffer);
    return E_OUTOFMEMORY;
  }
  ctx_ = avformat_alloc_context();
  if (!ctx_) return E_OUTOFMEMORY;
  ctx_->pb = io_;
  ctx_->flags |= AVFMT_FLAG_CUSTOM_IO;
  const AVInputFormat* oma = av_find_input_format("oma");
  if (!oma) return VFW_E_UNSUPPORTED_STREAM;
  // A read that fails while libavformat reads the headers is the file's fault, not its format's.
  if (avformat_open_input(&ctx_, nullptr, oma, nullptr) < 0) {
    // avformat_open_input frees the context on failure.
    ctx_ = nullptr;
    return read_failed_ ? media::formats::kStreamReadFault : VFW_E_INVALID_FILE_FORMAT;
  }
  if (avformat_find_stream_info(ctx_, nullptr) < 0) {
    return read_failed_ ? media::formats::kStreamReadFault : VFW_E_INVALID_FILE_FORMAT;
  }
  stream_ = av_find_best_stream(ctx_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (stream_ < 0) return VFW_E_INVALID_FILE_FORMAT;
  const AVStream* st = ctx_->streams[stream_];
  const AVCodecParameters* par = st->codecpar;
  if (par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0) return VFW_E_INVALID_FILE_FORMAT;
  if (static_cast<uint32_t>(std::max(par->extradata_size, 0)) > kMaxBrellExtradata) return VFW_E_INVALID_FILE_FORMAT;

  format_ = BrellCodecFormat{};
  format_.size = sizeof(BrellCodecFormat);
  std::strncpy(format_.codec_name, avcodec_get_name(par->codec_id), sizeof(format_.codec_name) - 1);
  format_.sample_rate = par->sample_rate;
  format_.channels = par->ch_layout.nb_channels;
  format_.block_align = par->block_align;
  format_.bits_per_coded_sample = par->bits_per_coded_sample;
  format_.bit_rate = par->bit_rate;
  extradata_.assign(par->extradata, par->extradata + std::max(par->extradata_size, 0));
  format_.extradata_size = static_cast<uint32_t>(extradata_.size());

  if (st->duration > 0) {
    duration_ = av_rescale_q(st->duration, st->time_base, kUnits);
  } else if (ctx_->duration > 0) {
    duration_ = av_rescale_q(ctx_->duration, AV_TIME_BASE_Q, kUnits);
  }
  format_.duration = duration_;
  max_packet_ = std::max<int32_t>(64 * 1024, par->block_align * 4);
  packet_ = av_packet_alloc();
  if (!packet_) return E_OUTOFMEMORY;
  // A file whose frames are all cut away has nothing to play: refused here, not at the first read.
  const int64_t declared = DeclaredLength(ctx_);
  std::vector<uint8_t> first;
  REFERENCE_TIME start = 0, stop = 0;
  hr = ReadPacket(&first, &start, &stop);
  if (hr != S_OK) return hr == S_FALSE || hr == media::formats::kStreamCutShort ? VFW_E_FILE_TOO_SHORT : hr;
  end_ = media::formats::StreamEnd(declared);
  return Seek(0);
}

HRESULT Aa3Demuxer::Seek(REFERENCE_TIME position) {
  if (!ctx_) return E_UNEXPECTED;
  const AVStream* st = ctx_->streams[stream_];
  int64_t ts = av_rescale_q(std::max<REFERENCE_TIME>(position, 0), kUnits, st->time_base);
  if (av_seek_frame(ctx_, stream_, ts, AVSEEK_FLAG_BACKWARD) < 0) {
    // Back to the first frame at least, which every stream allows.
    if (position > 0 || avio_seek(ctx_->pb, static_cast<int64_t>(header_.data_offset), SEEK_SET) < 0) {
      return E_FAIL;
    }
    avformat_flush(ctx_);
  }
  return S_OK;
}

HRESULT Aa3Demuxer::ReadPacket(std::vector<uint8_t>* data, REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  if (!ctx_) return E_UNEXPECTED;
  for (;;) {
    int err = av_read_frame(ctx_, packet_);
    if (err < 0) {
      // libavformat reads a failed read as the end of the file: what the reads met tells them
      // apart. A tail that stops short of the length the tag declares was cut off.
      if (read_failed_) return media::formats::kStreamReadFault;
      if (shrank_ || end_.FellShort()) return media::formats::kStreamCutShort;
      return S_FALSE;
    }
    if (packet_->stream_index != stream_ || packet_->size <= 0) {
      av_packet_unref(packet_);
      continue;
    }
    if (packet_->size > kMaxPacket) {
      av_packet_unref(packet_);
      return VFW_E_INVALID_FILE_FORMAT;
    }
    const AVStream* st = ctx_->streams[stream_];
    int64_t pts = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
    *start = pts != AV_NOPTS_VALUE ? av_rescale_q(pts, st->time_base, kUnits) : -1;
    *stop = (*start >= 0 && packet_->duration > 0) ? *start + av_rescale_q(packet_->duration, st->time_base, kUnits)
                                                   : *start;
    end_.Saw(*start, *stop > *start ? *stop - *start : 0);
    data->assign(packet_->data, packet_->data + packet_->size);
    max_packet_ = std::max(max_packet_, packet_->size);
    av_packet_unref(packet_);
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
