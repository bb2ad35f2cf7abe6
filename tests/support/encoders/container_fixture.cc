// Fixtures in containers: libavcodec encodes the tone, libavformat writes the container.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "orvik/test/encoded_fixtures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace orvik::test {
namespace {

// Both names are looked up in FFmpeg at run time, so a build without one of them fails only when
// the fixture is made.
struct Choice {
  const char* encoder;
  const char* muxer;
};

Choice ChoiceFor(Container c) {
  switch (c) {
    case Container::kAsfWma2:
      return {"wmav2", "asf"};
    case Container::kAsfWma1:
      return {"wmav1", "asf"};
    case Container::kM4aAac:
      return {"aac", "ipod"};
    case Container::kFlac:
      return {"flac", "flac"};
    case Container::kOggVorbis:
      return {"libvorbis", "ogg"};
    case Container::kOggOpus:
      return {"libopus", "ogg"};
    case Container::kAiff:
      return {"pcm_s16be", "aiff"};
    case Container::kAdtsAac:
      return {"aac", "adts"};
  }
  return {"", ""};
}

// Returns false so that a caller can report and return in one statement. Inside the do block of
// WriteEncoded only the message counts, since ok is still false there.
bool Fail(const char* what, const std::string& path) {
  std::fprintf(stderr, "fixture %s: %s\n", path.c_str(), what);
  return false;
}

// Takes the encoder's first listed format that FillFrame can write. The list ends with
// AV_SAMPLE_FMT_NONE, and an encoder without a list gets S16. A result of AV_SAMPLE_FMT_NONE makes
// WriteEncoded give up before opening the encoder.
AVSampleFormat PickFormat(const AVCodec* codec) {
  if (!codec->sample_fmts) return AV_SAMPLE_FMT_S16;
  for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f) {
    switch (*f) {
      case AV_SAMPLE_FMT_S16:
      case AV_SAMPLE_FMT_S16P:
      case AV_SAMPLE_FMT_FLT:
      case AV_SAMPLE_FMT_FLTP:
      case AV_SAMPLE_FMT_S32:
        return *f;
      default:
        break;
    }
  }
  return AV_SAMPLE_FMT_NONE;
}

// `first` is the position in the whole tone of this frame's first sample. The phase is computed
// from first + i, so the sine runs on across frame borders without a jump.
void FillFrame(AVFrame* frame, const ToneRecipe& t, int64_t first) {
  const int ch = t.channels;
  const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame->format));
  for (int i = 0; i < frame->nb_samples; ++i) {
    double v = t.level * std::sin(2.0 * M_PI * t.frequency * static_cast<double>(first + i) / t.sample_rate);
    for (int c = 0; c < ch; ++c) {
      int plane = planar ? c : 0;
      // Planar frames have one buffer per channel; packed ones interleave all channels in data[0].
      // Sample 3 of channel 1 in packed stereo is at index 3 * 2 + 1 = 7.
      int index = planar ? i : i * ch + c;
      switch (frame->format) {
        case AV_SAMPLE_FMT_S16:
        case AV_SAMPLE_FMT_S16P:
          reinterpret_cast<int16_t*>(frame->data[plane])[index] = static_cast<int16_t>(std::lround(v * 32767.0));
          break;
        case AV_SAMPLE_FMT_S32:
          reinterpret_cast<int32_t*>(frame->data[plane])[index] = static_cast<int32_t>(std::lround(v * 2147483647.0));
          break;
        default:
          reinterpret_cast<float*>(frame->data[plane])[index] = static_cast<float>(v);
          break;
      }
    }
  }
}

}  // namespace

// Checks the encoder alone; WriteEncoded can still fail later on the muxer or the output path.
bool HaveEncoderFor(Container c) {
  return avcodec_find_encoder_by_name(ChoiceFor(c).encoder) != nullptr;
}

bool WriteEncoded(const EncodedRecipe& recipe, const std::string& path) {
  av_log_set_level(AV_LOG_ERROR);  // encoders' statistics are noise in test output
  Choice choice = ChoiceFor(recipe.container);
  const AVCodec* codec = avcodec_find_encoder_by_name(choice.encoder);
  if (!codec) return Fail("encoder missing", path);
  AVFormatContext* oc = nullptr;
  if (avformat_alloc_output_context2(&oc, nullptr, choice.muxer, path.c_str()) < 0 || !oc) {
    return Fail("muxer missing", path);
  }
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->sample_rate = recipe.tone.sample_rate;
  av_channel_layout_default(&ctx->ch_layout, recipe.tone.channels);
  ctx->sample_fmt = PickFormat(codec);
  ctx->bit_rate = int64_t{recipe.bitrate_kbps} * 1000;
  ctx->time_base = AVRational{1, recipe.tone.sample_rate};
  // Containers with this flag keep the codec's setup data in the file header, not in the packets.
  // The encoder must know before avcodec_open2, which produces that data.
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  bool ok = false;
  AVFrame* frame = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  AVStream* st = nullptr;
  // Runs once; a break on failure leads to the shared cleanup below with ok still false.
  do {
    if (ctx->sample_fmt == AV_SAMPLE_FMT_NONE || avcodec_open2(ctx, codec, nullptr) < 0) {
      Fail("cannot open encoder", path);
      break;
    }
    // The stream is described after the encoder is open, because only then does ctx hold the final
    // parameters and setup data.
    st = avformat_new_stream(oc, nullptr);
    avcodec_parameters_from_context(st->codecpar, ctx);
    st->time_base = ctx->time_base;
    if (avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) {
      Fail("cannot create file", path);
      break;
    }
    if (avformat_write_header(oc, nullptr) < 0) {
      Fail("cannot write header", path);
      break;
    }
    auto drain = [&]() {
      // Stops when the encoder wants more input or, after the flush, has nothing left.
      while (avcodec_receive_packet(ctx, pkt) == 0) {
        // avformat_write_header may have replaced the stream's time base. With 1/1000 there, a
        // timestamp of 44100 samples at 44100 Hz becomes 1000.
        av_packet_rescale_ts(pkt, ctx->time_base, st->time_base);
        pkt->stream_index = st->index;
        // Takes over the packet's data and leaves pkt blank, so the loop needs no unref.
        av_interleaved_write_frame(oc, pkt);
      }
    };
    // A frame_size of 0 means the encoder takes any length, as PCM does; 1024 is then just a
    // convenient step.
    const int chunk = ctx->frame_size > 0 ? ctx->frame_size : 1024;
    for (int64_t pos = 0; pos < recipe.tone.frames; pos += chunk) {
      frame->nb_samples = static_cast<int>(std::min<int64_t>(chunk, recipe.tone.frames - pos));
      frame->format = ctx->sample_fmt;
      frame->sample_rate = ctx->sample_rate;
      av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
      // A tone of 44100 samples in chunks of 1024 leaves 68 for the last frame. An encoder that
      // cannot take a short one gets 1024, and the 956 extra samples are silenced below.
      if (frame->nb_samples < chunk && !(codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) &&
          ctx->frame_size > 0) {
        // Encoders with a fixed frame size take a short last frame only when they say so.
        if (!(codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)) frame->nb_samples = chunk;
      }
      // Allocation reads nb_samples, format and ch_layout. They are set again on each pass because
      // av_frame_unref resets them.
      av_frame_get_buffer(frame, 0);
      FillFrame(frame, recipe.tone, pos);
      if (pos + frame->nb_samples > recipe.tone.frames) {
        // Silence past the tone's end in a padded last frame.
        const int keep = static_cast<int>(recipe.tone.frames - pos);
        const int bps = av_get_bytes_per_sample(ctx->sample_fmt);
        if (av_sample_fmt_is_planar(ctx->sample_fmt)) {
          for (int c = 0; c < recipe.tone.channels; ++c) {
            std::memset(frame->data[c] + keep * bps, 0, static_cast<size_t>((frame->nb_samples - keep) * bps));
          }
        } else {
          // In packed data one step covers a sample of every channel, so one memset clears them
          // all.
          const int step = bps * recipe.tone.channels;
          std::memset(frame->data[0] + keep * step, 0, static_cast<size_t>((frame->nb_samples - keep) * step));
        }
      }
      // The time base is one tick per sample, so the sample position serves as the timestamp.
      frame->pts = pos;
      avcodec_send_frame(ctx, frame);
      av_frame_unref(frame);
      drain();
    }
    // A null frame starts the flush: the encoder gives up the packets it held back, which must be
    // written before the trailer.
    avcodec_send_frame(ctx, nullptr);
    drain();
    av_write_trailer(oc);
    ok = true;
  } while (false);
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  // avformat_free_context does not close the output file, so that comes first. pb is null if the
  // file was not opened.
  if (oc->pb) avio_closep(&oc->pb);
  avformat_free_context(oc);
  return ok;
}

}  // namespace orvik::test
