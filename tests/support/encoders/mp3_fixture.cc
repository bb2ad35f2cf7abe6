// MP3 fixtures: libavcodec's MP3 encoder makes the frames; the tags, the VBR header frame and the
// RIFF wrappers are written here, so tests control every byte of the framing.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "orvik/test/encoded_fixtures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace orvik::test {
namespace {

// Bit rates in kbit/s by index, from the MPEG audio standard (ISO/IEC 11172-3, 13818-3).
constexpr std::array<int, 16> kMpeg1Layer3Kbps = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
// Used for MPEG-2 and MPEG-2.5 alike. The first and last index hold 0, as they name no fixed bit
// rate.
constexpr std::array<int, 16> kMpeg2Layer3Kbps = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};

// The fields hold the raw bits of a frame header; the methods derive rates and sizes from them.
struct Header {
  int version_bits = 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  int bitrate_index = 0;
  int rate_index = 0;
  int padding = 0;
  int channel_mode = 0;
  bool mpeg1() const { return version_bits == 3; }
  int SampleRate() const {
    // The MPEG-1 rates, halved for MPEG-2 and quartered for MPEG-2.5: index 0 gives 44100, 22050
    // or 11025. rate_index must be 0 to 2 to stay inside the array.
    static constexpr int base[3] = {44100, 48000, 32000};
    int r = base[rate_index];
    if (version_bits == 2) r /= 2;
    if (version_bits == 0) r /= 4;
    return r;
  }
  int Kbps() const { return mpeg1() ? kMpeg1Layer3Kbps[bitrate_index] : kMpeg2Layer3Kbps[bitrate_index]; }
  // 144 and 72 are the samples per frame, 1152 or 576, divided by 8 bits. At 128 kbit/s and 44100
  // Hz the division truncates to 417 bytes, or 418 with the padding byte.
  int FrameBytes() const { return (mpeg1() ? 144 : 72) * Kbps() * 1000 / SampleRate() + padding; }
  // Bytes of side information after the 4-byte header. MakeVbrHeaderFrame uses it to place the
  // Xing header.
  int SideInfo() const {
    bool mono = channel_mode == 3;
    if (mpeg1()) return mono ? 17 : 32;
    return mono ? 9 : 17;
  }
};

// Needs four readable bytes at the start of a frame and does not check the sync bits. With FB 90
// as the second and third bytes it reads MPEG-1, bit rate index 9 (128 kbit/s), rate index 0
// (44100 Hz) and no padding.
Header ParseHeader(const uint8_t* p) {
  Header h;
  h.version_bits = (p[1] >> 3) & 3;
  h.bitrate_index = p[2] >> 4;
  h.rate_index = (p[2] >> 2) & 3;
  h.padding = (p[2] >> 1) & 1;
  h.channel_mode = p[3] >> 6;
  return h;
}

// The big-endian writers overwrite bytes in place, for the VBR header; the little-endian ones
// below append to a vector, for RIFF.
void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = v >> 24;
  p[1] = (v >> 16) & 0xFF;
  p[2] = (v >> 8) & 0xFF;
  p[3] = v & 0xFF;
}
void PutBe16(uint8_t* p, uint16_t v) {
  p[0] = v >> 8;
  p[1] = v & 0xFF;
}
void PutLe32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back((x >> (8 * i)) & 0xFF);
}
void PutLe16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(x & 0xFF);
  v.push_back(x >> 8);
}
// Reads exactly four characters, so `t` must have at least that many.
void PutTag(std::vector<uint8_t>& v, const char* t) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(t[i]));
}

// CRC-16 with polynomial 0x8005, bit-reversed (0xA001), initial value 0: the LAME tag's check.
uint16_t Crc16(const uint8_t* p, size_t n) {
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    // Shifts out the low bit and folds in the polynomial when that bit was 1. A single byte 0x01
    // gives 0xC0C1.
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

// frame_offsets are positions in `frames`, one for each packet from the encoder, so its size is
// the frame count.
struct Encoded {
  std::vector<uint8_t> frames;
  std::vector<size_t> frame_offsets;
  int delay = 0;
  int spf = 0;
};

// Throws when the encoder is missing or refuses the settings, unlike WriteEncoded, which returns
// false.
Encoded EncodeFrames(const Mp3Recipe& recipe) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libmp3lame");
  if (!codec) throw std::runtime_error("no libmp3lame encoder in this FFmpeg build");
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->sample_rate = recipe.tone.sample_rate;
  av_channel_layout_default(&ctx->ch_layout, recipe.tone.channels);
  ctx->sample_fmt = AV_SAMPLE_FMT_S16P;
  if (recipe.vbr) {
    // In quality mode the value is given in lambda units, so the factor 4 reaches LAME as VBR
    // quality 4.
    ctx->flags |= AV_CODEC_FLAG_QSCALE;
    ctx->global_quality = FF_QP2LAMBDA * 4;
  } else {
    ctx->bit_rate = int64_t{recipe.bitrate_kbps} * 1000;
  }
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    throw std::runtime_error("cannot open the MP3 encoder with these settings");
  }
  Encoded out;
  // frame_size and initial_padding are filled in by avcodec_open2, so they are read only now.
  out.spf = ctx->frame_size;
  out.delay = ctx->initial_padding - 529;  // the wrapper reports the encoder's delay plus the decoder's
  std::vector<int16_t> tone = MakeTone16(recipe.tone);
  AVFrame* frame = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  auto drain = [&]() {
    while (avcodec_receive_packet(ctx, pkt) == 0) {
      // The offset is noted before the bytes are appended, so it points at the packet's first
      // byte.
      out.frame_offsets.push_back(out.frames.size());
      out.frames.insert(out.frames.end(), pkt->data, pkt->data + pkt->size);
      av_packet_unref(pkt);
    }
  };
  const int ch = recipe.tone.channels;
  for (int64_t pos = 0; pos < recipe.tone.frames; pos += ctx->frame_size) {
    // The last frame may be short: 44100 samples in frames of 1152 leave 324 after 38 full ones.
    int n = static_cast<int>(std::min<int64_t>(ctx->frame_size, recipe.tone.frames - pos));
    frame->nb_samples = n;
    frame->format = ctx->sample_fmt;
    av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
    frame->sample_rate = ctx->sample_rate;
    av_frame_get_buffer(frame, 0);
    for (int c = 0; c < ch; ++c) {
      auto* dst = reinterpret_cast<int16_t*>(frame->data[c]);
      // Splits the interleaved tone into one plane per channel, as S16P requires.
      for (int i = 0; i < n; ++i) dst[i] = tone[(pos + i) * ch + c];
    }
    frame->pts = pos;
    avcodec_send_frame(ctx, frame);
    av_frame_unref(frame);
    drain();
  }
  // LAME holds back samples; without this flush the end of the tone would be missing from the
  // frames.
  avcodec_send_frame(ctx, nullptr);
  drain();
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return out;
}

// A silent frame of the stream's own format carrying the VBR header, at a bit rate large enough
// for the header and the LAME part.
std::vector<uint8_t> MakeVbrHeaderFrame(const Mp3Recipe& recipe, const Encoded& enc, int64_t audio_frames,
                                        int padding) {
  // Reads the first encoded header, so enc.frames must not be empty; MakeMp3 checks that.
  Header h = ParseHeader(enc.frames.data());
  h.padding = 0;
  // Finds the lowest bit rate whose frame has 240 bytes or more. For MPEG-1 at 44100 Hz, 64 kbit/s
  // gives 208 and 80 gives 261, so it stops at index 6. With MPEG-1 stereo the LAME part ends at
  // byte 4 + 32 + 120 + 36 = 192, which fits.
  for (h.bitrate_index = 1; h.bitrate_index < 15 && h.FrameBytes() < 240; ++h.bitrate_index) {
  }
  std::vector<uint8_t> f(static_cast<size_t>(h.FrameBytes()), 0);
  f[0] = 0xFF;
  f[1] = static_cast<uint8_t>(0xE0 | (h.version_bits << 3) | (1 << 1) | 1);  // layer III, no CRC
  f[2] = static_cast<uint8_t>((h.bitrate_index << 4) | (h.rate_index << 2));
  // Copies the channel mode, so this frame has the same layout as the audio frames and SideInfo
  // holds for both.
  f[3] = enc.frames[3];
  // Counts this header frame along with the audio, but not the ID3 tags in front.
  const uint32_t total_bytes = static_cast<uint32_t>(f.size() + enc.frames.size());
  if (recipe.header == VbrHeader::kVbri) {
    // VBRI sits at 4 + 32 bytes whatever the channel mode, unlike the Xing header below.
    uint8_t* v = f.data() + 36;
    std::memcpy(v, "VBRI", 4);
    PutBe16(v + 4, 1);   // version
    PutBe16(v + 6, 0);   // delay
    PutBe16(v + 8, 75);  // quality
    PutBe32(v + 10, total_bytes);
    PutBe32(v + 14, static_cast<uint32_t>(audio_frames));
    const int entries = 10;
    PutBe16(v + 18, entries);
    PutBe16(v + 20, 1);  // scale
    PutBe16(v + 22, 2);  // bytes per entry
    // Audio frames covered by each table entry, at least 1: 40 frames over 10 entries give 4.
    PutBe16(v + 24, static_cast<uint16_t>(std::max<int64_t>(1, audio_frames / entries)));
    for (int i = 0; i < entries; ++i) PutBe16(v + 26 + 2 * i, static_cast<uint16_t>(enc.frames.size() / entries));
    return f;
  }
  // Right after the side information: byte 36 for MPEG-1 stereo, 21 for MPEG-1 mono.
  const size_t at = 4 + h.SideInfo();
  uint8_t* x = f.data() + at;
  // The same layout goes by two names: Xing marks a VBR stream, Info a constant bit rate.
  std::memcpy(x, recipe.vbr ? "Xing" : "Info", 4);
  PutBe32(x + 4, 0x0F);  // frames, bytes, TOC, quality
  PutBe32(x + 8, static_cast<uint32_t>(audio_frames));
  PutBe32(x + 12, total_bytes);
  // A straight-line seek table in 256ths of the file: entry 50 is 128, the halfway point.
  for (int i = 0; i < 100; ++i) x[16 + i] = static_cast<uint8_t>(i * 256 / 100);
  PutBe32(x + 116, 50);
  if (recipe.lame_tag) {
    uint8_t* l = x + 120;
    std::memcpy(l, "LAME3.100", 9);
    l[9] = recipe.vbr ? 0x04 : 0x01;  // tag revision 0, VBR method
    l[10] = 0xA0;                     // low-pass / 100 Hz
    // One byte holds the bit rate, so 320 is stored as 255.
    l[20] = static_cast<uint8_t>(std::min(255, recipe.bitrate_kbps));
    // Delay and padding are two 12-bit numbers packed into three bytes. A delay of 576 (0x240) and
    // a padding of 1000 (0x3E8) give 24 03 E8.
    l[21] = static_cast<uint8_t>(enc.delay >> 4);
    l[22] = static_cast<uint8_t>(((enc.delay & 0x0F) << 4) | ((padding >> 8) & 0x0F));
    l[23] = static_cast<uint8_t>(padding & 0xFF);
    PutBe32(l + 28, total_bytes);
    PutBe16(l + 32, Crc16(enc.frames.data(), enc.frames.size()));
    // This checksum covers every byte of the frame before it, including the audio checksum just
    // written. It must therefore come last; a later change to an earlier byte would make it wrong.
    const size_t crc_at = static_cast<size_t>(l + 34 - f.data());
    PutBe16(l + 34, Crc16(f.data(), crc_at));
  }
  return f;
}

}  // namespace

// Every channel gets the same sample. The peak at level 0.5 is 16383.5, which rounds to 16384.
std::vector<int16_t> MakeTone16(const ToneRecipe& t) {
  std::vector<int16_t> out(static_cast<size_t>(t.frames * t.channels));
  for (int64_t n = 0; n < t.frames; ++n) {
    double v = t.level * std::sin(2.0 * M_PI * t.frequency * static_cast<double>(n) / t.sample_rate);
    auto s = static_cast<int16_t>(std::lround(v * 32767.0));
    for (int c = 0; c < t.channels; ++c) out[n * t.channels + c] = s;
  }
  return out;
}

// Builds the file front to back: ID3 tags, the fixed tag, the VBR header frame, then the audio
// frames. The counts in the result describe the audio frames only.
Mp3Fixture MakeMp3(const Mp3Recipe& recipe) {
  Encoded enc = EncodeFrames(recipe);
  Mp3Fixture fx;
  fx.samples_per_frame = enc.spf;
  fx.encoder_delay = enc.delay;
  fx.samples = recipe.tone.frames;
  fx.audio_frames = static_cast<int64_t>(enc.frame_offsets.size());
  // What the frames hold beyond the delay and the tone. 40 frames of 1152 with a delay of 576 and
  // 44100 tone samples leave 46080 - 576 - 44100 = 1404.
  fx.padding = static_cast<int>(fx.audio_frames * enc.spf - enc.delay - recipe.tone.frames);
  fx.frames = enc.frames;
  for (size_t size : recipe.id3_sizes) {
    auto tag = Id3v2Tag(size);
    fx.bytes.insert(fx.bytes.end(), tag.begin(), tag.end());
  }
  if (recipe.fixed_65535_tag) {
    static constexpr uint8_t kHeader[10] = {0x49, 0x44, 0x33, 0x03, 0x00, 0x00, 0x00, 0x03, 0x7F, 0x75};
    size_t at = fx.bytes.size();
    // The tag takes 65535 bytes in all: ten header bytes over a body of zeros, after any tags from
    // id3_sizes.
    fx.bytes.resize(at + 65535, 0);
    std::memcpy(fx.bytes.data() + at, kHeader, sizeof(kHeader));
  }
  // Taken before the VBR header frame is added, so it points at that frame when there is one.
  fx.first_frame_offset = fx.bytes.size();
  if (recipe.header != VbrHeader::kNone && !enc.frames.empty()) {
    auto head = MakeVbrHeaderFrame(recipe, enc, fx.audio_frames, fx.padding);
    fx.bytes.insert(fx.bytes.end(), head.begin(), head.end());
  }
  fx.bytes.insert(fx.bytes.end(), enc.frames.begin(), enc.frames.end());
  return fx;
}

std::vector<uint8_t> WrapRiffRmp3(const std::vector<uint8_t>& mp3) {
  std::vector<uint8_t> v;
  PutTag(v, "RIFF");
  // The RIFF size counts what follows it: the form type, the data chunk's header, the payload and
  // the pad byte. For 417 bytes of MP3 that is 4 + 8 + 417 + 1 = 430, while the data chunk's own
  // size stays 417.
  PutLe32(v, static_cast<uint32_t>(4 + 8 + mp3.size() + (mp3.size() & 1)));
  PutTag(v, "RMP3");
  PutTag(v, "data");
  PutLe32(v, static_cast<uint32_t>(mp3.size()));
  v.insert(v.end(), mp3.begin(), mp3.end());
  if (mp3.size() & 1) v.push_back(0);
  return v;
}

std::vector<uint8_t> WrapRiffWave(const std::vector<uint8_t>& mp3, int rate, int channels, int kbps) {
  std::vector<uint8_t> fmt;
  // The format tag for MPEG Layer III.
  PutLe16(fmt, 0x0055);
  PutLe16(fmt, static_cast<uint16_t>(channels));
  PutLe32(fmt, static_cast<uint32_t>(rate));
  // Average bytes per second: 128 kbit/s gives 16000.
  PutLe32(fmt, static_cast<uint32_t>(kbps * 1000 / 8));
  PutLe16(fmt, 1);
  PutLe16(fmt, 0);
  // Size of the extra fields that follow: 2 + 4 + 2 + 2 + 2 bytes. Adding a field below means
  // changing this number too.
  PutLe16(fmt, 12);
  PutLe16(fmt, 1);  // MPEGLAYER3_ID_MPEG
  PutLe32(fmt, 2);  // padding off
  PutLe16(fmt, static_cast<uint16_t>(144 * kbps * 1000 / rate));
  PutLe16(fmt, 1);
  PutLe16(fmt, 1393);
  std::vector<uint8_t> v;
  PutTag(v, "RIFF");
  PutLe32(v, static_cast<uint32_t>(4 + 8 + fmt.size() + 8 + mp3.size() + (mp3.size() & 1)));
  PutTag(v, "WAVE");
  PutTag(v, "fmt ");
  PutLe32(v, static_cast<uint32_t>(fmt.size()));
  v.insert(v.end(), fmt.begin(), fmt.end());
  PutTag(v, "data");
  PutLe32(v, static_cast<uint32_t>(mp3.size()));
  v.insert(v.end(), mp3.begin(), mp3.end());
  // RIFF chunks start on even offsets; the pad byte is in the RIFF size but not in the data
  // chunk's size.
  if (mp3.size() & 1) v.push_back(0);
  return v;
}

}  // namespace orvik::test
