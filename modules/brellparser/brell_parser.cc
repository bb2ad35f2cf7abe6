#include "brell_parser.h"

#include <algorithm>
#include <cstring>

#include "orvik/platform/media/source_filter.h"

namespace orvik::modules {
namespace {

class BrellOutputPin final : public media::StreamingOutputPin {
 public:
  BrellOutputPin(media::BaseFilter* filter, media::StreamSource* source, media::MediaType type, LONG buffer_size)
      : StreamingOutputPin(filter, L"Output", source), type_(std::move(type)), buffer_size_(buffer_size) {}

  HRESULT CheckMediaType(const media::MediaType& mt) override {
    const AM_MEDIA_TYPE& a = mt.get();
    const AM_MEDIA_TYPE& b = type_.get();
    if (a.majortype != b.majortype || a.subtype != b.subtype || a.formattype != b.formattype ||
        a.cbFormat != b.cbFormat || std::memcmp(a.pbFormat, b.pbFormat, b.cbFormat) != 0) {
      return VFW_E_TYPE_NOT_ACCEPTED;
    }
    return S_OK;
  }
  HRESULT GetMediaType(int index, media::MediaType* mt) override {
    if (index != 0) return VFW_S_NO_MORE_ITEMS;
    *mt = type_;
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES* request) override {
    request->cbBuffer = std::max(request->cbBuffer, buffer_size_);
    request->cBuffers = std::max<LONG>(request->cBuffers, 8);
    return S_OK;
  }

 private:
  media::MediaType type_;
  LONG buffer_size_;
};

}  // namespace

BrellParser::BrellParser() : PullParser(CLSID_brellParser, L"Input") {}

BrellParser::~BrellParser() {
  // The output pin's streaming thread reads the demuxer: it goes first.
  outputs_.clear();
  retired_outputs_.clear();
}

bool BrellParser::AcceptsSubtype(REFGUID) {
  // The file source names no subtype for .aa3 files; the headers decide.
  return true;
}

HRESULT BrellParser::OnReaderConnected(IAsyncReader* reader) {
  RetireOutputs();
  LONGLONG total = 0, available = 0;
  HRESULT hr = reader->Length(&total, &available);
  if (FAILED(hr)) return hr;
  // The demuxer runs on this thread now and on the streaming thread later; the reader is held by
  // the input pin for as long as the demuxer is open.
  hr = demuxer_.Open([reader](int64_t pos, int32_t length, uint8_t* out) { return reader->SyncRead(pos, length, out); },
                     total);
  if (FAILED(hr)) {
    demuxer_.Close();
    return hr;
  }
  outputs_.push_back(std::make_unique<BrellOutputPin>(
      this, this, BrellFramesType(demuxer_.format(), demuxer_.extradata()), demuxer_.max_packet_size()));
  return S_OK;
}

void BrellParser::RetireOutputs() {
  // The graph may still hold pointers to an output pin (its peer does until it is told), so the
  // pin is disconnected and kept until the filter goes, never destroyed while it lives.
  for (auto& pin : outputs_) {
    if (IPin* peer = pin->peer()) peer->Disconnect();
    pin->Disconnect();
    retired_outputs_.push_back(std::move(pin));
  }
  outputs_.clear();
}

void BrellParser::OnReaderDisconnected() {
  RetireOutputs();
  demuxer_.Close();
}

HRESULT BrellParser::StartStreaming(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  segment_start_ = std::max<REFERENCE_TIME>(start, 0);
  // A stop at the (possibly estimated) length is "to the end".
  segment_stop_ = (stop >= 0 && stop < demuxer_.duration()) ? stop : -1;
  rate_ = rate > 0 ? rate : 1.0;
  last_stop_ = 0;
  return demuxer_.Seek(segment_start_);
}

HRESULT BrellParser::FillBuffer(IMediaSample* sample) {
  REFERENCE_TIME start = 0, stop = 0;
  for (;;) {
    HRESULT hr = demuxer_.ReadPacket(&packet_, &start, &stop);
    if (hr != S_OK) return hr;
    if (segment_stop_ >= 0 && start >= 0 && start >= segment_stop_) return S_FALSE;
    // Packets wholly before the position asked for (a seek lands on the frame before it) are
    // skipped unless they carry no time at all.
    if (start >= 0 && stop > start && stop <= segment_start_) continue;
    break;
  }
  if (static_cast<LONG>(packet_.size()) > sample->GetSize()) return VFW_E_BUFFER_OVERFLOW;
  BYTE* p = nullptr;
  sample->GetPointer(&p);
  std::memcpy(p, packet_.data(), packet_.size());
  sample->SetActualDataLength(static_cast<LONG>(packet_.size()));
  REFERENCE_TIME t0, t1;
  if (start >= 0) {
    t0 = static_cast<REFERENCE_TIME>((start - segment_start_) / rate_);
    t1 = static_cast<REFERENCE_TIME>((stop - segment_start_) / rate_);
  } else {
    t0 = t1 = last_stop_;
  }
  last_stop_ = t1;
  sample->SetTime(&t0, &t1);
  sample->SetSyncPoint(TRUE);
  return S_OK;
}

}  // namespace orvik::modules
