// Base of one-input, one-output transform filters (decoders, converters, effects). Samples are
// handled on the caller's (upstream streaming) thread and delivered downstream; flushes, segments
// and end of stream pass through; the output pin answers IMediaSeeking by asking upstream, so the
// graph's seeks reach the source.
//
// A derived filter handles samples in one of two ways:
//   - one output buffer per input sample: override Transform, which fills a buffer the base got
//     from the output allocator (times and flags already copied from the input);
//   - any amount of output per input (decoders, rate converters): override ReceiveSample and hand
//     the bytes to DeliverBytes, which cuts them into as many buffers as needed.
//
// Threads: connection and state calls on the graph's thread under the filter lock; Receive,
// EndOfStream and NewSegment on the upstream streaming thread, serialised by `stream_lock_`;
// BeginFlush/EndFlush on the seeking thread (EndFlush takes `stream_lock_` once Receive has
// returned). The stream hooks below run with `stream_lock_` held, and a derived filter's `_Locked`
// helpers assert it (ORVIK_ASSERT_HELD(stream_lock_)). The filter lock is never held while
// delivering downstream.
#pragma once

#include <mutex>
#include <string>

#include "orvik/platform/media/filter_base_classes.h"
#include "orvik/platform/media/seeking_pass_through.h"
#include "orvik/platform/media/stream_time.h"
#include "orvik/platform/win32/checked_mutex.h"

namespace orvik::media {

class TransformFilter;

class TransformInputPin final : public BaseInputPin {
 public:
  TransformInputPin(TransformFilter* filter, std::wstring name);
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
  HRESULT CheckMediaType(const MediaType& mt) override;
  HRESULT CompleteConnect(IPin* peer) override;
  void BreakConnect() override;

 private:
  TransformFilter* transform_;  // the owning filter; not a reference
};

// IMediaSeeking passes upstream, to the seeker behind the input pin.
class TransformOutputPin final : public BaseOutputPin, public SeekingPassThrough {
 public:
  TransformOutputPin(TransformFilter* filter, std::wstring name);

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return filter_->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return filter_->Release(); }

  HRESULT CheckMediaType(const MediaType& mt) override;
  HRESULT GetMediaType(int index, MediaType* mt) override;
  HRESULT CompleteConnect(IPin* peer) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

 private:
  ComPtr<IMediaSeeking> SeekingTarget() override;
  TransformFilter* transform_;  // the owning filter; not a reference
};

class TransformFilter : public BaseFilter {
 public:
  TransformFilter(REFCLSID clsid, std::wstring input_name, std::wstring output_name);

  int PinCount() override { return 2; }
  BasePin* GetPin(int index) override;

  // --- Types and connection (graph thread, filter lock held) ---
  // The input the filter takes, the outputs it offers for the connected input (index 0 first),
  // and whether a given pair works. The default CheckTransform accepts exactly the types
  // GetOutputType offers (major, sub and format type and format block).
  virtual HRESULT CheckInputType(const MediaType& in) = 0;
  virtual HRESULT GetOutputType(int index, const MediaType& in, MediaType* out) = 0;
  virtual HRESULT CheckTransform(const MediaType& in, const MediaType& out);
  virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
  // A type was agreed on a pin (a failure undoes the connection), or the input let go.
  virtual HRESULT OnInputConnected(const MediaType& mt) { return S_OK; }
  virtual void OnInputDisconnected() {}
  virtual HRESULT OnOutputConnected(const MediaType& mt) { return S_OK; }

  // --- Streaming (stream lock held) ---
  // One input sample, the output connected and the filter running or paused. A failure of its
  // own other than a stop (VFW_E_WRONG_STATE, VFW_E_NOT_COMMITTED) stops the stream with
  // EC_ERRORABORT; a failure refused downstream is reported by the filter downstream.
  // Default: fills one output buffer through Transform and delivers it.
  virtual HRESULT ReceiveSample(IMediaSample* in);
  // Fills `out` from `in` (data, length, and any times it changes; the base copies times and
  // flags first). S_FALSE: nothing to deliver for this input.
  virtual HRESULT Transform(IMediaSample* in, IMediaSample* out) { return E_NOTIMPL; }
  // Before end of stream is passed on (output connected): deliver what is still buffered.
  virtual HRESULT EndOfStreamHook() { return S_OK; }
  // A flush ended: forget the stream so far.
  virtual void FlushHook() {}
  // The filter left the stopped state: a fresh stream begins.
  virtual void StartStreamingHook() {}
  virtual void NewSegmentHook(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {}

  TransformInputPin& input() { return input_; }
  TransformOutputPin& output() { return output_; }

 protected:
  friend class TransformInputPin;
  ~TransformFilter() override = default;

  HRESULT OnPause(FILTER_STATE from) override;

  // Delivers `size` bytes in as many output buffers as needed, splitting the time span
  // [start, stop) across them in proportion. Chunks are cut at multiples of `block_align`. The
  // first delivery after a start or a flush is marked as a discontinuity. Returns the first status
  // other than S_OK from downstream (S_FALSE: downstream wants no more). Stream lock held.
  HRESULT DeliverBytes(const BYTE* data, size_t size, LONG block_align, REFERENCE_TIME start, REFERENCE_TIME stop);
  // Fills an allocator request with at least `count` buffers of at least `size` bytes
  // (E_UNEXPECTED when `size` is not positive).
  static HRESULT RequestBuffers(ALLOCATOR_PROPERTIES* request, LONG size, LONG count);

  const MediaType& input_type() const { return input_.media_type(); }
  const MediaType& output_type() const { return output_.media_type(); }
  bool input_connected() const { return input_.IsConnected(); }
  bool output_connected() const { return output_.IsConnected(); }
  // The segment announced upstream (valid while streaming).
  REFERENCE_TIME segment_start() const { return input_.segment_start(); }
  REFERENCE_TIME segment_stop() const { return input_.segment_stop(); }
  double segment_rate() const { return input_.segment_rate(); }
  // The stream time `frames` sample frames after the stream time `base`, for audio at
  // `sample_rate` frames per second: the frames are the file's own, and stream time runs at the
  // segment's rate (see stream_time.h). Stream lock held.
  REFERENCE_TIME StreamTimeAfter(REFERENCE_TIME base, LONGLONG frames, LONGLONG sample_rate) const;

  platform::CheckedMutex stream_lock_;

  TransformInputPin input_;
  TransformOutputPin output_;

 private:
  bool discontinuity_ = true;  // the next DeliverBytes follows a start or a flush; stream lock
};

}  // namespace orvik::media
