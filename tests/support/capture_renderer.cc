/*
 * Ends a filter graph in memory: it accepts PCM or float audio and keeps the delivered bytes, or
 * only counts them, along with segments and end-of-stream marks. The rendering callbacks update
 * this state under lock_ and then notify cv_, on which the two Wait methods sleep. The getters
 * return copies taken under the same lock, so a test can read while the graph runs. record_
 * selects whether bytes_ or counted_ holds the byte total.
 */
#include "orvik/test/capture_renderer.h"

#include <cstring>
#include <thread>

namespace orvik::test {

CaptureRenderer::CaptureRenderer() : RendererBase(CLSID_CaptureRenderer, L"In", /*scheduled=*/false) {}

ComPtr<CaptureRenderer> CaptureRenderer::Create() {
  ComPtr<CaptureRenderer> r;
  r.attach(new CaptureRenderer());
  return r;
}

HRESULT CaptureRenderer::CheckMediaType(const media::MediaType& mt) {
  const AM_MEDIA_TYPE& m = mt.get();
  if (m.majortype != MEDIATYPE_Audio) return VFW_E_TYPE_NOT_ACCEPTED;
  if (m.subtype != MEDIASUBTYPE_PCM && m.subtype != MEDIASUBTYPE_IEEE_FLOAT) return VFW_E_TYPE_NOT_ACCEPTED;
  media::WaveLayout layout;
  return media::ParsePcmWaveFormat(mt.WaveFormat(), m.cbFormat, &layout) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CaptureRenderer::OnConnected(const media::MediaType& mt) {
  std::lock_guard<std::mutex> g(lock_);
  type_ = mt;
  return S_OK;
}

HRESULT CaptureRenderer::DoRenderSample(IMediaSample*, BYTE* data, LONG length, REFERENCE_TIME start, REFERENCE_TIME) {
  // The delay is slept before lock_ is taken, so readers and waiters are not blocked by a slow
  // sample.
  if (long long d = delay_ms_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(d));
  std::lock_guard<std::mutex> g(lock_);
  // Fills in the start time once per segment; samples that arrive before any segment leave none.
  if (!segments_.empty() && !segments_.back().has_first_sample) {
    segments_.back().has_first_sample = true;
    segments_.back().first_sample_start = start;
  }
  if (record_) {
    bytes_.insert(bytes_.end(), data, data + length);
  } else {
    // The bytes are still copied when not recorded, but the buffer grows only to the largest
    // sample, not with the stream.
    if (scratch_.size() < static_cast<size_t>(length)) scratch_.resize(length);
    std::memcpy(scratch_.data(), data, length);
    counted_ += length;
  }
  ++samples_;
  cv_.notify_all();
  return S_OK;
}

HRESULT CaptureRenderer::DoEndOfStream() {
  std::lock_guard<std::mutex> g(lock_);
  ++eos_;
  cv_.notify_all();
  return S_OK;
}

void CaptureRenderer::OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  std::lock_guard<std::mutex> g(lock_);
  CapturedSegment s;
  s.start = start;
  s.stop = stop;
  s.rate = rate;
  s.byte_offset = bytes_.size();
  segments_.push_back(s);
}

std::vector<uint8_t> CaptureRenderer::Bytes() {
  std::lock_guard<std::mutex> g(lock_);
  return bytes_;
}
size_t CaptureRenderer::ByteCount() {
  std::lock_guard<std::mutex> g(lock_);
  return record_ ? bytes_.size() : counted_;
}
media::MediaType CaptureRenderer::ConnectedType() {
  std::lock_guard<std::mutex> g(lock_);
  return type_;
}
std::vector<CapturedSegment> CaptureRenderer::Segments() {
  std::lock_guard<std::mutex> g(lock_);
  return segments_;
}
int CaptureRenderer::EndOfStreamCount() {
  std::lock_guard<std::mutex> g(lock_);
  return eos_;
}
int CaptureRenderer::SampleCount() {
  std::lock_guard<std::mutex> g(lock_);
  return samples_;
}
bool CaptureRenderer::WaitForEndOfStream(int count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> g(lock_);
  // The count runs since construction or the last Clear, so a mark already reached returns at
  // once; false means the timeout passed.
  return cv_.wait_for(g, timeout, [&] { return eos_ >= count; });
}
bool CaptureRenderer::WaitForBytes(size_t bytes, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> g(lock_);
  return cv_.wait_for(g, timeout, [&] { return (record_ ? bytes_.size() : counted_) >= bytes; });
}
// Keeps the connected type, the delay and the recording mode. Samples that follow belong to no
// segment until the next OnNewSegment.
void CaptureRenderer::Clear() {
  std::lock_guard<std::mutex> g(lock_);
  bytes_.clear();
  counted_ = 0;
  segments_.clear();
  eos_ = 0;
  samples_ = 0;
}

}  // namespace orvik::test

namespace orvik::test {
void CaptureRenderer::SetSampleDelay(std::chrono::milliseconds delay) {
  delay_ms_ = delay.count();
}
void CaptureRenderer::SetRecording(bool record) {
  // Neither tally is carried over, so a switch in mid-stream makes ByteCount report the other one;
  // set the mode before data flows.
  std::lock_guard<std::mutex> g(lock_);
  record_ = record;
}
}  // namespace orvik::test
