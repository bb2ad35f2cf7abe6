/*
 * Builds MP3 test data in memory: a sine tone is encoded frame by frame, and separate builders
 * produce the tags and the RIFF wrapper as byte vectors. Tags and audio know nothing of each
 * other, so a test joins them with Concat in the order the file should have. APE and RIFF numbers
 * go in little-endian through PutLe16 and PutLe32, while the ID3v2 tag writes its big-endian sizes
 * byte by byte.
 */
#include "mp3_fixture.h"

#include <cmath>
#include <cstring>
#include <numbers>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace orvik::test {
namespace {

void PutLe32(std::vector<uint8_t>* v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v->push_back(static_cast<uint8_t>(x >> (8 * i)));
}
void PutLe16(std::vector<uint8_t>* v, uint16_t x) {
  v->push_back(static_cast<uint8_t>(x));
  v->push_back(static_cast<uint8_t>(x >> 8));
}
void PutText(std::vector<uint8_t>* v, const char* s) {
  v->insert(v->end(), s, s + std::strlen(s));
}

}  // namespace

std::vector<uint8_t> EncodeMp3Frames(const Mp3Spec& recipe) {
  std::vector<uint8_t> out;
  const AVCodec* codec = avcodec_find_encoder_by_name("libmp3lame");
  if (!codec) return out;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->sample_rate = recipe.sample_rate;
  av_channel_layout_default(&ctx->ch_layout, recipe.channels);
  ctx->bit_rate = recipe.bit_rate;
  ctx->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16P;
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return out;
  }
  AVFrame* frame = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  const int total = static_cast<int>(recipe.seconds * recipe.sample_rate);
  int done = 0;
  // Stops at the first nonzero result, whether the encoder wants more input or has ended, so it
  // serves both inside the loop and after the flush.
  auto drain = [&]() {
    while (avcodec_receive_packet(ctx, pkt) == 0) {
      out.insert(out.end(), pkt->data, pkt->data + pkt->size);
      av_packet_unref(pkt);
    }
  };
  // One second at 44100 Hz gives 44100 samples; with 1152-sample frames that is 38 full frames and
  // a last one of 324.
  while (done < total) {
    int n = std::min(ctx->frame_size, total - done);
    // av_frame_unref below resets these fields, so each round sets them again before asking for a
    // buffer.
    frame->nb_samples = n;
    frame->format = ctx->sample_fmt;
    av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
    frame->sample_rate = ctx->sample_rate;
    av_frame_get_buffer(frame, 0);
    const bool planar = av_sample_fmt_is_planar(ctx->sample_fmt);
    for (int i = 0; i < n; ++i) {
      // Using done + i keeps the sine's phase continuous across frames. The integer casts below do
      // not clamp, so level must stay within -1 to 1.
      double v = recipe.level * std::sin(2 * std::numbers::pi * recipe.frequency * (done + i) / recipe.sample_rate);
      for (int c = 0; c < recipe.channels; ++c) {
        if (ctx->sample_fmt == AV_SAMPLE_FMT_FLTP || ctx->sample_fmt == AV_SAMPLE_FMT_FLT) {
          float* p = reinterpret_cast<float*>(frame->data[planar ? c : 0]);
          // Planar data has one buffer per channel; packed stereo puts sample 3 of channel 1 at
          // index 7.
          p[planar ? i : i * recipe.channels + c] = static_cast<float>(v);
        } else if (ctx->sample_fmt == AV_SAMPLE_FMT_S32P || ctx->sample_fmt == AV_SAMPLE_FMT_S32) {
          int32_t* p = reinterpret_cast<int32_t*>(frame->data[planar ? c : 0]);
          p[planar ? i : i * recipe.channels + c] = static_cast<int32_t>(v * 2147483647.0);
        } else {
          int16_t* p = reinterpret_cast<int16_t*>(frame->data[planar ? c : 0]);
          p[planar ? i : i * recipe.channels + c] = static_cast<int16_t>(v * 32767.0);
        }
      }
    }
    frame->pts = done;
    avcodec_send_frame(ctx, frame);
    av_frame_unref(frame);
    drain();
    done += n;
  }
  // A null frame starts the flush; without it, packets the encoder still holds would be lost.
  avcodec_send_frame(ctx, nullptr);
  drain();
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return out;
}

std::vector<uint8_t> Id3v2Tag(uint32_t total_size) {
  std::vector<uint8_t> t;
  PutText(&t, "ID3");
  t.push_back(3);
  t.push_back(0);
  t.push_back(0);
  // The stored size leaves out the 10-byte header and uses seven bits a byte: a total of 300 gives
  // 290, written as 0, 0, 2, 34.
  const uint32_t body = total_size - 10;
  t.push_back(static_cast<uint8_t>((body >> 21) & 0x7F));
  t.push_back(static_cast<uint8_t>((body >> 14) & 0x7F));
  t.push_back(static_cast<uint8_t>((body >> 7) & 0x7F));
  t.push_back(static_cast<uint8_t>(body & 0x7F));
  // TIT2 frame: 10-byte header, encoding byte and a one-letter title.
  PutText(&t, "TIT2");
  t.insert(t.end(), {0, 0, 0, 2, 0, 0, 0, 'x'});
  t.resize(total_size, 0);
  return t;
}

std::vector<uint8_t> Id3v1Tag() {
  std::vector<uint8_t> t(128, 0);
  std::memcpy(t.data(), "TAGtitle", 8);
  return t;
}

std::vector<uint8_t> ApeTag(bool with_header) {
  std::vector<uint8_t> item;
  PutLe32(&item, 5);  // value length
  PutLe32(&item, 0);  // flags
  PutText(&item, "Title");
  item.push_back(0);
  PutText(&item, "hello");
  auto header = [&](bool is_header) {
    std::vector<uint8_t> h;
    PutText(&h, "APETAGEX");
    PutLe32(&h, 2000);
    // The item is 19 bytes, so this is 51 even when a header is present.
    PutLe32(&h, static_cast<uint32_t>(item.size() + 32));  // items plus footer
    PutLe32(&h, 1);                                        // item count
    // The top bit says the tag has a header and bit 29 marks the header itself: 0xA0000000 there,
    // 0x80000000 in its footer, 0 in a footer without one.
    PutLe32(&h, (with_header ? 0x80000000u : 0) | (is_header ? 0x20000000u : 0));
    h.resize(32, 0);
    return h;
  };
  std::vector<uint8_t> t;
  if (with_header) t = header(true);
  t.insert(t.end(), item.begin(), item.end());
  std::vector<uint8_t> footer = header(false);
  t.insert(t.end(), footer.begin(), footer.end());
  return t;
}

std::vector<uint8_t> RiffWrap(const std::vector<uint8_t>& payload, const char* form) {
  std::vector<uint8_t> fmt;
  PutLe16(&fmt, 0x55);  // MPEG layer III
  PutLe16(&fmt, 2);
  PutLe32(&fmt, 44100);
  PutLe32(&fmt, 16000);
  PutLe16(&fmt, 1);
  PutLe16(&fmt, 0);
  PutLe16(&fmt, 0);
  std::vector<uint8_t> r;
  PutText(&r, "RIFF");
  // Counts what follows this field: a 5-byte payload gives 4 + 8 + 18 + 8 + 5 + 1 = 44, pad byte
  // included, while the data chunk's own size stays 5.
  PutLe32(&r, static_cast<uint32_t>(4 + 8 + fmt.size() + 8 + payload.size() + (payload.size() & 1)));
  PutText(&r, form);
  PutText(&r, "fmt ");
  PutLe32(&r, static_cast<uint32_t>(fmt.size()));
  r.insert(r.end(), fmt.begin(), fmt.end());
  PutText(&r, "data");
  PutLe32(&r, static_cast<uint32_t>(payload.size()));
  r.insert(r.end(), payload.begin(), payload.end());
  if (payload.size() & 1) r.push_back(0);
  return r;
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace orvik::test
