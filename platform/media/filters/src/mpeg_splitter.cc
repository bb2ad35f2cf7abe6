// The MPEG-1 stream splitter: reads what an open needs of the MPEG audio stream behind the file
// source at connection (tags, the first frames, the VBR header) and streams whole frames on
// "Audio", building its frame index as it goes.
//
// The index makes seeking land on the frame that holds the asked time. A walk in the background,
// started at connection, lists the frames after the first few; the streaming thread walks batches
// itself when it needs frames the background walk has not reached (a seek far ahead), so no frame
// is ever guessed at. The duration is the stream's own account until the walk reaches the end,
// and the walked one from then on: the VBR header's frame count, or a constant-bit-rate stream's
// length over its frame size, both frame-exact for a well-formed file. A stream that gives
// neither, or a short one, is walked whole at connection. Where the account and the walk differ (a header that
// counts wrong, a stream that is not constant after all, garbage inside), the duration changes
// once, when the walk reaches the end: a few milliseconds after connection for a file on a local
// disk (about 1 ms for ten minutes at 128 kbit/s). A shorter account loses no audio: a stop at
// the declared duration plays to the end of the frames, and the renderer plays what arrives.
//
// When the stream starts with a VBR header frame that records the encoder delay and padding, that
// frame goes out in front of the audio of a stream played from its start, so the decoder can trim
// them. A run from a seek point starts a few frames early, so that the decoder's output is whole
// from the seek point on, and the samples of a run with a stop say where it ends, so that the
// decoder cuts there. A stream with fewer frames than its VBR header counts ends with
// EC_ERRORABORT (ERROR_HANDLE_EOF) after its audio, as a file that shrinks does.
//
// Threads: connection and disconnection on the graph's thread while no streaming thread runs
// (disconnection and destruction join the background walk, which stops after the batch it is
// on); the streaming thread and the background walk share the index under `index_lock_`, each
// walking its batches without a lock; Duration from any thread reads only `duration_`.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "orvik/platform/media/filter_registry.h"
#include "orvik/platform/media/filters/async_reader_source.h"
#include "orvik/platform/media/filters/codec_media_type.h"
#include "orvik/platform/media/filters/declared_length.h"
#include "orvik/platform/media/filters/format_filters.h"
#include "orvik/platform/media/filters/mpeg_audio_frame.h"
#include "orvik/platform/media/pull_parser.h"
#include "orvik/platform/win32/checked_mutex.h"

namespace orvik::media {
namespace {

using filters::MpegStreamIndex;

// Frames per delivered sample: about 100 ms of layer III at 44.1 kHz.
constexpr int kFramesPerSample = 4;
// A stream of at most this much after its first frames (4 s at 128 kbit/s, a notification
// sound) is walked whole at connection: that costs less than a thread to walk it.
constexpr int64_t kWalkWholeAtConnectionBytes = 64 * 1024;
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
void FindPayload(filters::ByteSource& src, int64_t* offset, int64_t* size) {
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
  ~MpegSplitter() override { StopWalk(); }

  bool AcceptsSubtype(REFGUID subtype) override {
    // GUID_NULL too: a file source that did not recognise the stream (garbage or a RIFF "RMP3"
    // wrapper in front) may still be connected here on purpose.
    // WAVE too: MPEG audio in a RIFF WAVE wrapper (the data chunk is found here).
    return subtype == MEDIASUBTYPE_MPEG1Audio || subtype == MEDIASUBTYPE_MPEG1System || subtype == MEDIASUBTYPE_WAVE ||
           subtype == GUID_NULL;
  }

  // On the graph's thread; no streaming thread and no walk runs.
  HRESULT OnReaderConnected(IAsyncReader* reader) override {
    auto source = std::make_unique<filters::AsyncReaderSource>(reader);
    int64_t offset = 0, size = 0;
    FindPayload(*source, &offset, &size);
    if (size < 0) return VFW_E_FILE_TOO_SHORT;
    auto slice = std::make_unique<filters::SliceByteSource>(source.get(), offset, size);
    MpegStreamIndex index;
    const auto r = filters::OpenMpegStream(*slice, &index, kWalkWholeAtConnectionBytes);
    if (r == filters::MpegScanResult::kReadError) return VFW_E_FILE_TOO_SHORT;
    if (r != filters::MpegScanResult::kOk || index.frames.empty()) return VFW_E_INVALID_FILE_FORMAT;
    source_ = std::move(source);
    slice_ = std::move(slice);
    {
      std::lock_guard<platform::CheckedMutex> g(index_lock_);
      index_ = std::move(index);
      // The walk goes on from where the open stopped, with a cursor of its own.
      cursor_ = index_;
      cursor_.frames = {};
      cut_short_ = false;
      walk_failed_ = false;
      declared_duration_ = index_.declared_frames >= 0 ? DurationOf(index_.declared_frames) : 0;
      OnIndexExtended_Locked();
    }
    media_type_ = filters::MpegAudioMediaType(index_.first);
    outputs_.push_back(std::make_unique<Output>(this));
    if (!index_.complete) {
      stop_walk_ = false;
      try {
        walk_thread_ = std::thread(&MpegSplitter::WalkInBackground, this);
      } catch (const std::system_error&) {
        // No thread to be had: the streaming thread walks the stream as it goes.
      }
    }
    return S_OK;
  }

  // On the graph's thread, the filter stopped.
  void OnReaderDisconnected() override {
    StopWalk();
    RetireOutputs();
    slice_.reset();
    source_.reset();
    std::lock_guard<platform::CheckedMutex> g(index_lock_);
    index_ = MpegStreamIndex{};
    cursor_ = MpegStreamIndex{};
    duration_ = 0;
  }

  // StreamSource, on the streaming thread.
  HRESULT StartStreaming(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
    // A stop at the duration (the graph's default) plays to the end. Until the walk is complete
    // the duration is the stream's own account, and the walk may find more frames than that; it
    // may also complete between the graph's reading of the duration and this.
    const bool stops = stop >= 0 && stop < std::max(Duration(), declared_duration_);
    int64_t wanted = FrameAt(start);
    EnsureFrames(wanted + 1);
    {
      std::lock_guard<platform::CheckedMutex> g(index_lock_);
      wanted = std::min<int64_t>(wanted, index_.FrameCount());
      next_ = RunStart_Locked(wanted);
    }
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
    filters::MpegFrameRef frames[kFramesPerSample];
    int count = 0;
    bool at_end = false;
    int64_t playable_end = INT64_MAX;  // of the whole stream, once the walk is complete
    HRESULT end_status = S_FALSE;
    {
      std::lock_guard<platform::CheckedMutex> g(index_lock_);
      const int64_t end = std::min<int64_t>(end_, index_.FrameCount());
      while (count < kFramesPerSample && next_ + count < end) {
        frames[count] = index_.frames[static_cast<size_t>(next_ + count)];
        ++count;
      }
      // At the end of the frames there are, a stream that was cut short, or whose walk failed,
      // says so after its audio.
      at_end = next_ >= index_.FrameCount();
      if (walk_failed_) {
        end_status = filters::kStreamReadFault;
      } else if (cut_short_) {
        end_status = filters::kStreamCutShort;
      }
      // Before the walk is complete the stream's end lies more than the lookahead past this
      // sample, beyond any padding.
      if (index_.complete) playable_end = LeadSamples() + index_.PlayableSamples();
    }
    if (count == 0) return at_end ? end_status : S_FALSE;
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
    for (int i = 0; i < count; ++i) {
      const filters::MpegFrameRef& f = frames[i];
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
      // end of its playable part, at the stop at the latest.
      const int64_t spf = index_.first.samples_per_frame;
      LONGLONG m0 = with_header ? LeadSamples() : first_frame * spf;
      LONGLONG m1 = std::clamp<int64_t>(std::min(playable_end, stop_sample_), m0, next_ * spf);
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

  // The walk in the background, started at connection: the index is usually whole before the
  // first seek needs it. Ends at the stream's end, or when told to stop (between two batches).
  void WalkInBackground() {
    std::vector<uint8_t> block;
    while (!stop_walk_.load(std::memory_order_relaxed) && WalkBatch(&block)) {
    }
  }

  // Joins the background walk, which stops after the batch it is walking. On the graph's thread.
  void StopWalk() {
    stop_walk_ = true;
    if (walk_thread_.joinable()) walk_thread_.join();
  }

  // Walks on until the index holds `frames` frames or the walk has ended. The streaming thread
  // walks batches itself rather than wait for the background walk to get there. On the
  // streaming thread.
  void EnsureFrames(int64_t frames) {
    for (;;) {
      {
        std::lock_guard<platform::CheckedMutex> g(index_lock_);
        if (index_.complete || walk_failed_ || index_.FrameCount() >= frames) return;
      }
      if (!WalkBatch(&stream_walk_block_)) return;
    }
  }

  // Walks the next batch of frames (about one block of the stream, read into `block`) and adds it
  // to the index; false once the walk has ended. On either walking thread. The batch is walked on
  // a copy of the cursor with no lock held, so that neither thread ever waits for the other's
  // reading (a background thread descheduled on a busy machine included); it goes into the index
  // only when no other batch went in from the same place meanwhile, else it is dropped.
  bool WalkBatch(std::vector<uint8_t>* block) {
    MpegStreamIndex cursor;
    {
      std::lock_guard<platform::CheckedMutex> g(index_lock_);
      if (cursor_.complete) return false;
      cursor = cursor_;
    }
    const int64_t from = cursor.walk_pos;
    const auto r = filters::ExtendMpegStream(*slice_, &cursor, filters::MpegWalkBatchFrames(cursor.first), block);
    std::lock_guard<platform::CheckedMutex> g(index_lock_);
    if (cursor_.complete) return false;
    if (cursor_.walk_pos != from) return true;  // the other thread walked this batch first
    if (r == filters::MpegScanResult::kReadError) {
      walk_failed_ = true;
      cursor_.complete = true;  // the index ends where the walk got
      return false;
    }
    index_.frames.insert(index_.frames.end(), cursor.frames.begin(), cursor.frames.end());
    cursor.frames.clear();
    cursor_ = std::move(cursor);
    index_.resyncs = cursor_.resyncs;
    index_.complete = cursor_.complete;
    index_.ended_early = cursor_.ended_early;
    OnIndexExtended_Locked();
    return !cursor_.complete;
  }

  // Once the walk is complete, the duration is the walked one, and a stream with fewer frames
  // than its VBR header counts was cut short (beyond the tolerance every source allows, and at
  // least two frames), as is one whose file ended before the length it had at connection.
  void OnIndexExtended_Locked() {
    ORVIK_ASSERT_HELD(index_lock_);
    const int rate = index_.first.sample_rate;
    if (rate <= 0) return;
    if (index_.complete && index_.vbr.frames > 0 && index_.first.samples_per_frame > 0) {
      const int64_t spf = index_.first.samples_per_frame;
      const int64_t tolerance =
          std::max<int64_t>(2, filters::StreamEnd::kMinTolerance100ns * rate / kUnitsPerSecond / spf + 1);
      cut_short_ = index_.vbr.frames - index_.FrameCount() > tolerance;
    }
    if (index_.ended_early) cut_short_ = true;
    duration_.store(DurationOf(index_.KnownFrameCount()), std::memory_order_relaxed);
  }

  // Playable time of a stream of `frames` audio frames.
  REFERENCE_TIME DurationOf(int64_t frames) const {
    const int rate = index_.first.sample_rate;
    if (rate <= 0) return 0;
    return static_cast<REFERENCE_TIME>(static_cast<__int128>(index_.PlayableSamples(frames)) * kUnitsPerSecond / rate);
  }

  // The first frame to stream for a run that is to play from frame `wanted`. libmpg123's output
  // for the first frames it is given is incomplete: a frame whose bit reservoir lies in frames
  // it was not given decodes as silence, and the synthesis of each frame carries over from the
  // frame before. So the frame before the wanted one goes in front together with the frames that
  // hold its reservoir; their output lies before the segment start, where the renderer drops it.
  int64_t RunStart_Locked(int64_t wanted) const {
    ORVIK_ASSERT_HELD(index_lock_);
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

  // Set at connection, reset at disconnection (no other thread runs then).
  std::unique_ptr<filters::AsyncReaderSource> source_;
  std::unique_ptr<filters::SliceByteSource> slice_;
  MediaType media_type_;

  // The index. Its description of the stream (first frame, VBR header, declared count) is fixed
  // at connection and read without the lock; its frames, `complete`, `ended_early` and `resyncs`
  // grow under `index_lock_`, which is never held while the stream is read.
  platform::CheckedMutex index_lock_;
  MpegStreamIndex index_;
  bool cut_short_ = false;    // index_lock_: fewer frames than the VBR header counts, or the file shrank
  bool walk_failed_ = false;  // index_lock_: the walk could not read the stream; the index ends there
  // The duration as the stream declares it (0 when it declares none); fixed at connection.
  REFERENCE_TIME declared_duration_ = 0;
  // Of the stream as known now (see OnIndexExtended_Locked); the one field other threads read.
  std::atomic<REFERENCE_TIME> duration_{0};
  // index_lock_: where the walk goes on (its frames stay empty).
  MpegStreamIndex cursor_;
  std::thread walk_thread_;
  std::atomic<bool> stop_walk_{false};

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
  std::vector<uint8_t> stream_walk_block_;  // the block of the batches this thread walks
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
