// Output pins that push samples from a streaming thread of their own, and the source-filter base
// built on them. The thread runs while the filter is paused or running: it announces the segment,
// then asks its StreamSource for one buffer at a time and delivers it downstream, ending with
// EndOfStream (or EC_ERRORABORT when the source fails).
//
//   Stopped --Active()--> streaming thread runs --(end / error / Inactive())--> thread ends
//   SetPositions while active: BeginFlush downstream, join the thread, EndFlush, restart at the
//   new position with a new segment.
//
// Threads: Active/Inactive come from the graph's thread under the filter lock; SetPositions and
// SetRate from any thread. `stream_lock_` serialises starting and stopping the thread (the
// methods named ..._Locked need it held); it is never taken by the streaming thread itself.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "orvik/platform/media/filter_base_classes.h"
#include "orvik/platform/media/seeking_pass_through.h"
#include "orvik/platform/win32/checked_mutex.h"

namespace orvik::media {

// What a streaming pin asks its owner for. Called on the streaming thread, except Duration.
class StreamSource {
 public:
  // Prepares reading from media time `start`, for a segment ending at `stop`, at `rate`.
  virtual HRESULT StartStreaming(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;
  // Fills one buffer and stamps its times: S_OK with data, S_FALSE at the end of the segment
  // (no data), a failure when the stream cannot be read.
  virtual HRESULT FillBuffer(IMediaSample* sample) = 0;
  // Length of the stream in media time.
  virtual REFERENCE_TIME Duration() = 0;

 protected:
  ~StreamSource() = default;
};

class StreamingOutputPin : public BaseOutputPin, public MediaTimeSeeking {
 public:
  StreamingOutputPin(BaseFilter* filter, std::wstring name, StreamSource* source)
      : BaseOutputPin(filter, std::move(name)), source_(source) {}
  ~StreamingOutputPin() override;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return filter_->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return filter_->Release(); }

  HRESULT Active() override;
  HRESULT Inactive() override;

  // IMediaSeeking: the positions, rate and duration the stream plays with (the time formats and
  // the rest from MediaTimeSeeking).
  STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
  STDMETHODIMP GetStopPosition(LONGLONG* pStop) override;
  STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
  STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
  STDMETHODIMP SetRate(double dRate) override;
  STDMETHODIMP GetRate(double* pdRate) override;

 private:
  void StartThread_Locked();
  void StopThread_Locked();
  void ThreadProc(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
  // Restarts a running stream at the positions now set (flushing downstream first).
  void Restart_Locked();

  StreamSource* source_;  // the owning filter; not a reference
  platform::CheckedMutex stream_lock_;
  std::thread thread_;
  std::atomic<bool> stop_requested_{false};
  bool active_ = false;
  // Media-time positions for the next segment; `stop_` of -1 means "to the end".
  REFERENCE_TIME start_ = 0;
  REFERENCE_TIME stop_ = -1;
  double rate_ = 1.0;
};

// A source filter: no input, streaming output pins. Derived classes create their pins.
class SourceFilter : public BaseFilter {
 public:
  using BaseFilter::BaseFilter;
};

}  // namespace orvik::media
