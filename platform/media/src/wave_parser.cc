// The WAVE parser: reads the RIFF header through IAsyncReader (wave_header.h has its rules),
// offers PCM or float audio on its "output" pin and streams the data chunk in blocks of about
// 100 ms.
#include <algorithm>
#include <cstring>

#include "orvik/platform/media/filter_registry.h"
#include "orvik/platform/media/pull_parser.h"
#include "orvik/platform/media/stream_time.h"
#include "orvik/platform/media/system_filters.h"
#include "wave_header.h"

namespace orvik::media {
namespace {

class WaveParser final : public PullParser, public StreamSource {
 public:
  WaveParser() : PullParser(CLSID_WAVEParser, L"input pin") {}

  // GUID_NULL leaves the subtype open; the header check on connection then decides.
  bool AcceptsSubtype(REFGUID subtype) override { return subtype == MEDIASUBTYPE_WAVE || subtype == GUID_NULL; }

  HRESULT OnReaderConnected(IAsyncReader* reader) override {
    // Parsed into a local, so a failure part way through leaves info_ untouched.
    WaveInfo info;
    HRESULT hr = ParseWaveHeader(reader, &info);
    if (FAILED(hr)) return hr;
    info_ = std::move(info);
    reader_ = reader;
    const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(info_.format.data());
    media_type_ = AudioMediaType(*wfx, static_cast<ULONG>(info_.format.size()));
    // About 100 ms per buffer, in whole frames.
    LONG frames = std::max<LONG>(1, static_cast<LONG>(info_.layout.sample_rate / 10));
    // At 44100 Hz with 4-byte frames this is 4410 * 4 = 17640 bytes. The minimum of one frame
    // covers rates below 10 Hz.
    buffer_bytes_ = frames * info_.layout.block_align;
    outputs_.push_back(std::make_unique<Output>(this));
    return S_OK;
  }

  void OnReaderDisconnected() override {
    RetireOutputs();
    reader_ = nullptr;
  }

  // StreamSource, on the streaming thread.
  HRESULT StartStreaming(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
    // The products below are 128 bits wide because a very large stop time multiplied by the rate
    // overflows 64 bits. At 44100 Hz, time 1000 (100 ns units) is frame 4.41: as a start it gives
    // 4, as a stop 5.
    const DWORD sr = info_.layout.sample_rate;
    // The frame at or before the asked position, so the first sample covers it; the renderer
    // trims the lead-in.
    next_frame_ = std::min(info_.frames, static_cast<LONGLONG>(static_cast<__int128>(start) * sr / kUnitsPerSecond));
    // Frames up to the stop position, rounding up so the stop time itself is covered.
    end_frame_ = std::min(info_.frames, static_cast<LONGLONG>((static_cast<__int128>(stop) * sr + kUnitsPerSecond - 1) /
                                                              kUnitsPerSecond));
    seg_start_ = start;
    rate_ = rate;
    first_ = true;
    return S_OK;
  }

  // Returns S_FALSE at the end of the range. The position and first_ change after a successful
  // read, so a failed call leaves both as they were.
  HRESULT FillBuffer(IMediaSample* sample) override {
    if (next_frame_ >= end_frame_) return S_FALSE;
    const WORD block = info_.layout.block_align;
    // Whole frames that fit: a 20000-byte sample with a 17640-byte limit and 4-byte frames takes
    // 4410.
    LONG capacity = std::min<LONG>(sample->GetSize(), buffer_bytes_) / block;
    LONGLONG frames = std::min<LONGLONG>(capacity, end_frame_ - next_frame_);
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    LONG bytes = static_cast<LONG>(frames * block);
    HRESULT hr = reader_->SyncRead(info_.data_offset + next_frame_ * block, bytes, data);
    if (FAILED(hr)) return hr;
    // S_FALSE passes the FAILED test, and returning it as it is would look like a normal end of
    // stream.
    if (hr == S_FALSE) return HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);  // the file shrank under us
    sample->SetActualDataLength(bytes);
    // Times come from absolute frame positions, not summed durations, so rounding does not build
    // up and one sample ends where the next starts. The first may be slightly negative: frame 4 at
    // 44100 Hz is time 907, which for a start of 1000 gives -93.
    REFERENCE_TIME t0 = FrameTime(next_frame_) - seg_start_;
    REFERENCE_TIME t1 = FrameTime(next_frame_ + frames) - seg_start_;
    // At rate 2.0 a sample spanning 0 to 1000000 is stamped 0 to 500000.
    if (rate_ != 1.0) {
      t0 = static_cast<REFERENCE_TIME>(t0 / rate_);
      t1 = static_cast<REFERENCE_TIME>(t1 / rate_);
    }
    sample->SetTime(&t0, &t1);
    // Media times count frames from the start of the audio data, unaffected by segment start or
    // rate.
    LONGLONG m0 = next_frame_, m1 = next_frame_ + frames;
    sample->SetMediaTime(&m0, &m1);
    sample->SetSyncPoint(TRUE);
    sample->SetDiscontinuity(first_ ? TRUE : FALSE);
    first_ = false;
    next_frame_ += frames;
    return S_OK;
  }

  REFERENCE_TIME Duration() override { return FrameTime(info_.frames); }

 private:
  class Output final : public StreamingOutputPin {
   public:
    explicit Output(WaveParser* parser) : StreamingOutputPin(parser, L"output", parser), parser_(parser) {}
    // The match is exact because FillBuffer delivers the file's bytes unconverted.
    HRESULT CheckMediaType(const MediaType& mt) override {
      const AM_MEDIA_TYPE& m = mt.get();
      const AM_MEDIA_TYPE& own = parser_->media_type_.get();
      if (m.majortype != own.majortype || m.subtype != own.subtype || m.formattype != own.formattype) {
        return VFW_E_TYPE_NOT_ACCEPTED;
      }
      // Lengths are compared first, so memcmp stays within both blocks.
      if (m.cbFormat != own.cbFormat || std::memcmp(m.pbFormat, own.pbFormat, own.cbFormat) != 0) {
        return VFW_E_TYPE_NOT_ACCEPTED;
      }
      return S_OK;
    }
    HRESULT GetMediaType(int index, MediaType* mt) override {
      if (index != 0) return VFW_S_NO_MORE_ITEMS;
      *mt = parser_->media_type_;
      return S_OK;
    }
    // Raises the request to the minimums and keeps larger values; FillBuffer still caps each
    // sample at buffer_bytes_.
    HRESULT DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES* req) override {
      req->cBuffers = std::max<LONG>(req->cBuffers, 4);
      req->cbBuffer = std::max<LONG>(req->cbBuffer, parser_->buffer_bytes_);
      return S_OK;
    }

   private:
    WaveParser* parser_;
  };

  REFERENCE_TIME FrameTime(LONGLONG frame) const { return StreamTimeAfter(0, frame, info_.layout.sample_rate); }

  WaveInfo info_;
  IAsyncReader* reader_ = nullptr;  // held by the input pin
  MediaType media_type_;
  LONG buffer_bytes_ = 0;
  // Streaming-thread state.
  LONGLONG next_frame_ = 0, end_frame_ = 0;
  REFERENCE_TIME seg_start_ = 0;
  double rate_ = 1.0;
  bool first_ = true;
};

}  // namespace

HRESULT CreateWaveParser(IBaseFilter** out) {
  if (!out) return E_POINTER;
  *out = new WaveParser();
  return S_OK;
}

ORVIK_REGISTER_FILTER(CLSID_WAVEParser, L"Wave Parser", MERIT_NORMAL, false, CreateWaveParser,
                      {MEDIATYPE_Stream, MEDIASUBTYPE_WAVE});

}  // namespace orvik::media
