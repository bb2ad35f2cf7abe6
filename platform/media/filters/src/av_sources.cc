// Filters that read containers through libavformat: the generic parser (behind a file source),
// the Windows Media source and the .m4a source (each opening its file by name, through the
// platform's file API). Part of the engine's FFmpeg-backed library. Every audio stream gets an
// output pin with a demuxer of its own, so pins stream independently on their own threads.
//
// A run (from a start or a seek, to a stop) streams from a little before its start to a little
// past its stop. Each timed sample carries, as media times in samples of the stream, where its
// output begins and where the run stops; the decoder places its output by them, to the sample
// (av_decoder_filter.cc), and the renderer drops what lies before the segment start.
//
// A stream with nothing to play fails the connection or the Load. A stream that ends before the
// length its container declares, or whose file cannot be read, ends with EC_ERRORABORT (and then
// end of stream) after what it held was delivered, as the WAVE parser and the MPEG-1 splitter do.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>

#include "av_library_filters.h"
#include "av_pcm_packets.h"
#include "orvik/platform/com/runtime.h"
#include "orvik/platform/media/filters/async_reader_source.h"
#include "orvik/platform/media/filters/av_demuxer.h"
#include "orvik/platform/media/filters/codec_media_type.h"
#include "orvik/platform/media/filters/declared_length.h"
#include "orvik/platform/media/filters/file_byte_source.h"
#include "orvik/platform/media/filters/format_ids.h"
#include "orvik/platform/media/pull_parser.h"
#include "orvik/platform/media/system_filters.h"

namespace orvik::media::avlib {
namespace {

using filters::AudioStreamInfo;
using filters::AvDemuxer;

// Room for one compressed packet: far above any audio codec's packets at sane settings.
constexpr LONG kMaxPacketBytes = 256 * 1024;
// How far before a seek target streaming starts, and how far past the stop it goes on; the
// decoder places what it decodes by the packets' positions and drops what lies outside the
// segment. Enough for the codecs whose first frames after a seek are incomplete (the previous
// block's overlap in AAC, Vorbis and WMA), for WMA's two frames of decoder delay (93 ms at
// 44.1 kHz) and for Vorbis's longest blocks.
constexpr REFERENCE_TIME kSeekMargin = 2000000;  // 200 ms
// Media times of samples with no stop: past any stream.
constexpr LONGLONG kNoStop = INT64_MAX;

// Why a stream has nothing to play, from what its demuxer met looking for its first packet.
HRESULT NoAudioResult(AvDemuxer::Result r) {
  switch (r) {
    case AvDemuxer::Result::kOk:
      return S_OK;
    case AvDemuxer::Result::kReadError:
      return filters::kStreamReadFault;
    case AvDemuxer::Result::kError:
      return VFW_E_INVALID_FILE_FORMAT;
    case AvDemuxer::Result::kEnd:
    case AvDemuxer::Result::kCut:
      break;
  }
  return VFW_E_FILE_TOO_SHORT;
}

// One audio stream of a container, streamed by its own demuxer, which has its first packet
// (AvDemuxer::Prime) at hand. With `pcm_as_wave`, integer PCM goes out as wave PCM, cut to the
// sample at the stop (no decoder follows to do it); the renderer drops what lies before the start.
class AvStreamPin final : public StreamingOutputPin, public StreamSource {
 public:
  AvStreamPin(BaseFilter* filter, std::wstring name, std::unique_ptr<filters::ByteSource> source,
              std::unique_ptr<AvDemuxer> demuxer, const AudioStreamInfo& info, bool wma_type, bool pcm_as_wave = false)
      : StreamingOutputPin(filter, std::move(name), this),
        source_(std::move(source)),
        demuxer_(std::move(demuxer)),
        info_(info),
        end_(info.declared_100ns),
        pcm_(pcm_as_wave ? PcmPacketLayoutFor(info) : std::nullopt) {
    if (pcm_) {
      media_type_ = PcmPacketMediaType(info, *pcm_);
    } else if (!(wma_type && filters::WmaMediaType(info, &media_type_))) {
      media_type_ = filters::AvPacketMediaType(info);
      framed_ = true;
    }
    duration_ = info.duration_100ns >= 0 ? info.duration_100ns : std::max<int64_t>(0, demuxer_->Duration100ns());
  }

  HRESULT CheckMediaType(const MediaType& mt) override {
    const AM_MEDIA_TYPE& m = mt.get();
    const AM_MEDIA_TYPE& own = media_type_.get();
    if (m.majortype != own.majortype || m.subtype != own.subtype) return VFW_E_TYPE_NOT_ACCEPTED;
    if (m.formattype != GUID_NULL && m.formattype != own.formattype) return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
  }
  HRESULT GetMediaType(int index, MediaType* mt) override {
    if (index != 0) return VFW_S_NO_MORE_ITEMS;
    *mt = media_type_;
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES* req) override {
    req->cBuffers = std::max<LONG>(req->cBuffers, 8);
    req->cbBuffer = std::max<LONG>(req->cbBuffer, kMaxPacketBytes);
    return S_OK;
  }

  // StreamSource, on this pin's streaming thread.
  HRESULT StartStreaming(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
    // Packets from a little before the start: their output lies before the segment start, and
    // gets the decoder going so that what it gives at the start itself is whole.
    const REFERENCE_TIME from = std::max<REFERENCE_TIME>(0, start - kSeekMargin);
    // A fresh demuxer is already at the start; seeking it there would lose nothing but time.
    if ((from > 0 || read_any_) && !demuxer_->Seek(from)) return E_FAIL;
    seg_start_ = start;
    seg_stop_ = stop;
    stop_position_ = stop >= 0 ? SamplePosition(stop) : kNoStop;
    rate_ = rate;
    first_ = true;
    return S_OK;
  }

  HRESULT FillBuffer(IMediaSample* sample) override {
    const LONG header = framed_ ? static_cast<LONG>(sizeof(filters::AvPacketPrefix)) : 0;
    for (;;) {
      const AvDemuxer::Result r = demuxer_->ReadPacket(&packet_);
      read_any_ = true;
      switch (r) {
        case AvDemuxer::Result::kOk:
          break;
        case AvDemuxer::Result::kEnd:
          return end_.FellShort() ? filters::kStreamCutShort : S_FALSE;
        case AvDemuxer::Result::kCut:
          return filters::kStreamCutShort;
        case AvDemuxer::Result::kReadError:
          return filters::kStreamReadFault;
        case AvDemuxer::Result::kError:
          return VFW_E_INVALID_FILE_FORMAT;
      }
      if (packet_.stream_index != info_.index || packet_.data.empty()) continue;
      end_.Saw(packet_.start_100ns, packet_.duration_100ns);
      // The packets just past the stop still complete what a delaying decoder gives before it.
      if (seg_stop_ >= 0 && packet_.timed && packet_.start_100ns >= seg_stop_ + kSeekMargin) return S_FALSE;
      // PCM: whole frames, none at or past the stop.
      LONGLONG pcm_frames = 0;
      size_t payload = packet_.data.size();
      if (pcm_) {
        const size_t block = static_cast<size_t>(pcm_->bytes_per_sample) * static_cast<size_t>(info_.channels);
        pcm_frames = static_cast<LONGLONG>(payload / block);
        if (packet_.timed && stop_position_ != kNoStop) {
          // In 128 bits: a damaged file's time may lie anywhere.
          const __int128 left = static_cast<__int128>(stop_position_) - SamplePosition(packet_.start_100ns);
          pcm_frames = static_cast<LONGLONG>(std::min<__int128>(pcm_frames, left));
          if (pcm_frames <= 0) return S_FALSE;
        }
        if (pcm_frames == 0) continue;
        payload = static_cast<size_t>(pcm_frames) * block;
      }
      const LONG need = header + static_cast<LONG>(payload);
      if (need > sample->GetSize()) continue;  // cannot be carried whole; skipped
      BYTE* data = nullptr;
      sample->GetPointer(&data);
      if (framed_) {
        const filters::AvPacketPrefix prefix{packet_.skip_start, packet_.skip_end};
        std::memcpy(data, &prefix, sizeof(prefix));
      }
      if (pcm_) {
        CopyAsWavePcm(*pcm_, packet_.data.data(), payload, data);
      } else {
        std::memcpy(data + header, packet_.data.data(), payload);
      }
      sample->SetActualDataLength(need);
      if (packet_.timed) {
        // The time of the packet's first sample, to the sample: a container that keeps whole
        // milliseconds (ASF) must not set the decoder and the renderer a fraction of a sample apart.
        LONGLONG m0 = SamplePosition(packet_.start_100ns);
        REFERENCE_TIME t0 = SampleTime(m0) - seg_start_;
        REFERENCE_TIME t1 = pcm_ ? SampleTime(m0 + pcm_frames) - seg_start_ : t0 + packet_.duration_100ns;
        if (rate_ != 1.0 && rate_ > 0) {
          t0 = static_cast<REFERENCE_TIME>(t0 / rate_);
          t1 = static_cast<REFERENCE_TIME>(t1 / rate_);
        }
        sample->SetTime(&t0, &t1);
        // For the decoder, in samples of the stream: where this packet's output begins, and
        // where what is meant to be heard ends (the stop, which may lie beyond this packet).
        LONGLONG m1 = stop_position_;
        sample->SetMediaTime(&m0, &m1);
      } else {
        sample->SetTime(nullptr, nullptr);
        sample->SetMediaTime(nullptr, nullptr);
      }
      sample->SetSyncPoint(TRUE);
      sample->SetDiscontinuity(first_ ? TRUE : FALSE);
      first_ = false;
      return S_OK;
    }
  }

  REFERENCE_TIME Duration() override { return duration_; }

 private:
  // The sample at stream time `t`, to the nearest.
  LONGLONG SamplePosition(REFERENCE_TIME t) const {
    const __int128 scaled = static_cast<__int128>(t) * info_.sample_rate;
    const __int128 half = kUnitsPerSecond / 2;
    return static_cast<LONGLONG>(scaled >= 0 ? (scaled + half) / kUnitsPerSecond
                                             : -((half - scaled) / kUnitsPerSecond));
  }
  // The stream time of sample `position`, to the nearest 100 ns.
  REFERENCE_TIME SampleTime(LONGLONG position) const {
    const __int128 scaled = static_cast<__int128>(position) * kUnitsPerSecond;
    const __int128 rate = info_.sample_rate, half = rate / 2;
    return static_cast<REFERENCE_TIME>(scaled >= 0 ? (scaled + half) / rate : -((half - scaled) / rate));
  }

  std::unique_ptr<filters::ByteSource> source_;  // what the demuxer reads
  std::unique_ptr<AvDemuxer> demuxer_;
  AudioStreamInfo info_;
  filters::StreamEnd end_;                    // streaming-thread state
  const std::optional<PcmPacketLayout> pcm_;  // integer PCM offered as wave PCM
  MediaType media_type_;
  bool framed_ = false;
  REFERENCE_TIME duration_ = 0;
  // Streaming-thread state.
  filters::DemuxedPacket packet_;
  bool read_any_ = false;
  bool first_ = true;
  REFERENCE_TIME seg_start_ = 0, seg_stop_ = -1;
  LONGLONG stop_position_ = kNoStop;
  double rate_ = 1.0;
};

// A stream that carries nothing: the Windows Media source's script commands of a file that has
// none. Its thread announces the segment and ends at once.
class EmptyStreamPin final : public StreamingOutputPin, public StreamSource {
 public:
  EmptyStreamPin(BaseFilter* filter, std::wstring name, REFERENCE_TIME duration)
      : StreamingOutputPin(filter, std::move(name), this), duration_(duration) {}
  HRESULT CheckMediaType(const MediaType& mt) override {
    return mt.get().majortype == MEDIATYPE_ScriptCommand ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int index, MediaType* mt) override {
    if (index != 0) return VFW_S_NO_MORE_ITEMS;
    MediaType t;
    t.ptr()->majortype = MEDIATYPE_ScriptCommand;
    t.ptr()->subtype = GUID_NULL;
    t.ptr()->formattype = FORMAT_None;
    *mt = t;
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES* req) override {
    req->cBuffers = std::max<LONG>(req->cBuffers, 1);
    req->cbBuffer = std::max<LONG>(req->cbBuffer, 1024);
    return S_OK;
  }
  HRESULT StartStreaming(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }
  HRESULT FillBuffer(IMediaSample*) override { return S_FALSE; }
  REFERENCE_TIME Duration() override { return duration_; }

 private:
  REFERENCE_TIME duration_;
};

std::wstring PinName(size_t i) {
  return i == 0 ? std::wstring(L"Audio") : L"Audio " + std::to_wstring(i + 1);
}

// The generic parser: libavformat over the file source's IAsyncReader.
class GenericParser final : public PullParser {
 public:
  GenericParser() : PullParser(CLSID_OrvikGenericParser, L"Input") {}

  bool AcceptsSubtype(REFGUID) override { return true; }

  HRESULT OnReaderConnected(IAsyncReader* reader) override {
    auto probe_source = std::make_unique<filters::AsyncReaderSource>(reader);
    std::string error;
    HRESULT failure = S_OK;
    auto first = AvDemuxer::OpenSource(probe_source.get(), "", &error, false, &failure);
    if (!first) return failure;
    const std::string format = first->FormatName();
    const std::vector<AudioStreamInfo> streams = first->AudioStreams();
    std::vector<std::unique_ptr<BasePin>> pins;
    for (size_t i = 0; i < streams.size(); ++i) {
      std::unique_ptr<filters::ByteSource> source;
      std::unique_ptr<AvDemuxer> demuxer;
      if (i == 0) {
        source = std::move(probe_source);
        demuxer = std::move(first);
      } else {
        source = std::make_unique<filters::AsyncReaderSource>(reader);
        demuxer = AvDemuxer::OpenSource(source.get(), format, &error, false, &failure);
        if (!demuxer) return failure;
      }
      const HRESULT hr = NoAudioResult(demuxer->Prime(streams[i].index));
      if (FAILED(hr)) return hr;
      pins.push_back(std::make_unique<AvStreamPin>(this, PinName(i), std::move(source), std::move(demuxer), streams[i],
                                                   /*wma_type=*/true, /*pcm_as_wave=*/true));
    }
    outputs_ = std::move(pins);
    return S_OK;
  }

  void OnReaderDisconnected() override {
    // Kept until the filter goes: the caller that disconnected the input may still hold them.
    RetireOutputs();
  }
};

// Sources that open a file by path: IFileSourceFilter, pins made at Load.
class PathSource : public BaseFilter, public IFileSourceFilter {
 public:
  explicit PathSource(REFCLSID clsid) : BaseFilter(clsid) {}

  ORVIK_MEDIA_IUNKNOWN
  // The pins are made once, at Load, and published through `pin_count_`: pin enumeration may run
  // on another thread (a graph state change) while a route is still loading the file.
  int PinCount() override { return pin_count_.load(std::memory_order_acquire); }
  BasePin* GetPin(int index) override {
    return index >= 0 && index < PinCount() ? pins_[static_cast<size_t>(index)].get() : nullptr;
  }

  STDMETHODIMP Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE*) override {
    if (!pszFileName) return E_POINTER;
    std::lock_guard<std::recursive_mutex> g(filter_lock_);
    if (!path_.empty()) return E_UNEXPECTED;
    std::unique_ptr<filters::FileByteSource> file;
    HRESULT hr = filters::FileByteSource::Open(pszFileName, &file);
    if (FAILED(hr)) return hr;
    uint8_t head[16] = {};
    const int64_t n = file->ReadAt(0, head);
    if (n < 0) return filters::kStreamReadFault;
    std::vector<std::unique_ptr<BasePin>> pins;
    hr = Open(pszFileName, std::move(file), std::span<const uint8_t>(head, static_cast<size_t>(n)), &pins);
    if (FAILED(hr)) return hr;
    pins_ = std::move(pins);
    path_ = pszFileName;
    pin_count_.store(static_cast<int>(pins_.size()), std::memory_order_release);
    return S_OK;
  }
  STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override {
    if (!ppszFileName) return E_POINTER;
    *ppszFileName = nullptr;
    std::lock_guard<std::recursive_mutex> g(filter_lock_);
    if (path_.empty()) return E_FAIL;
    auto* p = static_cast<LPOLESTR>(CoTaskMemAlloc((path_.size() + 1) * sizeof(WCHAR)));
    if (!p) return E_OUTOFMEMORY;
    std::wmemcpy(p, path_.c_str(), path_.size() + 1);
    *ppszFileName = p;
    if (pmt) std::memset(pmt, 0, sizeof(*pmt));
    return S_OK;
  }

 protected:
  // Reads the file `path`, open in `file` (its first bytes in `head`), and makes the pins.
  virtual HRESULT Open(LPCOLESTR path, std::unique_ptr<filters::FileByteSource> file, std::span<const uint8_t> head,
                       std::vector<std::unique_ptr<BasePin>>* pins) = 0;

 private:
  HRESULT QueryInterfaceImpl(REFIID riid, void** ppv) override {
    if (riid == IID_IFileSourceFilter) return ReturnInterface(static_cast<IFileSourceFilter*>(this), ppv);
    return BaseFilter::QueryInterfaceImpl(riid, ppv);
  }

  std::vector<std::unique_ptr<BasePin>> pins_;  // written once, by Load, before pin_count_
  std::atomic<int> pin_count_{0};
  std::wstring path_;
};

class WindowsMediaSource final : public PathSource {
 public:
  WindowsMediaSource() : PathSource(CLSID_WMAsfReader) {}

 protected:
  HRESULT Open(LPCOLESTR, std::unique_ptr<filters::FileByteSource> file, std::span<const uint8_t> head,
               std::vector<std::unique_ptr<BasePin>>* pins) override {
    if (head.size() < 16 || std::memcmp(head.data(), filters::kAsfHeaderObjectGuid, 16) != 0)
      return NS_E_UNRECOGNIZED_STREAM_TYPE;
    std::string error;
    HRESULT failure = S_OK;
    auto demuxer = AvDemuxer::OpenSource(file.get(), "asf", &error, /*allow_no_audio=*/true, &failure);
    if (!demuxer) return failure == filters::kStreamReadFault ? failure : NS_E_UNRECOGNIZED_STREAM_TYPE;
    REFERENCE_TIME duration = std::max<int64_t>(0, demuxer->Duration100ns());
    // The first audio stream is "Stream 1"; a file without one offers only the script commands.
    if (!demuxer->AudioStreams().empty()) {
      const AudioStreamInfo info = demuxer->AudioStreams().front();
      if (duration == 0) duration = std::max<int64_t>(0, info.duration_100ns);
      const HRESULT hr = NoAudioResult(demuxer->Prime(info.index));
      if (FAILED(hr)) return hr;
      pins->push_back(
          std::make_unique<AvStreamPin>(this, L"Stream 1", std::move(file), std::move(demuxer), info, true));
    }
    pins->push_back(std::make_unique<EmptyStreamPin>(this, L"Script Commands", duration));
    return S_OK;
  }
};

class M4aSource final : public PathSource {
 public:
  M4aSource() : PathSource(CLSID_M4aSource) {}

 protected:
  HRESULT Open(LPCOLESTR path, std::unique_ptr<filters::FileByteSource> file, std::span<const uint8_t> head,
               std::vector<std::unique_ptr<BasePin>>* pins) override {
    // An MPEG-4 file starts with a box whose type is "ftyp" (or, in old files, "moov"/"mdat").
    if (head.size() < 8 ||
        (std::memcmp(head.data() + 4, "ftyp", 4) != 0 && std::memcmp(head.data() + 4, "moov", 4) != 0 &&
         std::memcmp(head.data() + 4, "mdat", 4) != 0)) {
      return VFW_E_INVALID_FILE_FORMAT;
    }
    std::string error;
    HRESULT failure = S_OK;
    auto first = AvDemuxer::OpenSource(file.get(), "", &error, false, &failure);
    if (!first) return failure == filters::kStreamReadFault ? failure : VFW_E_INVALID_FILE_FORMAT;
    if (first->FormatName().find("mp4") == std::string::npos) return VFW_E_INVALID_FILE_FORMAT;
    const std::string format = first->FormatName();
    const std::vector<AudioStreamInfo> streams = first->AudioStreams();
    for (size_t i = 0; i < streams.size(); ++i) {
      // Each further stream reads the file through a handle of its own.
      std::unique_ptr<filters::FileByteSource> source;
      std::unique_ptr<AvDemuxer> demuxer;
      if (i == 0) {
        source = std::move(file);
        demuxer = std::move(first);
      } else {
        const HRESULT hr = filters::FileByteSource::Open(path, &source);
        if (FAILED(hr)) return hr;
        demuxer = AvDemuxer::OpenSource(source.get(), format, &error, false, &failure);
        if (!demuxer) return failure == filters::kStreamReadFault ? failure : VFW_E_INVALID_FILE_FORMAT;
      }
      const HRESULT hr = NoAudioResult(demuxer->Prime(streams[i].index));
      if (FAILED(hr)) return hr;
      pins->push_back(
          std::make_unique<AvStreamPin>(this, PinName(i), std::move(source), std::move(demuxer), streams[i], false));
    }
    return S_OK;
  }
};

}  // namespace

HRESULT CreateGenericParser(IBaseFilter** out) {
  if (!out) return E_POINTER;
  *out = new GenericParser();
  return S_OK;
}
HRESULT CreateWindowsMediaSource(IBaseFilter** out) {
  if (!out) return E_POINTER;
  *out = new WindowsMediaSource();
  return S_OK;
}
HRESULT CreateM4aSource(IBaseFilter** out) {
  if (!out) return E_POINTER;
  *out = new M4aSource();
  return S_OK;
}

}  // namespace orvik::media::avlib
