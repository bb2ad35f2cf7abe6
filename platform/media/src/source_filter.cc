// Streaming output pins: the push loop and seeking.
#include "orvik/platform/media/source_filter.h"

#include <cmath>

#include "orvik/platform/media/events.h"
#include "orvik/platform/media/ids.h"
#include "orvik/platform/media/status.h"

namespace orvik::media {

// Pushes samples from a source to the connected input on a thread of its own, and answers seeking
// calls for that stream. Active starts the thread and Inactive stops it; in between, ThreadProc
// takes a buffer, has the source fill it and delivers it. stream_lock_ guards the positions, the
// rate and the thread object. ThreadProc does not take that lock itself and gets its start, stop
// and rate by value, so the thread can be joined with the lock held. A seek on an active pin
// replaces the thread inside a flush.
StreamingOutputPin::~StreamingOutputPin() {
  std::lock_guard<platform::CheckedMutex> g(stream_lock_);
  StopThread_Locked();
}

STDMETHODIMP StreamingOutputPin::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IMediaSeeking) return ReturnInterface(static_cast<IMediaSeeking*>(this), ppv);
  return BasePin::QueryInterface(riid, ppv);
}

HRESULT StreamingOutputPin::Active() {
  HRESULT hr = BaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  std::lock_guard<platform::CheckedMutex> g(stream_lock_);
  active_ = true;
  StartThread_Locked();
  return S_OK;
}

HRESULT StreamingOutputPin::Inactive() {
  // Decommitting first wakes a thread waiting for a free buffer.
  HRESULT hr = BaseOutputPin::Inactive();
  std::lock_guard<platform::CheckedMutex> g(stream_lock_);
  active_ = false;
  StopThread_Locked();
  return hr;
}

void StreamingOutputPin::StartThread_Locked() {
  ORVIK_ASSERT_HELD(stream_lock_);
  // The old thread must be joined first, since assigning to a joinable std::thread ends the
  // program. The flag is cleared only after that, or the old loop could miss its request to stop.
  StopThread_Locked();
  stop_requested_ = false;
  thread_ = std::thread(&StreamingOutputPin::ThreadProc, this, start_, stop_, rate_);
}

// The join lasts until ThreadProc returns, so a thread that may be blocked has to be freed
// beforehand: Inactive does it by decommitting, Restart_Locked by flushing.
void StreamingOutputPin::StopThread_Locked() {
  ORVIK_ASSERT_HELD(stream_lock_);
  stop_requested_ = true;
  if (thread_.joinable()) thread_.join();
}

// An inactive pin only keeps the new values for the next Active. Otherwise the order matters: the
// old thread must be gone before the flush ends, or it could deliver samples from the old position
// into the new stream.
void StreamingOutputPin::Restart_Locked() {
  ORVIK_ASSERT_HELD(stream_lock_);
  if (!active_) return;
  stop_requested_ = true;
  // Flushing unblocks a thread waiting inside the downstream Receive or EndOfStream.
  DeliverBeginFlush();
  if (thread_.joinable()) thread_.join();
  DeliverEndFlush();
  StartThread_Locked();
}

void StreamingOutputPin::ThreadProc(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  REFERENCE_TIME duration = source_->Duration();
  // A negative stop means play to the end, and a stop beyond the duration is cut back to it.
  REFERENCE_TIME seg_stop = (stop < 0 || stop > duration) ? duration : stop;
  HRESULT hr = source_->StartStreaming(start, seg_stop, rate);
  if (FAILED(hr)) {
    filter_->NotifyEvent(EC_ERRORABORT, hr, 0);
    // The end of stream follows even a failed start, so that downstream is not left waiting for
    // data.
    DeliverEndOfStream();
    return;
  }
  DeliverNewSegment(start, seg_stop, rate);
  while (!stop_requested_) {
    ComPtr<IMediaSample> sample;
    if (FAILED(GetDeliveryBuffer(sample.put()))) return;  // decommitted: stopping
    hr = source_->FillBuffer(sample.get());
    // A stop or seek came while the source was filling the buffer. The sample is dropped, and no
    // end of stream is sent for the abandoned run.
    if (stop_requested_) return;
    if (hr == S_OK) {
      // S_FALSE (flushing) or a failure (the receiver reports its own errors) ends the loop.
      if (Deliver(sample.get()) != S_OK) return;
      continue;
    }
    // Any result but S_OK ends the stream; a failure is reported first, while a success code such
    // as S_FALSE is a normal end. The buffer goes back before the end-of-stream call, which can
    // block downstream.
    sample.reset();
    if (FAILED(hr)) filter_->NotifyEvent(EC_ERRORABORT, hr, 0);
    DeliverEndOfStream();
    return;
  }
}

STDMETHODIMP StreamingOutputPin::GetCapabilities(DWORD* pCapabilities) {
  if (!pCapabilities) return E_POINTER;
  *pCapabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                   AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
  return S_OK;
}

STDMETHODIMP StreamingOutputPin::GetDuration(LONGLONG* pDuration) {
  if (!pDuration) return E_POINTER;
  *pDuration = source_->Duration();
  return S_OK;
}

STDMETHODIMP StreamingOutputPin::GetStopPosition(LONGLONG* pStop) {
  if (!pStop) return E_POINTER;
  std::lock_guard<platform::CheckedMutex> g(stream_lock_);
  REFERENCE_TIME d = source_->Duration();
  *pStop = (stop_ < 0 || stop_ > d) ? d : stop_;
  return S_OK;
}

// Reports where the stream was last set to start, not how far the thread has pushed.
STDMETHODIMP StreamingOutputPin::GetCurrentPosition(LONGLONG* pCurrent) {
  if (!pCurrent) return E_POINTER;
  std::lock_guard<platform::CheckedMutex> g(stream_lock_);
  *pCurrent = start_;
  return S_OK;
}

// Works out both positions in locals, brings them into range and only then stores them, all under
// stream_lock_, so that the restarted thread gets a matching pair.
STDMETHODIMP StreamingOutputPin::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                              DWORD dwStopFlags) {
  DWORD cur_mode = dwCurrentFlags & AM_SEEKING_PositioningBitsMask;
  DWORD stop_mode = dwStopFlags & AM_SEEKING_PositioningBitsMask;
  if ((cur_mode != AM_SEEKING_NoPositioning && !pCurrent) || (stop_mode != AM_SEEKING_NoPositioning && !pStop)) {
    return E_POINTER;
  }
  std::lock_guard<platform::CheckedMutex> g(stream_lock_);
  REFERENCE_TIME duration = source_->Duration();
  // The stored stop may be negative, meaning the end. A relative stop needs a real time to add to,
  // so it is resolved first.
  REFERENCE_TIME stop_now = (stop_ < 0 || stop_ > duration) ? duration : stop_;
  REFERENCE_TIME new_start = start_;
  REFERENCE_TIME new_stop = stop_;
  switch (cur_mode) {
    case AM_SEEKING_AbsolutePositioning:
      new_start = *pCurrent;
      break;
    case AM_SEEKING_RelativePositioning:
      new_start = start_ + *pCurrent;
      break;
    case AM_SEEKING_IncrementalPositioning:
      new_start = start_ + *pCurrent;
      break;
    default:
      break;
  }
  switch (stop_mode) {
    case AM_SEEKING_AbsolutePositioning:
      new_stop = *pStop;
      break;
    case AM_SEEKING_RelativePositioning:
      new_stop = stop_now + *pStop;
      break;
    case AM_SEEKING_IncrementalPositioning:
      // Counted from the new start, not the old one: a start of 20 s with an increment of 5 s
      // stops at 25 s.
      new_stop = new_start + *pStop;
      break;
    default:
      break;
  }
  if (new_start < 0) new_start = 0;
  if (new_start > duration) new_start = duration;
  // A negative stop keeps its meaning and is not clamped. With a duration of 60 s, a start of 70 s
  // and a stop of 50 s both become 60 s.
  if (new_stop >= 0 && new_stop > duration) new_stop = duration;
  if (new_stop >= 0 && new_stop < new_start) new_stop = new_start;
  start_ = new_start;
  stop_ = new_stop;
  // The caller gets back the absolute position after clamping, in whichever mode it was given.
  if (cur_mode != AM_SEEKING_NoPositioning && (dwCurrentFlags & AM_SEEKING_ReturnTime)) *pCurrent = start_;
  if (stop_mode != AM_SEEKING_NoPositioning && (dwStopFlags & AM_SEEKING_ReturnTime)) *pStop = stop_;
  // A new current position restarts the stream; a new stop position alone does too, since the
  // running segment was announced with the old end.
  if (cur_mode != AM_SEEKING_NoPositioning || stop_mode != AM_SEEKING_NoPositioning) Restart_Locked();
  return S_OK;
}

STDMETHODIMP StreamingOutputPin::SetRate(double dRate) {
  if (!(dRate > 0) || !std::isfinite(dRate)) return E_INVALIDARG;
  std::lock_guard<platform::CheckedMutex> g(stream_lock_);
  if (dRate == rate_) return S_OK;
  rate_ = dRate;
  return S_OK;
}

STDMETHODIMP StreamingOutputPin::GetRate(double* pdRate) {
  if (!pdRate) return E_POINTER;
  std::lock_guard<platform::CheckedMutex> g(stream_lock_);
  *pdRate = rate_;
  return S_OK;
}

}  // namespace orvik::media
