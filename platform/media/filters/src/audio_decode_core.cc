// Decoder filters over a decoding core.
#include "orvik/platform/media/filters/audio_decode_core.h"

namespace orvik::media::filters {

// The new core replaces core_ only once it exists and has told its format, so a failed open leaves
// the earlier core in place. A creator that reports success but gives no core counts as a failure.
HRESULT CoreDecoderFilter::OpenDecoder(const MediaType& in, int* rate, int* channels) {
  std::unique_ptr<AudioDecodeCore> core;
  const HRESULT hr = CreateCore(in, &core);
  if (FAILED(hr)) return hr;
  if (!core) return E_UNEXPECTED;
  *rate = core->sample_rate();
  *channels = core->channels();
  core_ = std::move(core);
  return S_OK;
}

HRESULT CoreDecoderFilter::DecodeInput(const uint8_t* data, size_t size, bool discontinuity,
                                       std::vector<int16_t>* pcm) {
  if (!core_) return VFW_E_NOT_CONNECTED;
  AudioDecodeCore::Input input;
  input.discontinuity = discontinuity;
  input.has_media_time = InputMediaTime(&input.media_start, &input.media_stop);
  return core_->Decode(data, size, input, pcm);
}

HRESULT CoreDecoderFilter::DrainDecoder(std::vector<int16_t>* pcm) {
  // Without a core nothing can be held back, so draining succeeds and leaves pcm as it is.
  return core_ ? core_->Drain(pcm) : S_OK;
}

void CoreDecoderFilter::ResetDecoder() {
  if (core_) core_->Reset();
}

}  // namespace orvik::media::filters
