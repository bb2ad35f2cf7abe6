// Encoded audio fixtures made at test time: MP3 (raw frames from libavcodec's MP3 encoder, framed
// by our own ID3v2, Xing/LAME and VBRI writers, optionally wrapped in RIFF), WMA v2 in ASF, AAC in
// MP4, FLAC, Ogg Vorbis and Opus. Each holds a tone of known frequency, level and length, so a
// test can check what a decoder delivers. Not thread-safe per call; calls are independent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orvik/test/id3_tag.h"

namespace orvik::test {

struct ToneRecipe {
  int sample_rate = 44100;
  int channels = 2;
  double frequency = 1000.0;
  double level = 0.5;  // peak amplitude, 1.0 = full scale
  int64_t frames = 44100;
};

// Interleaved 16-bit samples of the tone.
std::vector<int16_t> MakeTone16(const ToneRecipe& tone);

enum class VbrHeader { kNone, kXing, kVbri };

struct Mp3Recipe {
  ToneRecipe tone;
  int bitrate_kbps = 128;  // CBR bit rate; ignored when `vbr` is set
  bool vbr = false;        // quality-based VBR
  VbrHeader header = VbrHeader::kNone;
  // Encoder delay and padding recorded in the LAME part of a Xing header (only with kXing).
  bool lame_tag = true;
  std::vector<size_t> id3_sizes;  // ID3v2 tags in front, each of this total size (header included)
  bool fixed_65535_tag = false;   // the tag whose header is 49 44 33 03 00 00 00 03 7F 75
};

struct Mp3Fixture {
  std::vector<uint8_t> bytes;     // the whole file
  std::vector<uint8_t> frames;    // only the audio frames, as the encoder made them
  size_t first_frame_offset = 0;  // of the first frame (the VBR header frame when there is one)
  int64_t audio_frames = 0;       // frames holding audio (not counting a VBR header frame)
  int samples_per_frame = 0;
  int encoder_delay = 0;  // samples the encoder put in front of the tone
  int padding = 0;        // samples after the tone in the last frame
  int64_t samples = 0;    // the tone's length in sample frames
};

Mp3Fixture MakeMp3(const Mp3Recipe& recipe);
// RIFF "RMP3" with a data chunk, and RIFF WAVE with an MPEG Layer III format chunk.
std::vector<uint8_t> WrapRiffRmp3(const std::vector<uint8_t>& mp3);
std::vector<uint8_t> WrapRiffWave(const std::vector<uint8_t>& mp3, int sample_rate, int channels, int bitrate_kbps);

enum class Container { kAsfWma2, kAsfWma1, kM4aAac, kFlac, kOggVorbis, kOggOpus, kAiff, kAdtsAac };

struct EncodedRecipe {
  Container container = Container::kM4aAac;
  ToneRecipe tone;
  int bitrate_kbps = 128;
};

// Writes the file to `path`; false (with the reason on stderr) when an encoder is missing.
bool WriteEncoded(const EncodedRecipe& recipe, const std::string& path);
// Whether this FFmpeg build has the encoder the container needs.
bool HaveEncoderFor(Container container);

}  // namespace orvik::test
