// MPEG audio (layers I to III, MPEG-1, MPEG-2 and MPEG-2.5) frame headers, the VBR header frame
// (Xing/Info with the LAME part, VBRI), leading ID3v2 tags, and a frame walker over a byte source
// that resynchronises after garbage and can be resumed. Plain functions and value types; no
// threads, no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "orvik/platform/media/filters/byte_source.h"

namespace orvik::media::filters {

enum class MpegVersion : uint8_t { kMpeg1, kMpeg2, kMpeg25 };

struct MpegFrameHeader {
  MpegVersion version = MpegVersion::kMpeg1;
  int layer = 0;         // 1, 2 or 3
  int bitrate_kbps = 0;  // never 0: free-format streams are refused
  int sample_rate = 0;
  int channel_mode = 0;  // 0 stereo, 1 joint, 2 dual, 3 mono
  int channels = 0;
  bool padding = false;
  bool crc = false;
  int frame_bytes = 0;  // the whole frame, header included
  int samples_per_frame = 0;
};

// Decodes the four header bytes at the start of `bytes`; false when there are fewer than four or
// the header is not a valid one (no sync, reserved version, layer, bit rate, rate or emphasis,
// free format).
bool ParseMpegFrameHeader(std::span<const uint8_t> bytes, MpegFrameHeader* out);
// Two headers belong to one stream when version, layer and sample rate agree.
bool SameMpegStream(const MpegFrameHeader& a, const MpegFrameHeader& b);

// What the first frame may say about the stream as a whole.
struct MpegVbrInfo {
  enum Kind { kNone, kXing, kInfo, kVbri } kind = kNone;
  int64_t frames = -1;  // audio frames the header counts, -1 unknown
  int64_t bytes = -1;
  // Encoder delay and padding in samples, from the LAME part of a Xing/Info header; -1 unknown.
  int encoder_delay = -1;
  int padding = -1;
};
// Reads a VBR header out of one whole frame (`frame` holds `header.frame_bytes` bytes or fewer;
// nothing past it is read).
MpegVbrInfo ParseMpegVbrHeader(std::span<const uint8_t> frame, const MpegFrameHeader& header);

// The total size of the ID3v2 tag at the start of `bytes` (header, body and footer), 0 when
// there is none; ten bytes are needed to tell.
size_t Id3v2TagSize(std::span<const uint8_t> bytes);

// Leading ID3v2 tags are skipped up to this many bytes in all. A larger tag (embedded pictures)
// makes the splitter refuse the stream; the companion MP3 source exists for those files.
inline constexpr int64_t kMaxSkippedTagBytes = 64 * 1024;
// How far past the tags the first frame is looked for.
inline constexpr int64_t kFirstFrameSearchBytes = 64 * 1024;

// How far the walk looks for the next frame after garbage before it takes the stream to have
// ended (ID3v2 tags between frames are stepped over whole and do not count).
inline constexpr int64_t kMaxResyncBytes = 4 * 1024 * 1024;

// At open the walk lists this many audio frames (beyond any resync) to confirm the stream; the
// rest of the index is built later, as frames are needed.
inline constexpr int64_t kOpenWalkFrames = 8;

// One frame's place in the stream.
struct MpegFrameRef {
  int64_t offset = 0;
  int32_t bytes = 0;
};

// What the splitter knows about an MPEG audio stream: the headers read at open, and the frames
// walked so far. Plain data; one thread at a time.
struct MpegStreamIndex {
  MpegFrameHeader first;             // header of the first audio frame
  MpegVbrInfo vbr;                   // from the VBR header frame, if there is one
  int64_t tag_bytes = 0;             // leading ID3v2 tags skipped
  int64_t header_frame_offset = -1;  // of the VBR header frame, -1 when there is none
  int32_t header_frame_bytes = 0;
  std::vector<MpegFrameRef> frames;  // audio frames walked so far, in order
  int64_t resyncs = 0;               // garbage stretches stepped over
  int64_t total_bytes = 0;           // the stream's length
  // The audio frames the stream holds by its own account, before the walk has reached its end:
  // the VBR header's count, or a constant-bit-rate stream's length over its frame size; -1 when
  // neither applies (the walk then went to the end at open).
  int64_t declared_frames = -1;
  int64_t walk_pos = 0;   // where the walk goes on
  bool complete = false;  // the walk has reached the end: `frames` is the whole stream
  // The source ended before the length it gave when the walk began (a file that shrank).
  bool ended_early = false;

  int64_t FrameCount() const { return static_cast<int64_t>(frames.size()); }
  // Samples `frames` audio frames decode to, without the encoder delay and padding when known.
  int64_t PlayableSamples(int64_t frames) const;
  // The same for the frames walked so far.
  int64_t PlayableSamples() const { return PlayableSamples(FrameCount()); }
  // The audio frames of the whole stream as far as known now: the walked count once the walk is
  // complete, the declared count before.
  int64_t KnownFrameCount() const { return complete || declared_frames < 0 ? FrameCount() : declared_frames; }
  // Whether the decoder trims delay and padding (the VBR header frame is delivered with the audio).
  bool Gapless() const { return vbr.encoder_delay >= 0 && vbr.padding >= 0; }
};

// Status of a walk.
enum class MpegScanResult { kOk, kReadError, kTagTooLarge, kNoSync };
const char* MpegScanResultName(MpegScanResult r);

// Reads what an open needs: skips leading tags (up to kMaxSkippedTagBytes), finds the first frame
// (a sync counts only when the next frame's header agrees, or the frame ends the stream),
// recognises a VBR header frame, walks the first kOpenWalkFrames audio frames, and works out the
// declared frame count (the VBR header's; else, for a stream whose frames all look alike, from
// its length less trailing ID3v1 and APEv2 tags, checked against a frame in the middle and the
// last one). A stream that declares nothing is walked to its end here, and so is one with at most
// `walk_whole_bytes` after the first frames (walking it costs less than coming back to it).
// Reads a bounded amount of the stream unless it walks it whole.
MpegScanResult OpenMpegStream(ByteSource& source, MpegStreamIndex* index, int64_t walk_whole_bytes = 0);

// Walks on from `index->walk_pos` until the index holds `until_frames` frames or the walk reaches
// the end (`index->complete`), resynchronising after garbage (stepping over ID3v2 tags whole; the
// stream ends after kMaxResyncBytes of garbage without a frame). A frame cut short by the end of
// the stream is dropped. Reads in large blocks and never past the source's end; `block`, when
// given, holds the block and is kept by a caller that walks in many steps.
MpegScanResult ExtendMpegStream(ByteSource& source, MpegStreamIndex* index, int64_t until_frames,
                                std::vector<uint8_t>* block = nullptr);
// How many frames of this stream one block of the walk holds: a step of the walk that size reads
// the stream once.
int64_t MpegWalkBatchFrames(const MpegFrameHeader& first);

// OpenMpegStream, then ExtendMpegStream to the end: every audio frame of the stream.
MpegScanResult ScanMpegStream(ByteSource& source, MpegStreamIndex* index);

// Where the audio of a stream of `size` bytes ends: before trailing ID3v1 ("TAG", 128 bytes)
// blocks and APEv2 tags (found by their footer), in any order. Reads only those tags' ends.
int64_t AudioEndBeforeTrailingTags(ByteSource& source, int64_t size);

}  // namespace orvik::media::filters
