// Base of the engine's audio decoder filters: compressed audio in, interleaved 16-bit PCM out at
// the stream's own rate and channel count. One input sample may decode to more PCM than one output
// buffer holds; the rest goes out in further buffers, in order. Output times run on from the
// first input time after a start, a seek or a discontinuity, so the PCM that arrives is gapless.
//
// Threads: connection (OpenDecoder) on the graph's thread while stopped; DecodeInput, DrainDecoder
// and ResetDecoder on the upstream streaming thread, or on the flushing thread while the streaming
// thread is held off by the flush. No lock of its own: the framework serialises these.
#pragma once

#include <memory>
#include <vector>

#include "orvik/platform/media/transform_filter.h"

namespace orvik::media::filters {

class AudioDecoderFilter : public TransformFilter {
 public:
  AudioDecoderFilter(REFCLSID clsid, std::wstring input_name, std::wstring output_name)
      : TransformFilter(clsid, std::move(input_name), std::move(output_name)) {}

  HRESULT CheckInputType(const MediaType& in) final;
  HRESULT GetOutputType(int index, const MediaType& in, MediaType* out) final;
  HRESULT CheckTransform(const MediaType& in, const MediaType& out) final;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) final;
  HRESULT Transform(IMediaSample* in, IMediaSample* out) final;
  HRESULT EndOfStreamHook() final;
  void FlushHook() final;
  void NewSegmentHook(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) final;

 protected:
  // Whether the input type is one this decoder takes (a quick look at the type only).
  virtual bool AcceptsInput(const MediaType& in) = 0;
  // Prepares decoding `in`; fills the output's rate and channels.
  virtual HRESULT OpenDecoder(const MediaType& in, int* rate, int* channels) = 0;
  // Appends the PCM of one input sample. A failure stops the stream (EC_ERRORABORT).
  virtual HRESULT DecodeInput(const uint8_t* data, size_t size, bool discontinuity, std::vector<int16_t>* pcm) = 0;
  virtual HRESULT DrainDecoder(std::vector<int16_t>* pcm) { return S_OK; }
  // Forgets the stream so far (after a flush).
  virtual void ResetDecoder() = 0;
  // The media time of the input sample DecodeInput is decoding; false when it has none.
  bool InputMediaTime(LONGLONG* start, LONGLONG* stop) const {
    *start = input_media_start_;
    *stop = input_media_stop_;
    return input_media_time_;
  }

 private:
  HRESULT EnsureOpen(const MediaType& in);
  // Sends `pcm_` downstream, the last part in `last` (delivered by the caller) when given.
  HRESULT DeliverPcm(IMediaSample* last, bool* used_last);
  bool FillSample(IMediaSample* sample, size_t* offset);

  MediaType opened_for_;
  bool opened_ = false;
  int rate_ = 0, channels_ = 0;
  std::vector<int16_t> pcm_;
  // From the last input that set the time: the first timed one after a start, a flush, a new
  // segment or a discontinuity.
  OutputTimeline timeline_;
  bool input_media_time_ = false;
  LONGLONG input_media_start_ = 0, input_media_stop_ = 0;
};

}  // namespace orvik::media::filters
