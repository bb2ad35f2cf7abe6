// The envelope filter: "In" and "Out" carry the same PCM or float audio; the samples are scaled
// by the gain curve of IEnvelopeControl at their stream positions (see
// orvik/modules/envelope_interfaces.h).
//
// Threads: settings under `settings_lock_`, from any thread; samples on the upstream streaming
// thread under the transform's stream lock.
#pragma once

#include <mutex>
#include <vector>

#include "envelope_curve.h"
#include "orvik/modules/envelope_interfaces.h"
#include "orvik/modules/module_ids.h"
#include "orvik/platform/media/transform_filter.h"
#include "pcm_codec.h"

namespace orvik::modules {

class EnvelopeFilter : public media::TransformFilter, public IEnvelopeControl {
 public:
  EnvelopeFilter();

  ORVIK_MEDIA_IUNKNOWN

  STDMETHODIMP SetRangeLength(REFERENCE_TIME rtLength) override;
  STDMETHODIMP GetRangeLength(REFERENCE_TIME* prtLength) override;
  STDMETHODIMP SetEnvelopeTime1(REFERENCE_TIME rtTime, LONG lMode) override;
  STDMETHODIMP GetEnvelopeTime1(REFERENCE_TIME* prtTime, LONG* plMode) override;
  STDMETHODIMP SetEnvelopeTime2(REFERENCE_TIME rtTime, LONG lMode) override;
  STDMETHODIMP GetEnvelopeTime2(REFERENCE_TIME* prtTime, LONG* plMode) override;

 protected:
  HRESULT QueryInterfaceImpl(REFIID riid, void** ppv) override;
  HRESULT CheckInputType(const media::MediaType& mt) override;
  HRESULT GetOutputType(int index, const media::MediaType& in, media::MediaType* mt) override;
  HRESULT OnInputConnected(const media::MediaType& mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  void StartStreamingHook() override { FlushHook(); }
  HRESULT OnPause(FILTER_STATE from) override;
  void FlushHook() override;
  HRESULT ReceiveSample(IMediaSample* sample) override;

 private:
  // The fade-in (time1, mode1) or the fade-out (time2, mode2) of the settings.
  HRESULT SetFade(LONGLONG EnvelopeSettings::*time, LONG EnvelopeSettings::*mode, REFERENCE_TIME rtTime, LONG lMode);
  HRESULT GetFade(LONGLONG EnvelopeSettings::*time, LONG EnvelopeSettings::*mode, REFERENCE_TIME* prtTime,
                  LONG* plMode);
  // Bytes per output buffer, a multiple of the output block.
  LONG OutputBufferSize();
  // Media time at which the range starts, for the current segment.
  double RangeOrigin_Locked(const EnvelopeSettings& s) const;

  std::mutex settings_lock_;
  EnvelopeSettings settings_;

  // Fixed at connection.
  SampleKind kind_ = SampleKind::kS16;
  int channels_ = 0;
  DWORD rate_ = 0;
  LONG block_ = 0;

  // Streaming state, under the stream lock.
  // The fallback origin: the segment start seen by the first sample after the filter started.
  // A flush keeps it (a seek moves within the same range); leaving the stopped state clears it.
  bool have_fallback_origin_ = false;
  REFERENCE_TIME fallback_origin_ = 0;
  LONGLONG frames_seen_ = 0;  // for samples without times
  std::vector<float> gains_;
  std::vector<uint8_t> scratch_;
};

}  // namespace orvik::modules
