// Renderer base: pause hand-shake, scheduling, end of stream, position.
#include "orvik/platform/media/renderer_base.h"

#include <chrono>
#include <cmath>

#include "orvik/platform/media/events.h"
#include "orvik/platform/media/ids.h"
#include "orvik/platform/media/status.h"

namespace orvik::media {

// Holds each sample until its time on the graph clock, then gives it to the derived renderer. The
// input pin forwards stream calls to RendererBase, where samples and end of stream both pass
// through WaitForTime_Locked. State changes and flushes wake that wait through render_cv_. Stream
// state is guarded by render_lock_, which is released around clock reads and rendering.
// generation_ changes whenever a stream is dropped, so a thread returning from such a gap can tell
// that its sample is stale.
RendererInputPin::RendererInputPin(RendererBase* renderer, std::wstring name)
    : BaseInputPin(renderer, std::move(name)), renderer_(renderer) {}

STDMETHODIMP RendererInputPin::Receive(IMediaSample* pSample) {
  if (!pSample) return E_POINTER;
  if (flushing_) return S_FALSE;
  return renderer_->ReceiveSample(pSample);
}
STDMETHODIMP RendererInputPin::EndOfStream() {
  return renderer_->ReceiveEndOfStream();
}
STDMETHODIMP RendererInputPin::BeginFlush() {
  BaseInputPin::BeginFlush();
  return renderer_->ReceiveBeginFlush();
}
STDMETHODIMP RendererInputPin::EndFlush() {
  // The reverse of BeginFlush: the renderer forgets the old stream before the base pin ends its
  // own flush.
  HRESULT hr = renderer_->ReceiveEndFlush();
  BaseInputPin::EndFlush();
  return hr;
}
STDMETHODIMP RendererInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  BasePin::NewSegment(tStart, tStop, dRate);
  return renderer_->ReceiveNewSegment(tStart, tStop, dRate);
}
HRESULT RendererInputPin::CheckMediaType(const MediaType& mt) {
  return renderer_->CheckMediaType(mt);
}
HRESULT RendererInputPin::CompleteConnect(IPin* peer) {
  return renderer_->OnConnected(mt_);
}
void RendererInputPin::BreakConnect() {
  renderer_->OnDisconnected();
  BaseInputPin::BreakConnect();
}

RendererBase::RendererBase(REFCLSID clsid, std::wstring pin_name, bool scheduled)
    : BaseFilter(clsid), pin_(this, std::move(pin_name)), scheduled_(scheduled) {}

HRESULT RendererBase::QueryInterfaceImpl(REFIID riid, void** ppv) {
  if (riid == IID_IMediaSeeking) return ReturnInterface(static_cast<IMediaSeeking*>(this), ppv);
  return BaseFilter::QueryInterfaceImpl(riid, ppv);
}

STDMETHODIMP RendererBase::GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) {
  if (!State) return E_POINTER;
  std::unique_lock<platform::CheckedMutex> g(render_lock_);
  *State = state_;
  // Only a connected, paused renderer can still be waiting for data. Without a connection no
  // sample would ever end the wait.
  if (*State != State_Paused || !pin_.IsConnected()) return S_OK;
  auto ready = [this] { return ready_ || state_ != State_Paused; };
  if (dwMilliSecsTimeout == INFINITE) {
    render_cv_.wait(g, ready);
  } else {
    render_cv_.wait_for(g, std::chrono::milliseconds(dwMilliSecsTimeout), ready);
  }
  *State = state_;
  return (*State == State_Paused && !ready_) ? VFW_S_STATE_INTERMEDIATE : S_OK;
}

bool RendererBase::ReadClock(REFERENCE_TIME* now) {
  ComPtr<IReferenceClock> c = clock();
  return c && SUCCEEDED(c->GetTime(now));
}

// Returns with the lock held again, but anything read before the call may be out of date.
bool RendererBase::ReadClockUnlocked(std::unique_lock<platform::CheckedMutex>& lock, REFERENCE_TIME* now) {
  ORVIK_ASSERT_LOCK_HOLDS(lock, render_lock_);
  lock.unlock();
  const bool ok = ReadClock(now);
  lock.lock();
  return ok;
}

// While running, stream time is the clock minus run_start_: 50,000,000 - 30,000,000 is 20,000,000,
// or 2 s. A start still in the future gives 0, and without a clock reading the paused time is
// used.
REFERENCE_TIME RendererBase::ClockStreamTime_Locked(bool have_now, REFERENCE_TIME now) {
  ORVIK_ASSERT_HELD(render_lock_);
  if (state_ != State_Running || !have_now) return paused_stream_time_;
  return std::max<REFERENCE_TIME>(0, now - run_start_);
}

// Returns S_OK when the sample may be rendered and S_FALSE when it must be dropped. Each wakeup
// checks everything again, because a pause and a new run move run_start_ and with it the due time.
HRESULT RendererBase::WaitForTime_Locked(std::unique_lock<platform::CheckedMutex>& lock, REFERENCE_TIME stream_time,
                                         uint64_t generation) {
  ORVIK_ASSERT_LOCK_HOLDS(lock, render_lock_);
  for (;;) {
    if (flushing_ || state_ == State_Stopped || generation != generation_) return S_FALSE;
    if (state_ == State_Paused) {
      render_cv_.wait(lock);
      continue;
    }
    // Unscheduled renderers are held back by pause but not by the clock.
    if (!scheduled_) return S_OK;
    REFERENCE_TIME now = 0;
    const bool have_now = ReadClockUnlocked(lock, &now);
    // The lock was left for the clock: what it guards may have changed meanwhile.
    if (flushing_ || state_ != State_Running || generation != generation_) continue;
    if (!have_now) return S_OK;
    REFERENCE_TIME due = run_start_ + stream_time;
    if (now >= due) return S_OK;
    // Converts 100 ns units to microseconds, rounding up: 5 units left become 1 µs. Rounding down
    // would give 0 and make the loop spin.
    render_cv_.wait_for(lock, std::chrono::microseconds((due - now + 9) / 10));
  }
}

// Blocks the calling thread until the sample is due. In Paused the first sample sets ready_, which
// completes GetState's wait, and then stays here until the graph runs.
HRESULT RendererBase::ReceiveSample(IMediaSample* sample) {
  if (state_ == State_Stopped) return VFW_E_WRONG_STATE;
  REFERENCE_TIME start = 0, end = 0;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  LONG length = sample->GetActualDataLength();
  uint64_t generation;
  double rate;
  REFERENCE_TIME seg_len;
  {
    std::unique_lock<platform::CheckedMutex> g(render_lock_);
    if (flushing_) return S_FALSE;
    if (eos_) return VFW_E_SAMPLE_REJECTED_EOS;
    // A sample without times is due when the previous one ends.
    if (FAILED(sample->GetTime(&start, &end))) start = end = last_end_;
    generation = generation_;
    rate = seg_rate_;
    seg_len = seg_stop_ >= seg_start_ ? seg_stop_ - seg_start_ : -1;
    if (!ready_) {
      ready_ = true;
      render_cv_.notify_all();
    }
    HRESULT hr = WaitForTime_Locked(g, std::max<REFERENCE_TIME>(start, 0), generation);
    if (hr != S_OK) return hr;
    OnAdmitted_Locked();
  }
  (void)seg_len;
  // Trim a lead-in before the segment start to whole frames.
  if (start < 0 && length > 0) {
    const WAVEFORMATEX* wfx = pin_.media_type().WaveFormat();
    WaveLayout layout;
    if (wfx && ParsePcmWaveFormat(wfx, pin_.media_type().get().cbFormat, &layout)) {
      // For a start of -1,000,000 (100 ms) at rate 1, 48000 Hz and 4-byte frames, 4800 frames or
      // 19200 bytes are skipped. At rate 2 the same stream time covers twice the media.
      double media_units = static_cast<double>(-start) * rate;
      auto frames = static_cast<LONGLONG>(std::llround(media_units * layout.sample_rate / kUnitsPerSecond));
      LONGLONG bytes = frames * layout.block_align;
      if (bytes >= length) return S_OK;  // all lead-in
      data += bytes;
      length -= static_cast<LONG>(bytes);
      start = 0;
    }
  }
  HRESULT hr = DoRenderSample(sample, data, length, start, end);
  {
    std::lock_guard<platform::CheckedMutex> g(render_lock_);
    // A sample from a dropped stream must not move last_end_, which was reset to 0 for the next
    // one.
    if (generation == generation_ && end > last_end_) last_end_ = end;
  }
  if (FAILED(hr)) {
    bool expected;
    {
      std::lock_guard<platform::CheckedMutex> g(render_lock_);
      // A failure during a flush, a stop or a change of stream is a normal result of cutting the
      // sample short. Other failures reach the graph as EC_ERRORABORT.
      expected = flushing_ || state_ == State_Stopped || generation != generation_;
    }
    if (!expected) NotifyEvent(EC_ERRORABORT, hr, 0);
  }
  return hr;
}

HRESULT RendererBase::ReceiveEndOfStream() {
  uint64_t generation;
  {
    std::unique_lock<platform::CheckedMutex> g(render_lock_);
    if (flushing_ || state_ == State_Stopped) return S_OK;
    if (eos_) return S_OK;
    eos_ = true;
    // A stream that ends without any sample must also complete the pause, or GetState would keep
    // reporting an intermediate state.
    ready_ = true;
    render_cv_.notify_all();
    generation = generation_;
    // Waits for the end time of the last sample, so completion is announced once the stream has
    // played out.
    if (WaitForTime_Locked(g, last_end_, generation) != S_OK) return S_OK;
    OnAdmitted_Locked();
  }
  DoEndOfStream();
  {
    std::lock_guard<platform::CheckedMutex> g(render_lock_);
    // Checked again because DoEndOfStream ran without the lock. complete_sent_ limits each stream
    // to one EC_COMPLETE.
    if (generation != generation_ || flushing_ || state_ == State_Stopped || complete_sent_) return S_OK;
    complete_sent_ = true;
  }
  // The filter pointer lets FilterGraph::Notify tell the renderers apart when it counts
  // completions.
  NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
  return S_OK;
}

HRESULT RendererBase::ReceiveBeginFlush() {
  {
    std::lock_guard<platform::CheckedMutex> g(render_lock_);
    // Set before the notify, so a thread blocked in WaitForTime_Locked wakes, sees it and gives up
    // its sample.
    flushing_ = true;
    render_cv_.notify_all();
  }
  OnBeginFlush();
  return S_OK;
}

HRESULT RendererBase::ReceiveEndFlush() {
  REFERENCE_TIME now = 0;
  const bool have_now = ReadClock(&now);
  {
    std::lock_guard<platform::CheckedMutex> g(render_lock_);
    flushing_ = false;
    ForgetStream_Locked();
    // A flush while running restarts the stream clock: the graph re-runs after a seek, but a
    // stream restarted underneath (a rate change) must not wait for the old timeline.
    if (state_ == State_Running && have_now) run_start_ = now;
  }
  OnEndFlush();
  return S_OK;
}

HRESULT RendererBase::ReceiveNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  {
    std::lock_guard<platform::CheckedMutex> g(render_lock_);
    seg_start_ = start;
    seg_stop_ = stop;
    // Positions are scaled by this rate, so a zero or negative one is stored as 1.0. OnNewSegment
    // still gets the value as received.
    seg_rate_ = rate > 0 ? rate : 1.0;
    segment_valid_ = true;
  }
  OnNewSegment(start, stop, rate);
  return S_OK;
}

HRESULT RendererBase::OnStop() {
  std::lock_guard<platform::CheckedMutex> g(render_lock_);
  // The new generation, together with the notify, releases a sample that is still waiting for its
  // time.
  ForgetStream_Locked();
  render_cv_.notify_all();
  return S_OK;
}

// Clears what belongs to one stream. With segment_valid_ false, GetCurrentPosition asks upstream
// until the next NewSegment. run_start_ and flushing_ are left to the callers.
void RendererBase::ForgetStream_Locked() {
  ORVIK_ASSERT_HELD(render_lock_);
  eos_ = false;
  complete_sent_ = false;
  ready_ = false;
  segment_valid_ = false;
  last_end_ = 0;
  paused_stream_time_ = 0;
  ++generation_;
}

HRESULT RendererBase::OnPause(FILTER_STATE from) {
  REFERENCE_TIME now = 0;
  const bool have_now = from == State_Running && ReadClock(&now);
  std::lock_guard<platform::CheckedMutex> g(render_lock_);
  if (have_now) {
    // state_ is already Paused; measure with the run start still in place.
    paused_stream_time_ = std::max<REFERENCE_TIME>(0, now - run_start_);
  }
  // Leaving Stopped needs a fresh sample before the pause is complete. From Running, ready_ keeps
  // its value.
  if (from == State_Stopped) ready_ = false;
  render_cv_.notify_all();
  return S_OK;
}

HRESULT RendererBase::OnRun(REFERENCE_TIME start) {
  std::lock_guard<platform::CheckedMutex> g(render_lock_);
  // Must be set before the notify, since woken threads work out their due time from it.
  run_start_ = start;
  render_cv_.notify_all();
  return S_OK;
}

// Returns null when the pin is not connected or its peer has no IMediaSeeking.
ComPtr<IMediaSeeking> RendererBase::SeekingTarget() {
  ComPtr<IMediaSeeking> s;
  std::lock_guard<std::recursive_mutex> g(filter_lock_);
  if (IPin* peer = pin_.peer()) peer->QueryInterface(IID_IMediaSeeking, s.put_void());
  return s;
}

STDMETHODIMP RendererBase::SetRate(double dRate) {
  // Written as a negated comparison so that NaN is refused along with zero and negative rates.
  if (!(dRate > 0) || !std::isfinite(dRate)) return E_INVALIDARG;
  HRESULT hr = CheckRate(dRate);
  if (FAILED(hr)) return hr;
  return SeekingPassThrough::SetRate(dRate);
}

// Takes played time from the device if it reports one, else from the clock, or from last_end_ when
// unscheduled. Without a valid segment, or when stopped, the question goes upstream.
STDMETHODIMP RendererBase::GetCurrentPosition(LONGLONG* pCurrent) {
  if (!pCurrent) return E_POINTER;
  REFERENCE_TIME device_time = 0;
  bool have_device = DevicePlayedTime(&device_time);
  REFERENCE_TIME now = 0;
  const bool have_now = !have_device && scheduled_ && ReadClock(&now);
  {
    std::lock_guard<platform::CheckedMutex> g(render_lock_);
    if (segment_valid_ && state_ != State_Stopped) {
      REFERENCE_TIME played =
          have_device ? device_time : (scheduled_ ? ClockStreamTime_Locked(have_now, now) : last_end_);
      // The clock runs on after the last sample, so played time is held at the end of the data.
      if (scheduled_ && !have_device && eos_ && played > last_end_) played = last_end_;
      // A segment starting at 100,000,000 with 20,000,000 played at rate 1.5 gives 130,000,000, or
      // 13 s.
      auto pos = seg_start_ + static_cast<REFERENCE_TIME>(std::llround(static_cast<double>(played) * seg_rate_));
      // A stop before the start means the segment has no end to clamp to. Once completion is sent
      // the exact stop is reported, even if the played time falls short of it.
      if (seg_stop_ >= seg_start_ && (pos > seg_stop_ || complete_sent_)) pos = seg_stop_;
      *pCurrent = pos;
      return S_OK;
    }
  }
  return SeekingPassThrough::GetCurrentPosition(pCurrent);
}

}  // namespace orvik::media
