// The format converter filter: "In" takes PCM or float audio, "Out" offers integer PCM in the
// format set through IFsConvOutputFormat, mixed as IFsConvChannelMix says (see
// orvik/modules/fsconv_interfaces.h for what each setting means and when it applies).
//
// Threads: the settings are guarded by `settings_lock_` and may be set from any thread; samples
// are converted on the upstream streaming thread under the transform's stream lock.
#pragma once

#include <mutex>
#include <vector>

#include "format_converter.h"
#include "orvik/modules/fsconv_interfaces.h"
#include "orvik/modules/module_ids.h"
#include "orvik/platform/media/transform_filter.h"

namespace orvik::modules {

class FsConvFilter : public media::TransformFilter, public IFsConvOutputFormat, public IFsConvChannelMix {
 public:
  FsConvFilter();

  ORVIK_MEDIA_IUNKNOWN

  STDMETHODIMP SetOutputFormat(LONG lBits, LONG lSampleRate, LONG lChannels) override;
  STDMETHODIMP GetOutputFormat(LONG* plBits, LONG* plSampleRate, LONG* plChannels) override;
  STDMETHODIMP SetMixMode(LONG lMode) override;
  STDMETHODIMP GetMixMode(LONG* plMode) override;
  STDMETHODIMP SetMixLevels(double dLevel1, double dLevel2) override;
  STDMETHODIMP GetMixLevels(double* pdLevel1, double* pdLevel2) override;

 protected:
  HRESULT QueryInterfaceImpl(REFIID riid, void** ppv) override;
  HRESULT CheckInputType(const media::MediaType& mt) override;
  HRESULT GetOutputType(int index, const media::MediaType& in, media::MediaType* mt) override;
  HRESULT CheckTransform(const media::MediaType& in, const media::MediaType& mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  void StartStreamingHook() override { FlushHook(); }
  void FlushHook() override;
  HRESULT ReceiveSample(IMediaSample* sample) override;
  HRESULT EndOfStreamHook() override;

 private:
  // Bytes per output buffer, a multiple of the output block.
  LONG OutputBufferSize();
  // The format the output offers now: the one set, or 16 bits at the input's rate and channels.
  OutputFormat EffectiveOutput();
  HRESULT DeliverPending_Locked();

  std::mutex settings_lock_;
  bool format_set_ = false;
  OutputFormat format_{};
  MixSettings mix_{};

  // Streaming state, under the stream lock.
  FormatConverter converter_;
  std::vector<uint8_t> pending_;
  media::OutputTimeline timeline_;  // from the first input since the reset
};

}  // namespace orvik::modules
