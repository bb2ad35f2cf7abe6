// The MPEG-1 stream splitter: reads what an open needs of the MPEG audio stream behind the file
// source at connection (tags, the first frames, the VBR header) and streams whole frames on
// "Audio", building its frame index as it goes.
//
// The index makes seeking land on the frame that holds the asked time: the streaming thread walks
// the stream as far as it needs, a seek far ahead included, so no frame is ever guessed at. The
// duration is the stream's own account until the walk reaches the end, and the walked one from
// then on: the VBR header's frame count, or a constant-bit-rate stream's length over its frame
// size, both frame-exact for a well-formed file; a stream that gives neither is walked whole at
// connection. When the stream starts with a VBR header frame that records the encoder delay and
// padding, that frame goes out in front of the audio of a stream played from its start, so the
// decoder can trim them. A run from a seek point starts a few frames early, so that the decoder's
// output is whole from the seek point on, and the samples of a run with a stop say where it ends,
// so that the decoder cuts there. A stream with fewer frames than its VBR header counts ends with
// EC_ERRORABORT (ERROR_HANDLE_EOF) after its audio, as a file that shrinks does.
//
// Threads: connection and disconnection on the graph's thread while no streaming thread runs; the
// index and the walk belong to the streaming thread while one runs; Duration from any thread
// reads only `duration_`.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "orvik/platform/media/filter_registry.h"
#include "orvik/platform/media/formats/async_reader_source.h"
#include "orvik/platform/media/formats/codec_media_type.h"
#include "orvik/platform/media/formats/declared_length.h"
#include "orvik/platform/media/formats/format_filters.h"
#include "orvik/platform/media/formats/mpeg_audio_frame.h"
#include "orvik/platform/media/pull_parser.h"

namespace orvik::media {
namespace {

using formats::MpegStreamIndex;

// Frames per delivered sample: about 100 ms of layer III at 44.1 kHz.
constexpr int kFramesPerSample = 4;
// How many frames the index is extended by at a time (about 200 KiB of a 128 kbit/s stream).
constexpr int64_t kWalkBatchFrames = 512;
// Encoder padding is at most 4095 samples: past this many frames of 576 samples or more, the end
// of the stream holds no padding of a sample before them.
constexpr int64_t kEndLookaheadFrames = 16;
// Samples of delay a layer III decoder adds in front of its output; libmpg123 drops them together
// with the encoder delay when a header frame records that delay.
constexpr int64_t kDecoderDelay = 529;
// The largest frame (layer II at 384 kbit/s and 32 kHz, padded) with room to spare.
constexpr LONG kMaxFrameBytes = 4096;
// How much of the stream the streaming thread reads at once.
constexpr size_t kReadAheadBytes = 256 * 1024;
// The farthest back a layer III frame's main data may begin (its bit reservoir), and what a
// frame holds besides main data at most (header, CRC, side information).
constexpr int64_t kMaxReservoirBytes = 511;
constexpr int64_t kMaxFrameOverheadBytes = 4 + 2 + 32;

uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The data chunk of a RIFF "RMP3" or "WAVE" file, or the whole stream for anything else.
void FindPayload(formats::ByteSource& src, int64_t* offset, int64_t* size) {
  *offset = 0;
  *size = src.Size();
  uint8_t head[12];
  if (src.ReadAt(0, head) != 12 || std::memcmp(head, "RIFF", 4) != 0) return;
  if (std::memcmp(head + 8, "RMP3", 4) != 0 && std::memcmp(head + 8, "WAVE", 4) != 0) return;
  int64_t pos = 12;
  for (int i = 0; i < 1024 && pos + 8 <= *size; ++i) {
    uint8_t chunk[8];
    if (src.ReadAt(pos, chunk) != 8) return;
    const int64_t body = pos + 8;
    const int64_t length = Le32(chunk + 4);
    if (std::memcmp(chunk, "data", 4) == 0) {
      *offset = body;
      *size = std::min(length, *size - body);
      return;
    }
    pos = body + length + (length & 1);
  }
}

class MpegSplitter final : public PullParser, public StreamSource {
 public:
  MpegSplitter() : PullParser(CLSID_MPEG1Splitter, L"Input") {}

  bool AcceptsSubtype(REFGUID subtype) override {
    // GUID_NULL too: a file source that did not recognise the stream (garbage or a RIFF "RMP3"
    // wrapper in front) may still be connected here on purpose.
    // WAVE too: MPEG audio in a RIFF WAVE wrapper (the data chunk is found here).
    return subtype == MEDIASUBTYPE_MPEG1Audio || subtype == MEDIASUBTYPE_MPEG1System || subtype == MEDIASUBTYPE_WAVE ||
           subtype == GUID_NULL;
  }

  HRESULT OnReaderConnected(IAsyncReader* reader) override {
    auto source = std::make_unique<formats::AsyncReaderSource>(reader);
    int64_t offset = 0, size = 0;
    FindPayload(*source, &offset, &size);
    if (size < 0) return VFW_E_FILE_TOO_SHORT;
    auto slice = std::make_unique<formats::SliceByteSource>(source.get(), offset, size);
    MpegStreamIndex index;
    const auto r = formats::OpenMpegStream(*slice, &index);
    if (r == formats::MpegScanResult::kReadError) return VFW_E_FILE_TOO_SHORT;
    if (r != formats::MpegScanResult::kOk || index.frames.empty()) return VFW_E_INVALID_FILE_FORMAT;
    index_ = std::move(index);
    source_ = std::move(source);
    slice_ = std::move(slice);
    cut_short_ = false;
    walk_failed_ = false;
    OnIndexExtended();
    media_type_ = formats::MpegAudioMediaType(index_.first);
    outputs_.push_back(std::make_unique<Output>(this));
    return S_OK;
  }

  void OnReaderDisconnected() override {
    // The pins are kept until the filter goes: the caller that disconnected the input (the graph
    // walking every pin) may still hold them.
    for (auto& pin : outputs_) {
      if (IPin* peer = pin->peer()) peer->Disconnect();
      pin->Disconnect();
      retired_outputs_.push_back(std::move(pin));
    }
    outputs_.clear();
    slice_.reset();
    source_.reset();
    index_ = MpegStreamIndex{};
    duration_ = 0;
  }

  // StreamSource, on the streaming thread.
  HRESULT StartStreaming(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
    // A stop at the duration (the graph's default) plays to the end: when the duration is still
    // the stream's own account, the walk may find more frames than it declares.
    const bool stops = stop >= 0 && stop < Duration();
    int64_t wanted = FrameAt(start);
    EnsureFrames(wanted + 1);
    wanted = std::min<int64_t>(wanted, index_.FrameCount());
    next_ = RunStart(wanted);
    end_ = stops ? FrameAt(stop - 1) + 1 : INT64_MAX;
    // Where the decoder is to stop, in samples of the stream as decoded untrimmed.
    stop_sample_ =
        stops ? static_cast<int64_t>((static_cast<__int128>(stop) * index_.first.sample_rate + kUnitsPerSecond / 2) /
                                     kUnitsPerSecond) +
                    LeadSamples()
              : INT64_MAX;
    seg_start_ = start;
    rate_ = rate;
    first_ = true;
    block_size_ = 0;  // the file may have changed since the last run
    return S_OK;
  }

  HRESULT FillBuffer(IMediaSample* sample) override {
    // The frames of this sample, and far enough past them to know whether the stream's end (and
    // with it the encoder padding) falls inside it.
    EnsureFrames(next_ + kFramesPerSample + kEndLookaheadFrames);
    const int64_t end = std::min<int64_t>(end_, index_.FrameCount());
    if (next_ >= end) {
      // At the stop, or at the end of the frames there are: a stream that was cut short, or
      // whose walk failed, says so after its audio.
      if (next_ < index_.FrameCount()) return S_FALSE;
      if (walk_failed_) return formats::kStreamReadFault;
      return cut_short_ ? formats::kStreamCutShort : S_FALSE;
    }
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const LONG capacity = sample->GetSize();
    LONG used = 0;
    // The header frame in front of a stream played from its start.
    if (first_ && next_ == 0 && index_.Gapless() && index_.header_frame_offset >= 0) {
      const LONG bytes = index_.header_frame_bytes;
      if (bytes <= capacity && slice_->ReadAt(index_.header_frame_offset, std::span<uint8_t>(data, bytes)) == bytes) {
        used = bytes;
      }
    }
    // Without the header frame (a run from a seek point) the decoder cannot know where the
    // encoder's padding begins, and it knows nothing of a stop: the samples say where what is
    // meant to be heard ends.
    if (first_) mark_playable_end_ = (index_.Gapless() && used == 0) || stop_sample_ != INT64_MAX;
    const bool with_header = used > 0;
    const int64_t first_frame = next_;
    while (next_ < end && next_ - first_frame < kFramesPerSample) {
      const auto& f = index_.frames[static_cast<size_t>(next_)];
      if (used + f.bytes > capacity) break;
      if (!ReadAhead(f.offset, f.bytes, data + used)) return HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);  // the file shrank
      used += f.bytes;
      ++next_;
    }
    if (next_ == first_frame) return E_UNEXPECTED;  // buffers smaller than a frame
    sample->SetActualDataLength(used);
    // From the start, the decoder trims the delay itself: its output begins at time 0.
    REFERENCE_TIME t0 = (first_frame == 0 ? 0 : FrameTime(first_frame)) - seg_start_;
    REFERENCE_TIME t1 = FrameTime(next_) - seg_start_;
    if (rate_ != 1.0 && rate_ > 0) {
      t0 = static_cast<REFERENCE_TIME>(t0 / rate_);
      t1 = static_cast<REFERENCE_TIME>(t1 / rate_);
    }
    sample->SetTime(&t0, &t1);
    if (mark_playable_end_) {
      // In samples of the stream as decoded untrimmed: this sample's first frame (behind the
      // header frame, the first playable sample: the decoder drops the delays itself), and the
      // end of its playable part, at the stop at the latest. Before the walk is complete the
      // stream's end lies more than the lookahead past this sample, beyond any padding.
      const int64_t spf = index_.first.samples_per_frame;
      LONGLONG m0 = with_header ? LeadSamples() : first_frame * spf;
      const int64_t playable_end =
          index_.complete ? std::min<int64_t>(LeadSamples() + index_.PlayableSamples(), stop_sample_) : stop_sample_;
      LONGLONG m1 = std::clamp<int64_t>(playable_end, m0, next_ * spf);
      sample->SetMediaTime(&m0, &m1);
    } else {
      sample->SetMediaTime(nullptr, nullptr);
    }
    sample->SetSyncPoint(TRUE);
    sample->SetDiscontinuity(first_ ? TRUE : FALSE);
    first_ = false;
    return S_OK;
  }

  // Any thread.
  REFERENCE_TIME Duration() override { return duration_.load(std::memory_order_relaxed); }

 private:
  class Output final : public StreamingOutputPin {
   public:
    explicit Output(MpegSplitter* s) : StreamingOutputPin(s, L"Audio", s), splitter_(s) {}
    HRESULT CheckMediaType(const MediaType& mt) override {
      const AM_MEDIA_TYPE& m = mt.get();
      const AM_MEDIA_TYPE& own = splitter_->media_type_.get();
      if (m.majortype != own.majortype || m.subtype != own.subtype) return VFW_E_TYPE_NOT_ACCEPTED;
      if (m.formattype != GUID_NULL && m.formattype != own.formattype) return VFW_E_TYPE_NOT_ACCEPTED;
      return S_OK;
    }
    HRESULT GetMediaType(int index, MediaType* mt) override {
      if (index != 0) return VFW_S_NO_MORE_ITEMS;
      *mt = splitter_->media_type_;
      return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES* req) override {
      req->cBuffers = std::max<LONG>(req->cBuffers, 8);
      req->cbBuffer = std::max<LONG>(req->cbBuffer, kMaxFrameBytes * (kFramesPerSample + 1));
      return S_OK;
    }

   private:
    MpegSplitter* splitter_;
  };

  // Copies `bytes` at `offset` out of a block read ahead from the stream, so the file is read in
  // large pieces rather than frame by frame.
  bool ReadAhead(int64_t offset, int32_t bytes, uint8_t* out) {
    if (offset < block_start_ || offset + bytes > block_start_ + static_cast<int64_t>(block_size_)) {
      block_.resize(kReadAheadBytes);
      const int64_t got = slice_->ReadAt(offset, std::span<uint8_t>(block_.data(), block_.size()));
      if (got < bytes) {
        block_size_ = 0;
        return false;
      }
      block_start_ = offset;
      block_size_ = static_cast<size_t>(got);
    }
    std::memcpy(out, block_.data() + (offset - block_start_), static_cast<size_t>(bytes));
    return true;
  }

  // The first frame to stream for a run that is to play from frame `wanted`. libmpg123's output
  // for the first frames it is given is incomplete: a frame whose bit reservoir lies in frames
  // it was not given decodes as silence, and the synthesis of each frame carries over from the
  // frame before. So the frame before the wanted one goes in front together with the frames that
  // hold its reservoir; their output lies before the segment start, where the renderer drops it.
  int64_t RunStart(int64_t wanted) const {
    if (wanted <= 0) return 0;
    int64_t first = wanted - 1;
    if (index_.first.layer == 3) {
      int64_t held = 0;
      while (first > 0 && held < kMaxReservoirBytes) {
        --first;
        held += std::max<int64_t>(0, index_.frames[static_cast<size_t>(first)].bytes - kMaxFrameOverheadBytes);
      }
    }
    return first;
  }

  // Walks on until the index holds `frames` frames or the stream's end; in batches, so that the
  // stream is read in large blocks. A walk that cannot read leaves the index as it is, to be
  // played to its end. On the streaming thread.
  void EnsureFrames(int64_t frames) {
    if (index_.complete || walk_failed_ || index_.FrameCount() >= frames) return;
    const int64_t until = std::max<int64_t>(frames, index_.FrameCount() + kWalkBatchFrames);
    if (formats::ExtendMpegStream(*slice_, &index_, until) == formats::MpegScanResult::kReadError) {
      walk_failed_ = true;
      return;
    }
    OnIndexExtended();
  }

  // Once the walk is complete, the duration is the walked one, and a stream with fewer frames
  // than its VBR header counts was cut short (beyond the tolerance every source allows, and at
  // least two frames), as is one whose file ended before the length it had at connection.
  void OnIndexExtended() {
    const int rate = index_.first.sample_rate;
    if (rate <= 0) return;
    if (index_.complete && index_.vbr.frames > 0 && index_.first.samples_per_frame > 0) {
      const int64_t spf = index_.first.samples_per_frame;
      const int64_t tolerance =
          std::max<int64_t>(2, formats::StreamEnd::kMinTolerance100ns * rate / kUnitsPerSecond / spf + 1);
      cut_short_ = index_.vbr.frames - index_.FrameCount() > tolerance;
    }
    if (index_.ended_early) cut_short_ = true;
    const int64_t samples = index_.PlayableSamples(index_.KnownFrameCount());
    duration_.store(static_cast<REFERENCE_TIME>(static_cast<__int128>(samples) * kUnitsPerSecond / rate),
                    std::memory_order_relaxed);
  }

  // Decoded samples in front of the first playable one (the delays a gapless decoder trims).
  int64_t LeadSamples() const { return index_.Gapless() ? index_.vbr.encoder_delay + kDecoderDelay : 0; }
  // The frame that holds playable time `t` (it may lie beyond the frames walked, or the stream).
  int64_t FrameAt(REFERENCE_TIME t) const {
    const int rate = index_.first.sample_rate;
    const int spf = index_.first.samples_per_frame;
    if (t <= 0 || rate <= 0 || spf <= 0) return 0;
    const int64_t sample = static_cast<int64_t>(static_cast<__int128>(t) * rate / kUnitsPerSecond) + LeadSamples();
    return sample / spf;
  }
  // Playable time of the first sample `frame` decodes to (negative inside the lead-in).
  REFERENCE_TIME FrameTime(int64_t frame) const {
    const int64_t sample = frame * index_.first.samples_per_frame - LeadSamples();
    return static_cast<REFERENCE_TIME>(static_cast<__int128>(sample) * kUnitsPerSecond / index_.first.sample_rate);
  }
  std::unique_ptr<formats::AsyncReaderSource> source_;
  std::unique_ptr<formats::SliceByteSource> slice_;
  MpegStreamIndex index_;
  bool cut_short_ = false;    // the walk is complete and found fewer frames than the VBR header counts
  bool walk_failed_ = false;  // the walk could not read the stream: the index ends where it got
  // Of the stream as known now (see OnIndexExtended); the one field other threads read.
  std::atomic<REFERENCE_TIME> duration_{0};
  MediaType media_type_;
  // Streaming-thread state.
  int64_t next_ = 0, end_ = 0;
  REFERENCE_TIME seg_start_ = 0;
  double rate_ = 1.0;
  bool first_ = true;
  bool mark_playable_end_ = false;
  int64_t stop_sample_ = INT64_MAX;  // INT64_MAX: no stop inside the stream
  std::vector<uint8_t> block_;
  int64_t block_start_ = 0;
  size_t block_size_ = 0;
};

}  // namespace

HRESULT CreateMpegSplitter(IBaseFilter** out) {
  if (!out) return E_POINTER;
  *out = new MpegSplitter();
  return S_OK;
}

ORVIK_REGISTER_FILTER(CLSID_MPEG1Splitter, L"MPEG-I Stream Splitter", MERIT_NORMAL, false, CreateMpegSplitter,
                      {MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1Audio});

}  // namespace orvik::media
