// libavformat over a ByteSource.
#include "orvik/platform/media/filters/av_demuxer.h"

#include <algorithm>
#include <cstring>

#include "orvik/platform/media/filters/declared_length.h"
#include "orvik/platform/media/status.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/intreadwrite.h>
}

namespace orvik::media::filters {
namespace {

constexpr int kIoBufferBytes = 64 * 1024;
constexpr AVRational k100ns = {1, 10000000};
// A Vorbis stream opens with three header packets (identification, comment, setup).
constexpr int kVorbisHeaderPackets = 3;

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof(text));
  return text;
}

}  // namespace

struct AvDemuxerIo {
  static int Read(void* opaque, uint8_t* buf, int size) {
    auto* d = static_cast<AvDemuxer*>(opaque);
    const int64_t got = d->source_->ReadAt(d->io_pos_, std::span<uint8_t>(buf, static_cast<size_t>(size)));
    if (got < 0) {
      d->read_failed_ = true;
      return AVERROR(EIO);
    }
    if (got == 0) {
      const int64_t length = d->source_->Size();
      if (length >= 0 && d->io_pos_ < length) d->source_shrank_ = true;
      return AVERROR_EOF;
    }
    d->io_pos_ += got;
    return static_cast<int>(got);
  }
  static int64_t Seek(void* opaque, int64_t offset, int whence) {
    auto* d = static_cast<AvDemuxer*>(opaque);
    const int64_t size = d->source_->Size();
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE:
        return size >= 0 ? size : AVERROR(ENOSYS);
      case SEEK_SET:
        break;
      case SEEK_CUR:
        offset += d->io_pos_;
        break;
      case SEEK_END:
        if (size < 0) return AVERROR(ENOSYS);
        offset += size;
        break;
      default:
        return AVERROR(EINVAL);
    }
    if (offset < 0) return AVERROR(EINVAL);
    d->io_pos_ = offset;
    return offset;
  }
};

std::unique_ptr<AvDemuxer> AvDemuxer::OpenSource(ByteSource* source, const std::string& hint, std::string* error,
                                                 bool allow_no_audio, HRESULT* failure) {
  if (failure) *failure = VFW_E_UNSUPPORTED_STREAM;
  std::unique_ptr<AvDemuxer> d(new AvDemuxer());
  d->source_ = source;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
  d->io_ = avio_alloc_context(buffer, kIoBufferBytes, 0, d.get(), &AvDemuxerIo::Read, nullptr, &AvDemuxerIo::Seek);
  if (!d->io_) {
    av_free(buffer);
    *error = "out of memory";
    return nullptr;
  }
  d->ctx_ = avformat_alloc_context();
  d->ctx_->pb = d->io_;
  d->ctx_->flags |= AVFMT_FLAG_CUSTOM_IO;
  const AVInputFormat* fmt = hint.empty() ? nullptr : av_find_input_format(hint.c_str());
  int r = avformat_open_input(&d->ctx_, nullptr, fmt, nullptr);
  if (r < 0) d->ctx_ = nullptr;  // avformat_open_input freed the context
  if (r < 0 || !d->Finish(error, allow_no_audio)) {
    if (r < 0) *error = "not a stream libavformat reads: " + AvError(r);
    if (failure && d->read_failed_) *failure = kStreamReadFault;
    return nullptr;
  }
  return d;
}

bool AvDemuxer::Finish(std::string* error, bool allow_no_audio) {
  int r = avformat_find_stream_info(ctx_, nullptr);
  if (r < 0) {
    *error = "cannot read the stream headers: " + AvError(r);
    return false;
  }
  packet_ = av_packet_alloc();
  wanted_.assign(ctx_->nb_streams, 0);
  for (unsigned i = 0; i < ctx_->nb_streams; ++i) {
    AVStream* st = ctx_->streams[i];
    const AVCodecParameters* p = st->codecpar;
    if (p->codec_type != AVMEDIA_TYPE_AUDIO || !avcodec_find_decoder(p->codec_id)) continue;
    if (p->sample_rate <= 0 || p->ch_layout.nb_channels <= 0) continue;
    AudioStreamInfo info;
    info.index = static_cast<int>(i);
    info.codec_id = p->codec_id;
    info.sample_rate = p->sample_rate;
    info.channels = p->ch_layout.nb_channels;
    info.bit_rate = p->bit_rate;
    info.block_align = p->block_align;
    info.bits_per_coded_sample = p->bits_per_coded_sample;
    info.frame_size = p->frame_size;
    info.initial_padding = p->initial_padding;
    if (p->extradata && p->extradata_size > 0) info.extradata.assign(p->extradata, p->extradata + p->extradata_size);
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
      info.duration_100ns = av_rescale_q(st->duration, st->time_base, k100ns);
    } else if (ctx_->duration != AV_NOPTS_VALUE && ctx_->duration > 0) {
      info.duration_100ns = ctx_->duration * 10;
    }
    audio_.push_back(std::move(info));
    wanted_[i] = 1;
  }
  for (unsigned i = 0; i < ctx_->nb_streams; ++i) {
    if (!wanted_[i]) ctx_->streams[i]->discard = AVDISCARD_ALL;
  }
  // The length each stream should reach. libavformat keeps what the header declares (an MP4's
  // durations, a FLAC file's sample count) as the streams' own durations, but not an ASF file's
  // when the file's size disagrees with its header, as a cut file's does; and an Ogg file
  // declares no length at all, only where its last page closes the stream.
  const std::string name = FormatName();
  int64_t declared = -1;
  if (name == "asf") {
    declared = AsfDeclaredDuration100ns(*source_);
  } else if (name == "ogg") {
    unfinished_ = !OggEndsWithEndOfStream(*source_);
    for (const AudioStreamInfo& info : audio_) {
      if (info.codec_id != AV_CODEC_ID_VORBIS || !OggAudioOnOnePage(*source_, info.index, kVorbisHeaderPackets)) {
        continue;
      }
      if (one_page_vorbis_.empty()) one_page_vorbis_.assign(ctx_->nb_streams, OnePageVorbis{});
      one_page_vorbis_[static_cast<size_t>(info.index)].active = true;
    }
  }
  for (AudioStreamInfo& info : audio_) {
    if (name == "asf") {
      info.declared_100ns = declared;
      if (info.duration_100ns < 0) info.duration_100ns = declared;
    } else if (name != "ogg" && ctx_->duration_estimation_method == AVFMT_DURATION_FROM_STREAM) {
      info.declared_100ns = info.duration_100ns;
    }
  }
  if (audio_.empty() && !allow_no_audio) {
    *error = "no audio stream that can be decoded";
    return false;
  }
  return true;
}

AvDemuxer::~AvDemuxer() {
  av_packet_free(&packet_);
  if (ctx_) avformat_close_input(&ctx_);
  if (io_) {
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
}

std::string AvDemuxer::FormatName() const {
  return ctx_ && ctx_->iformat ? ctx_->iformat->name : "";
}
int AvDemuxer::StreamCount() const {
  return ctx_ ? static_cast<int>(ctx_->nb_streams) : 0;
}
int64_t AvDemuxer::Duration100ns() const {
  if (!ctx_ || ctx_->duration == AV_NOPTS_VALUE || ctx_->duration <= 0) return -1;
  return ctx_->duration * 10;
}

AvDemuxer::Result AvDemuxer::Prime(int stream_index) {
  have_pending_ = false;
  for (;;) {
    const Result r = ReadNext(&pending_);
    if (r != Result::kOk) return r;
    if (pending_.stream_index == stream_index && !pending_.data.empty()) {
      have_pending_ = true;
      return Result::kOk;
    }
  }
}

AvDemuxer::Result AvDemuxer::ReadPacket(DemuxedPacket* out) {
  if (have_pending_) {
    have_pending_ = false;
    *out = std::move(pending_);
    return Result::kOk;
  }
  return ReadNext(out);
}

AvDemuxer::Result AvDemuxer::ReadNext(DemuxedPacket* out) {
  for (;;) {
    int r = av_read_frame(ctx_, packet_);
    if (r < 0) {
      // libavformat reads a failed read as the end of the file, and a damaged tail as an error:
      // what the I/O context met tells them apart.
      if (read_failed_) return Result::kReadError;
      if (source_shrank_) return Result::kCut;
      if (r == AVERROR_EOF || avio_feof(ctx_->pb)) return unfinished_ ? Result::kCut : Result::kEnd;
      return Result::kError;
    }
    const int si = packet_->stream_index;
    if (si < 0 || si >= static_cast<int>(wanted_.size()) || !wanted_[si]) {
      av_packet_unref(packet_);
      continue;
    }
    AVStream* st = ctx_->streams[si];
    out->stream_index = si;
    out->data.assign(packet_->data, packet_->data + packet_->size);
    const int64_t ts = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
    out->timed = ts != AV_NOPTS_VALUE;
    out->start_100ns = out->timed ? av_rescale_q(ts, st->time_base, k100ns) : -1;
    out->duration_100ns = packet_->duration > 0 ? av_rescale_q(packet_->duration, st->time_base, k100ns) : 0;
    out->skip_start = 0;
    out->skip_end = 0;
    size_t side_size = 0;
    if (const uint8_t* side = av_packet_get_side_data(packet_, AV_PKT_DATA_SKIP_SAMPLES, &side_size);
        side && side_size >= 8) {
      out->skip_start = static_cast<int>(AV_RL32(side));
      out->skip_end = static_cast<int>(AV_RL32(side + 4));
    }
    if (!one_page_vorbis_.empty() && one_page_vorbis_[static_cast<size_t>(si)].active) {
      CorrectOnePageVorbis(&one_page_vorbis_[static_cast<size_t>(si)], st, ts, out);
    }
    av_packet_unref(packet_);
    return Result::kOk;
  }
}

// libavformat times a Vorbis stream's packets from the granule position of the page each ends
// on, counting back over the packets of the page. For the first audio page it counts the first
// packet too, which the decoder turns into no samples (it only primes the overlap), so that
// packet starts before zero and the next one at zero. It skips that step on a page that also
// ends the stream: its times then start at zero with the first packet, every later packet starts
// the first packet's duration late, and the end trim of the last packet, reckoned from those
// times against the final granule position, cuts that many samples too many. Moving every time
// back by the first packet's duration, and the end trim with them, gives what the granule
// positions say. The first packet is the one Prime reads at the open, before any seek; the
// times after a seek follow the same scheme.
void AvDemuxer::CorrectOnePageVorbis(OnePageVorbis* fix, AVStream* st, int64_t ts, DemuxedPacket* out) {
  if (!fix->known) {
    fix->shift = packet_->duration > 0 ? packet_->duration : 0;
    fix->known = true;
  }
  if (ts == AV_NOPTS_VALUE) return;
  const int64_t start = ts - fix->shift;
  out->start_100ns = av_rescale_q(start, st->time_base, k100ns);
  if (out->skip_end <= 0) return;
  // The last packet. The shift is in the stream's time base, which for Vorbis in Ogg counts
  // samples; what the packet keeps runs to the final granule position, where the stream's
  // duration ends (libavformat's own duration for this packet is reckoned from the late times).
  out->skip_end = static_cast<int>(std::max<int64_t>(0, out->skip_end - fix->shift));
  if (st->duration != AV_NOPTS_VALUE) {
    const int64_t end = st->duration + (st->start_time != AV_NOPTS_VALUE ? st->start_time : 0);
    out->duration_100ns = av_rescale_q(std::max<int64_t>(0, end - start), st->time_base, k100ns);
  }
}

bool AvDemuxer::Seek(int64_t time_100ns) {
  have_pending_ = false;
  const int64_t ts = time_100ns / 10;  // AV_TIME_BASE is microseconds
  return av_seek_frame(ctx_, -1, ts, AVSEEK_FLAG_BACKWARD) >= 0 ||
         avformat_seek_file(ctx_, -1, INT64_MIN, ts, ts, 0) >= 0;
}

bool AvDemuxer::SeekStream(int stream_index, int64_t time_100ns) {
  have_pending_ = false;
  if (stream_index < 0 || stream_index >= StreamCount()) return false;
  const int64_t ts = av_rescale_q(time_100ns, k100ns, ctx_->streams[stream_index]->time_base);
  return av_seek_frame(ctx_, stream_index, ts, AVSEEK_FLAG_BACKWARD) >= 0;
}

bool AvDemuxer::SeekToByte(int64_t offset) {
  have_pending_ = false;
  if (avio_seek(ctx_->pb, offset, SEEK_SET) < 0) return false;
  avformat_flush(ctx_);
  return true;
}

std::string AvDemuxer::Metadata(const char* key) const {
  const AVDictionaryEntry* e = ctx_ ? av_dict_get(ctx_->metadata, key, nullptr, 0) : nullptr;
  return e && e->value ? e->value : "";
}

}  // namespace orvik::media::filters
