// Base of renderer filters: one input pin, the pause/run hand-shake, scheduling, end of stream
// and the renderer's part of seeking.
//
//   Receive while paused: the sample is the pre-roll; the filter becomes "ready" (GetState stops
//   answering VFW_S_STATE_INTERMEDIATE) and the call blocks until Run, a flush or Stop.
//   Receive while running: a renderer scheduled by the clock waits until the sample's start time
//   (run start + sample time) has come; an unclocked one renders at once. DoRenderSample runs
//   without the render lock, so BeginFlush/Stop can always get in and unblock it.
//   EndOfStream: waits for Run like a sample, lets the derived class play out (DoEndOfStream),
//   then sends EC_COMPLETE once (unless a flush or Stop came in between).
//
// Samples that start before the segment start (the lead-in of a seek that landed inside a block)
// are trimmed to the segment start when the type is PCM or float audio.
//
// Position: with a segment under way, the current position is the segment start plus the stream
// time played (PlayedStreamTime) times the segment rate, capped at the segment end; otherwise the
// renderer asks upstream. The time formats are answered here (media time, see
// seeking_pass_through.h); the other IMediaSeeking calls go upstream unchanged, except that
// SetRate asks CheckRate first.
//
// Threads: Receive/EndOfStream/NewSegment on the upstream streaming thread; flushes on the seeking
// thread; state changes on the graph's thread. `render_lock_` guards the fields below it and is
// never held while calling DoRenderSample, DoEndOfStream, another filter or the clock (the time is
// read before the lock is taken, or with the lock left and the state checked again after).
//
// A flush or a stop always reaches a streaming thread that is about to block in an output: the
// flush and stop paths change their flags under the render lock before they interrupt the output,
// and the streaming thread reads what it needs of the output (OnAdmitted_Locked) under the same
// lock in the moment it lets a sample through. So either it sees the flush or stop, or what it
// read is already stale when the output is interrupted.
#pragma once

#include <mutex>

#include "orvik/platform/media/filter_base_classes.h"
#include "orvik/platform/media/seeking_pass_through.h"
#include "orvik/platform/win32/checked_mutex.h"

namespace orvik::media {

class RendererBase;

class RendererInputPin final : public BaseInputPin {
 public:
  RendererInputPin(RendererBase* renderer, std::wstring name);

  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  HRESULT CheckMediaType(const MediaType& mt) override;
  HRESULT CompleteConnect(IPin* peer) override;
  void BreakConnect() override;

 private:
  RendererBase* renderer_;  // owner; not a reference
};

class RendererBase : public BaseFilter, public SeekingPassThrough {
 public:
  // `scheduled` renderers wait for each sample's time on the graph clock; others render at once
  // (a device that paces its writer, or a capture that runs as fast as the graph delivers).
  RendererBase(REFCLSID clsid, std::wstring pin_name, bool scheduled);

  ORVIK_MEDIA_IUNKNOWN

  int PinCount() override { return 1; }
  BasePin* GetPin(int index) override { return index == 0 ? &pin_ : nullptr; }
  STDMETHODIMP GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override;

  // IMediaSeeking: passed upstream (SeekingPassThrough), but for these two.
  STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
  STDMETHODIMP SetRate(double dRate) override;

  // Called by the input pin.
  HRESULT ReceiveSample(IMediaSample* sample);
  HRESULT ReceiveEndOfStream();
  HRESULT ReceiveBeginFlush();
  HRESULT ReceiveEndFlush();
  HRESULT ReceiveNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

  virtual HRESULT CheckMediaType(const MediaType& mt) = 0;
  virtual HRESULT OnConnected(const MediaType& mt) { return S_OK; }
  virtual void OnDisconnected() {}

 protected:
  ~RendererBase() override = default;
  HRESULT QueryInterfaceImpl(REFIID riid, void** ppv) override;

  // Streaming thread, without the render lock. `data`/`length` may be a trimmed part of the
  // sample; `start`/`end` are its stream times. S_FALSE: cut short by a flush (not an error).
  virtual HRESULT DoRenderSample(IMediaSample* sample, BYTE* data, LONG length, REFERENCE_TIME start,
                                 REFERENCE_TIME end) = 0;
  // Streaming thread: play out what is buffered before EC_COMPLETE goes out.
  virtual HRESULT DoEndOfStream() { return S_OK; }
  // Seeking thread, after the render lock was released: unblock DoRenderSample/DoEndOfStream.
  virtual void OnBeginFlush() {}
  virtual void OnEndFlush() {}
  virtual void OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {}
  // Streaming thread, with the render lock held, at the moment a sample or the end of stream is let
  // through to DoRenderSample/DoEndOfStream: a derived class reads here what must agree with the
  // flush and stop flags (an output's generation). Must not block or call out.
  virtual void OnAdmitted_Locked() { ORVIK_ASSERT_HELD(render_lock_); }
  // For the assertions of derived classes' `_Locked` hooks only; never locked from outside.
  const platform::CheckedMutex& render_lock() const { return render_lock_; }
  // S_OK when the renderer can play at `rate`.
  virtual HRESULT CheckRate(double rate) { return S_OK; }
  // The stream time played, when the derived class knows it better than the base (a device's
  // clock); false to use the base's own.
  virtual bool DevicePlayedTime(REFERENCE_TIME* t) { return false; }

  HRESULT OnStop() override;
  HRESULT OnPause(FILTER_STATE from) override;
  HRESULT OnRun(REFERENCE_TIME start) override;

  RendererInputPin pin_;

 private:
  HRESULT WaitForTime_Locked(std::unique_lock<platform::CheckedMutex>& lock, REFERENCE_TIME stream_time,
                             uint64_t generation);
  // The stream time from a clock reading taken before the lock.
  REFERENCE_TIME ClockStreamTime_Locked(bool have_now, REFERENCE_TIME now);
  // Forgets the stream so far, for the end of a flush and a stop: its end, completion, pre-roll,
  // segment and played time; waiters see a new generation.
  void ForgetStream_Locked();
  // Reads the graph clock; false without one. Never called with the render lock held.
  bool ReadClock(REFERENCE_TIME* now);
  // Leaves the render lock for the clock read and takes it back.
  bool ReadClockUnlocked(std::unique_lock<platform::CheckedMutex>& lock, REFERENCE_TIME* now);
  ComPtr<IMediaSeeking> SeekingTarget() override;

  const bool scheduled_;
  platform::CheckedMutex render_lock_;
  platform::CheckedConditionVariable render_cv_;
  bool flushing_ = false;
  bool eos_ = false;            // EndOfStream received since the last flush/stop
  bool complete_sent_ = false;  // EC_COMPLETE sent for this stream
  bool ready_ = false;          // a pre-roll sample or EndOfStream arrived while paused
  bool segment_valid_ = false;  // a NewSegment arrived since the last flush/stop
  uint64_t generation_ = 0;     // bumped by each flush and stop
  REFERENCE_TIME seg_start_ = 0, seg_stop_ = -1;
  double seg_rate_ = 1.0;
  REFERENCE_TIME run_start_ = 0;
  REFERENCE_TIME paused_stream_time_ = 0;
  REFERENCE_TIME last_end_ = 0;  // stream time of the end of the last rendered sample
};

}  // namespace orvik::media
