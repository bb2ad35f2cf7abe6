// The default audio renderer: PCM or float audio to the backend named by ORVIK_AUDIO_OUTPUT
// (alsa[:DEVICE], null, wav:PATH), with IBasicAudio's volume and balance applied to the samples
// and the playback rate played with the pitch kept. Clocked backends pace Receive by blocking
// in Write; their played-frame count is the renderer's stream time and so its position.
//
// Threads: DoRenderSample/DoEndOfStream on the streaming thread; the IBasicAudio setters from any
// thread (the gain values are atomics); backend Start/Pause/Flush from the graph's or seeking
// thread, which the backend allows while Write blocks.
#include <string>

#include "orvik/platform/audio/audio_output.h"
#include "orvik/platform/audio/pcm_gain.h"
#include "orvik/platform/audio/pcm_tempo.h"
#include "orvik/platform/media/av_library.h"
#include "orvik/platform/media/clock.h"
#include "orvik/platform/media/control.h"
#include "orvik/platform/media/filter_registry.h"
#include "orvik/platform/media/renderer_base.h"
#include "orvik/platform/media/system_filters.h"

namespace orvik::media {
namespace {

class AudioRenderer final : public RendererBase, public IBasicAudio, public IReferenceClock {
 public:
  explicit AudioRenderer(std::string output_setting)
      : RendererBase(CLSID_DSoundRender, L"Audio Input pin (rendered)", /*scheduled=*/false),
        output_setting_(std::move(output_setting)) {}

  ORVIK_MEDIA_IUNKNOWN
  ORVIK_MEDIA_DISPATCH_NOT_SUPPORTED

  // IBasicAudio
  STDMETHODIMP put_Volume(LONG lVolume) override { return gain_.SetVolume(lVolume); }
  STDMETHODIMP get_Volume(LONG* plVolume) override {
    if (!plVolume) return E_POINTER;
    *plVolume = gain_.Volume();
    return S_OK;
  }
  STDMETHODIMP put_Balance(LONG lBalance) override { return gain_.SetBalance(lBalance); }
  STDMETHODIMP get_Balance(LONG* plBalance) override {
    if (!plBalance) return E_POINTER;
    *plBalance = gain_.Balance();
    return S_OK;
  }

  // IReferenceClock on the monotonic time base the graph's clock uses.
  STDMETHODIMP GetTime(REFERENCE_TIME* pTime) override {
    if (!pTime) return E_POINTER;
    *pTime = MonotonicTime();
    return S_OK;
  }
  STDMETHODIMP AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR*) override { return E_NOTIMPL; }
  STDMETHODIMP AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) override { return E_NOTIMPL; }
  STDMETHODIMP Unadvise(DWORD_PTR) override { return E_NOTIMPL; }

  HRESULT CheckMediaType(const MediaType& mt) override {
    const AM_MEDIA_TYPE& m = mt.get();
    if (m.majortype != MEDIATYPE_Audio) return VFW_E_TYPE_NOT_ACCEPTED;
    if (m.subtype != MEDIASUBTYPE_PCM && m.subtype != MEDIASUBTYPE_IEEE_FLOAT) return VFW_E_TYPE_NOT_ACCEPTED;
    WaveLayout layout;
    if (!ParsePcmWaveFormat(mt.WaveFormat(), m.cbFormat, &layout)) return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
  }

  HRESULT OnConnected(const MediaType& mt) override {
    WaveLayout layout;
    if (!ParsePcmWaveFormat(mt.WaveFormat(), mt.get().cbFormat, &layout)) return VFW_E_TYPE_NOT_ACCEPTED;
    audio::PcmFormat format;
    format.sample_rate = layout.sample_rate;
    format.channels = layout.channels;
    format.bits_per_sample = layout.bits;
    format.is_float = layout.is_float;
    std::unique_ptr<audio::AudioOutput> out = audio::CreateAudioOutput(output_setting_, &chosen_);
    if (!out) return VFW_E_NO_AUDIO_HARDWARE;
    HRESULT hr = out->Open(format);
    if (FAILED(hr)) return hr;
    hr = tempo_.Configure(format);
    if (FAILED(hr)) {
      out->Close();
      return hr;
    }
    format_ = format;
    output_ = std::move(out);
    return S_OK;
  }

  void OnDisconnected() override {
    if (output_) output_->Close();
    output_.reset();
  }

 protected:
  ~AudioRenderer() override { OnDisconnected(); }

  HRESULT QueryInterfaceImpl(REFIID riid, void** ppv) override {
    if (riid == IID_IBasicAudio || riid == IID_IDispatch) return ReturnInterface(static_cast<IBasicAudio*>(this), ppv);
    if (riid == IID_IReferenceClock) return ReturnInterface(static_cast<IReferenceClock*>(this), ppv);
    return RendererBase::QueryInterfaceImpl(riid, ppv);
  }

  HRESULT DoRenderSample(IMediaSample*, BYTE* data, LONG length, REFERENCE_TIME, REFERENCE_TIME) override {
    if (!output_) return VFW_E_NOT_CONNECTED;
    const size_t bpf = format_.BytesPerFrame();
    size_t frames = static_cast<size_t>(length) / bpf;
    if (frames == 0) return S_OK;
    // The sample is ours alone (our allocator, last stage), so the gain works in place.
    HRESULT hr = gain_.Process(format_, data, frames);
    if (FAILED(hr)) return hr;
    if (tempo_.Rate() == 1.0) return output_->Write(data, frames, admitted_generation_);
    hr = tempo_.Process(data, frames, &stretched_);
    if (FAILED(hr)) return hr;
    if (stretched_.empty()) return S_OK;
    return output_->Write(stretched_.data(), stretched_.size() / bpf, admitted_generation_);
  }

  HRESULT DoEndOfStream() override {
    if (!output_) return S_OK;
    if (tempo_.Rate() != 1.0 && SUCCEEDED(tempo_.Drain(&stretched_)) && !stretched_.empty()) {
      HRESULT hr = output_->Write(stretched_.data(), stretched_.size() / format_.BytesPerFrame(), admitted_generation_);
      if (hr != S_OK) return hr;
    }
    return output_->Drain(admitted_generation_);
  }

  // The output's generation as it stood when the base let this sample through, with the flush and
  // stop flags checked under the same lock: a flush or stop after that makes it stale, and the
  // output then returns at once instead of waiting for a Start that may never come.
  void OnAdmitted_Locked() override {
    ORVIK_ASSERT_HELD(render_lock());
    admitted_generation_ = output_ ? output_->Generation() : 0;
  }

  void OnBeginFlush() override {
    if (output_) output_->Flush();
  }
  // Every stream, after a flush or a stop, opens with a new segment on the streaming thread, the
  // only thread that touches the tempo state: it starts afresh there.
  void OnNewSegment(REFERENCE_TIME, REFERENCE_TIME, double rate) override {
    tempo_.Flush();
    if (rate != tempo_.Rate()) tempo_.SetRate(rate);
  }
  HRESULT CheckRate(double rate) override {
    if (!(rate >= audio::kMinTempoRate && rate <= audio::kMaxTempoRate)) return E_INVALIDARG;
    // Time stretching needs its module: load it here, on the caller's thread,
    // rather than on the streaming thread, where the wait would be a gap in the sound.
    if (rate != 1.0) PrepareTempoLibrary();
    return S_OK;
  }
  bool DevicePlayedTime(REFERENCE_TIME* t) override {
    if (!output_ || format_.sample_rate == 0) return false;
    *t = static_cast<REFERENCE_TIME>(static_cast<__int128>(output_->PlayedFrames()) * kUnitsPerSecond /
                                     format_.sample_rate);
    return true;
  }

  HRESULT OnStop() override {
    // The base marks the stop under the render lock first; only then is the output interrupted,
    // so a streaming thread either sees the stop or holds a generation the flush makes stale.
    HRESULT hr = RendererBase::OnStop();
    if (output_) {
      output_->Pause();
      output_->Flush();
    }
    return hr;
  }
  HRESULT OnPause(FILTER_STATE from) override {
    if (output_) output_->Pause();
    return RendererBase::OnPause(from);
  }
  HRESULT OnRun(REFERENCE_TIME start) override {
    if (output_) output_->Start();
    return RendererBase::OnRun(start);
  }

 private:
  std::string output_setting_;  // empty: ORVIK_AUDIO_OUTPUT
  std::string chosen_;
  std::unique_ptr<audio::AudioOutput> output_;
  audio::PcmFormat format_;
  audio::GainProcessor gain_;
  audio::TempoProcessor tempo_{CreateTempoStage};
  std::vector<uint8_t> stretched_;    // reused, so the streaming loop does not allocate
  uint64_t admitted_generation_ = 0;  // streaming thread only (set under the render lock)
};

}  // namespace

HRESULT CreateAudioRendererWithOutput(const char* output, IBaseFilter** out) {
  if (!out) return E_POINTER;
  *out = new AudioRenderer(output ? output : "");
  return S_OK;
}

HRESULT CreateAudioRenderer(IBaseFilter** out) {
  return CreateAudioRendererWithOutput("", out);
}

ORVIK_REGISTER_FILTER(CLSID_DSoundRender, L"Audio Renderer", MERIT_PREFERRED, true, CreateAudioRenderer,
                      {MEDIATYPE_Audio, MEDIASUBTYPE_PCM}, {MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT});

}  // namespace orvik::media
