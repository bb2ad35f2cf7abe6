// The .aa3 decoder filter: "In" takes the parser's BrellFrames packets, "Out" offers the decoded
// audio as PCM or float (BrellFrameDecoder decides which at connection). Sample times follow the
// packets': the first packet after a start or a flush sets the time base, then the decoded frames
// are counted from it.
//
// Threads: connection on the graph's thread under the filter lock; decoding on the upstream
// streaming thread under the transform's stream lock.
#pragma once

#include <vector>

#include "brell_frame_decoder.h"
#include "orvik/modules/module_ids.h"
#include "orvik/platform/media/transform_filter.h"

namespace orvik::modules {

class BrellDecoder : public media::TransformFilter {
 public:
  BrellDecoder();

 protected:
  HRESULT CheckInputType(const media::MediaType& mt) override;
  HRESULT GetOutputType(int index, const media::MediaType& in, media::MediaType* mt) override;
  HRESULT OnInputConnected(const media::MediaType& mt) override;
  void OnInputDisconnected() override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  void StartStreamingHook() override { FlushHook(); }
  void FlushHook() override;
  HRESULT ReceiveSample(IMediaSample* sample) override;
  HRESULT EndOfStreamHook() override;

 private:
  // Bytes per output buffer, a multiple of the output block.
  LONG OutputBufferSize();
  HRESULT DeliverPending_Locked();

  BrellFrameDecoder decoder_;
  REFERENCE_TIME duration_ = 0;  // the stream's length from the media type (0 unknown)
  std::vector<uint8_t> pending_;
  media::OutputTimeline timeline_;  // from the first input since the reset
};

}  // namespace orvik::modules
