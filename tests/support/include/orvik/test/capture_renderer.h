// A renderer for tests: takes PCM or float audio, runs unclocked (as fast as the graph delivers),
// and records every byte, the connection's media type, the segments and the end-of-stream calls.
// It offers no IBasicAudio. Thread-safe: the recording is read from the test thread while the
// streaming thread writes it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "orvik/platform/media/renderer_base.h"

namespace orvik::test {

// {6D3C1F2A-4B5E-4C7D-9E8F-0A1B2C3D4E5F}: a CLSID of the tests' own.
inline constexpr CLSID CLSID_CaptureRenderer = {
    0x6D3C1F2A, 0x4B5E, 0x4C7D, {0x9E, 0x8F, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}};

struct CapturedSegment {
  REFERENCE_TIME start = 0, stop = 0;
  double rate = 1.0;
  bool has_first_sample = false;
  REFERENCE_TIME first_sample_start = 0;  // stream time of the first sample after the segment began
  size_t byte_offset = 0;                 // where this segment's bytes begin in Bytes()
};

class CaptureRenderer final : public media::RendererBase {
 public:
  // A new renderer with one reference held by the result.
  static ComPtr<CaptureRenderer> Create();

  HRESULT CheckMediaType(const media::MediaType& mt) override;
  HRESULT OnConnected(const media::MediaType& mt) override;

  std::vector<uint8_t> Bytes();
  size_t ByteCount();
  media::MediaType ConnectedType();
  std::vector<CapturedSegment> Segments();
  int EndOfStreamCount();
  int SampleCount();
  // Waits until EndOfStream has been seen `count` times in total; false on timeout.
  bool WaitForEndOfStream(int count, std::chrono::milliseconds timeout);
  // Waits until at least `bytes` bytes have arrived; false on timeout.
  bool WaitForBytes(size_t bytes, std::chrono::milliseconds timeout);
  void Clear();
  // Makes each sample take this long to render, so a test can act while the stream is under way
  // (still unclocked: no wait for sample times).
  void SetSampleDelay(std::chrono::milliseconds delay);
  // With recording off, each sample is still copied (into one reused scratch buffer, as a consumer
  // would) and counted, but not kept: for benchmarks over long files.
  void SetRecording(bool record);

  IBaseFilter* filter() { return this; }
  IPin* input() { return &pin_; }

 protected:
  HRESULT DoRenderSample(IMediaSample* sample, BYTE* data, LONG length, REFERENCE_TIME start,
                         REFERENCE_TIME end) override;
  HRESULT DoEndOfStream() override;
  void OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

 private:
  CaptureRenderer();

  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<uint8_t> bytes_;
  media::MediaType type_;
  std::vector<CapturedSegment> segments_;
  int eos_ = 0;
  int samples_ = 0;
  std::atomic<long long> delay_ms_{0};
  bool record_ = true;
  size_t counted_ = 0;
  std::vector<uint8_t> scratch_;
};

}  // namespace orvik::test
