// The codec part of the engine's audio decoder filters: one compressed stream decoded to
// interleaved 16-bit PCM at the stream's own rate and channel count. A decoder filter picks a core
// for the type that connects to its input and feeds it the samples of that pin; the same core
// serves every filter that decodes that codec, so they all trim and end a stream alike.
//
// Threads: a core is created on the graph's thread while the filter is stopped and is then used
// by one thread at a time (the upstream streaming thread, or the flushing thread while that one is
// held off). It has no lock of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "orvik/platform/media/filters/audio_decoder_filter.h"
#include "orvik/platform/media/media_types.h"

namespace orvik::media::filters {

class AudioDecodeCore {
 public:
  // What the filter knows of the input sample being decoded.
  struct Input {
    bool discontinuity = false;
    // The sample's media time, when it carries one. The MPEG-1 splitter uses it to mark, in
    // samples of the stream as decoded untrimmed, where the sample starts and where what is meant
    // to be heard ends (see MpegAudioDecodeCore). The FFmpeg-backed sources mark the sample's
    // position and the run's stop in samples of the stream, by which the libavcodec core places
    // its output. A discontinuity starts a new run.
    bool has_media_time = false;
    LONGLONG media_start = 0, media_stop = 0;
  };

  virtual ~AudioDecodeCore() = default;

  // Output format, fixed when the core is made.
  virtual int sample_rate() const = 0;
  virtual int channels() const = 0;
  // Appends the PCM of one input sample. A failure stops the stream (EC_ERRORABORT).
  virtual HRESULT Decode(const uint8_t* data, size_t size, const Input& input, std::vector<int16_t>* pcm) = 0;
  // End of stream: appends what the codec still holds.
  virtual HRESULT Drain(std::vector<int16_t>* pcm) { return S_OK; }
  // Forgets the stream so far (after a flush): the next sample starts a new stream.
  virtual void Reset() = 0;
};

// MPEG audio layers I to III through libmpg123, gapless: a Xing/LAME header frame in front of the
// stream is not played, and the encoder delay and padding it records are trimmed; so are the
// counts an AvPacketPrefix carries (streams of the libavformat-based sources). A stream played
// from a seek point ends where the splitter's media times say its playable part ends.
// VFW_E_TYPE_NOT_ACCEPTED when `in` is not MPEG audio of one or two channels; E_OUTOFMEMORY when
// libmpg123 gives no decoder.
HRESULT CreateMpegAudioDecodeCore(const MediaType& in, std::unique_ptr<AudioDecodeCore>* out);

// Whether `in` is MPEG audio that CreateMpegAudioDecodeCore takes (a look at the type only).
bool IsMpegAudioType(const MediaType& in);

// A decoder filter that decodes through a core chosen for its input type.
class CoreDecoderFilter : public AudioDecoderFilter {
 public:
  using AudioDecoderFilter::AudioDecoderFilter;

 protected:
  // The core for `in` (which AcceptsInput has taken).
  virtual HRESULT CreateCore(const MediaType& in, std::unique_ptr<AudioDecodeCore>* core) = 0;

  HRESULT OpenDecoder(const MediaType& in, int* rate, int* channels) final;
  HRESULT DecodeInput(const uint8_t* data, size_t size, bool discontinuity, std::vector<int16_t>* pcm) final;
  HRESULT DrainDecoder(std::vector<int16_t>* pcm) final;
  void ResetDecoder() final;

 private:
  std::unique_ptr<AudioDecodeCore> core_;
};

}  // namespace orvik::media::filters
