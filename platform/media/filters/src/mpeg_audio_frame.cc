// MPEG audio frame headers, VBR header frames, leading tags and the stream walk.
#include "orvik/platform/media/filters/mpeg_audio_frame.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace orvik::media::filters {
namespace {

// Bit rates in kbit/s by bit-rate index, from ISO/IEC 11172-3 (MPEG-1) and ISO/IEC 13818-3
// (MPEG-2, also used by MPEG-2.5). Index 0 is free format and 15 is reserved: both refused.
constexpr std::array<std::array<int, 16>, 3> kMpeg1Kbps = {{
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},  // layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},     // layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},      // layer III
}};
constexpr std::array<std::array<int, 16>, 3> kMpeg2Kbps = {{
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},  // layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},       // layer II
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},       // layer III
}};
// Sample rates by rate index for MPEG-1; MPEG-2 halves them and MPEG-2.5 quarters them.
constexpr std::array<int, 3> kMpeg1Rates = {44100, 48000, 32000};

uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Bytes of the stream in blocks, so the walk reads the source in large pieces.
class BlockReader {
 public:
  // `buffer` holds the block; a caller that walks in many steps keeps it between them.
  BlockReader(ByteSource& source, int64_t total, int64_t block, std::vector<uint8_t>& buffer)
      : source_(source), total_(total), block_(block), buffer_(buffer) {}

  // Pointer to `n` bytes at `pos`, or nullptr when the stream has fewer; `*error` on a read error.
  const uint8_t* Get(int64_t pos, size_t n, bool* error) {
    if (pos < 0 || pos + static_cast<int64_t>(n) > total_) return nullptr;
    if (pos < start_ || pos + static_cast<int64_t>(n) > start_ + static_cast<int64_t>(size_)) {
      const size_t want = static_cast<size_t>(std::min<int64_t>(block_, total_ - pos));
      buffer_.resize(std::max(want, n));
      // Sources may answer in pieces; a zero count is the end.
      size_t have = 0;
      while (have < want) {
        int64_t got =
            source_.ReadAt(pos + static_cast<int64_t>(have), std::span<uint8_t>(buffer_.data() + have, want - have));
        if (got < 0) {
          *error = true;
          size_ = 0;
          return nullptr;
        }
        if (got == 0) break;
        have += static_cast<size_t>(got);
      }
      if (have < want) short_read_ = true;
      start_ = pos;
      size_ = have;
      if (size_ < n) return nullptr;
    }
    return buffer_.data() + (pos - start_);
  }
  // Whether the source ended before the length it gave (a file that shrank).
  bool short_read() const { return short_read_; }

 private:
  ByteSource& source_;
  int64_t total_;
  int64_t block_;
  std::vector<uint8_t>& buffer_;
  int64_t start_ = 0;
  size_t size_ = 0;
  bool short_read_ = false;
};

// A header at `pos` that the following frame confirms (or that ends the stream exactly).
bool ConfirmedFrameAt(BlockReader& r, int64_t pos, int64_t total, const MpegFrameHeader* like, MpegFrameHeader* out,
                      bool* error) {
  const uint8_t* p = r.Get(pos, 4, error);
  if (!p || p[0] != 0xFF) return false;
  MpegFrameHeader h;
  if (!ParseMpegFrameHeader(std::span<const uint8_t>(p, 4), &h)) return false;
  if (like && !SameMpegStream(*like, h)) return false;
  const int64_t next = pos + h.frame_bytes;
  if (next > total) return false;
  if (next < total) {
    const uint8_t* q = r.Get(next, 4, error);
    MpegFrameHeader n;
    if (!q || !ParseMpegFrameHeader(std::span<const uint8_t>(q, 4), &n) || !SameMpegStream(h, n)) return false;
  }
  *out = h;
  return true;
}

// The size of a whole ID3v2 tag at `pos`, 0 when there is none or the stream ends inside it.
int64_t WholeTagAt(BlockReader& r, int64_t pos, int64_t total, bool* error) {
  const uint8_t* p = r.Get(pos, 10, error);
  if (!p || p[0] != 'I') return 0;
  const auto tag = static_cast<int64_t>(Id3v2TagSize(std::span<const uint8_t>(p, 10)));
  return tag > 0 && tag <= total - pos ? tag : 0;
}

}  // namespace

int64_t MemoryByteSource::ReadAt(int64_t offset, std::span<uint8_t> out) {
  if (offset < 0) return -1;
  if (offset >= static_cast<int64_t>(bytes_.size())) return 0;
  const size_t n = std::min(out.size(), bytes_.size() - static_cast<size_t>(offset));
  std::memcpy(out.data(), bytes_.data() + offset, n);
  return static_cast<int64_t>(n);
}

bool ParseMpegFrameHeader(std::span<const uint8_t> b, MpegFrameHeader* out) {
  if (b.size() < 4) return false;
  if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return false;
  const int version_bits = (b[1] >> 3) & 3;
  const int layer_bits = (b[1] >> 1) & 3;
  const int bitrate_index = b[2] >> 4;
  const int rate_index = (b[2] >> 2) & 3;
  const int emphasis = b[3] & 3;
  if (version_bits == 1 || layer_bits == 0 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3 ||
      emphasis == 2) {
    return false;
  }
  MpegFrameHeader h;
  h.version = version_bits == 3 ? MpegVersion::kMpeg1 : version_bits == 2 ? MpegVersion::kMpeg2 : MpegVersion::kMpeg25;
  h.layer = 4 - layer_bits;
  const auto& table = h.version == MpegVersion::kMpeg1 ? kMpeg1Kbps : kMpeg2Kbps;
  h.bitrate_kbps = table[h.layer - 1][bitrate_index];
  h.sample_rate = kMpeg1Rates[rate_index] >> (h.version == MpegVersion::kMpeg1   ? 0
                                              : h.version == MpegVersion::kMpeg2 ? 1
                                                                                 : 2);
  h.crc = (b[1] & 1) == 0;
  h.padding = (b[2] >> 1) & 1;
  h.channel_mode = b[3] >> 6;
  h.channels = h.channel_mode == 3 ? 1 : 2;
  const int bps = h.bitrate_kbps * 1000;
  if (h.layer == 1) {
    h.samples_per_frame = 384;
    h.frame_bytes = (12 * bps / h.sample_rate + (h.padding ? 1 : 0)) * 4;
  } else if (h.layer == 2 || h.version == MpegVersion::kMpeg1) {
    h.samples_per_frame = 1152;
    h.frame_bytes = 144 * bps / h.sample_rate + (h.padding ? 1 : 0);
  } else {
    h.samples_per_frame = 576;
    h.frame_bytes = 72 * bps / h.sample_rate + (h.padding ? 1 : 0);
  }
  if (h.frame_bytes < 4) return false;
  *out = h;
  return true;
}

bool SameMpegStream(const MpegFrameHeader& a, const MpegFrameHeader& b) {
  return a.version == b.version && a.layer == b.layer && a.sample_rate == b.sample_rate;
}

MpegVbrInfo ParseMpegVbrHeader(std::span<const uint8_t> frame, const MpegFrameHeader& h) {
  MpegVbrInfo info;
  frame = frame.first(std::min(frame.size(), static_cast<size_t>(h.frame_bytes)));
  // VBRI sits 32 bytes after the header whatever the mode.
  if (frame.size() >= 36 + 26 && std::memcmp(frame.data() + 36, "VBRI", 4) == 0) {
    info.kind = MpegVbrInfo::kVbri;
    info.bytes = Be32(frame.data() + 36 + 10);
    info.frames = Be32(frame.data() + 36 + 14);
    return info;
  }
  if (h.layer != 3) return info;
  size_t at = 4 + (h.crc ? 2 : 0);
  if (h.version == MpegVersion::kMpeg1) {
    at += h.channels == 1 ? 17 : 32;
  } else {
    at += h.channels == 1 ? 9 : 17;
  }
  if (frame.size() < at + 8) return info;
  const uint8_t* x = frame.data() + at;
  const bool xing = std::memcmp(x, "Xing", 4) == 0;
  if (!xing && std::memcmp(x, "Info", 4) != 0) return info;
  info.kind = xing ? MpegVbrInfo::kXing : MpegVbrInfo::kInfo;
  const uint32_t flags = Be32(x + 4);
  size_t pos = at + 8;
  if (flags & 1) {
    if (frame.size() < pos + 4) return info;
    info.frames = Be32(frame.data() + pos);
    pos += 4;
  }
  if (flags & 2) {
    if (frame.size() < pos + 4) return info;
    info.bytes = Be32(frame.data() + pos);
    pos += 4;
  }
  if (flags & 4) pos += 100;
  if (flags & 8) pos += 4;
  // The LAME part: a 9-byte encoder string, then the delay and padding in 12 bits each at +21.
  if (frame.size() < pos + 24) return info;
  const uint8_t* l = frame.data() + pos;
  for (int i = 0; i < 4; ++i) {
    const uint8_t c = l[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return info;
  }
  info.encoder_delay = (l[21] << 4) | (l[22] >> 4);
  info.padding = ((l[22] & 0x0F) << 8) | l[23];
  return info;
}

size_t Id3v2TagSize(std::span<const uint8_t> b) {
  if (b.size() < 10 || std::memcmp(b.data(), "ID3", 3) != 0) return 0;
  if (b[3] == 0xFF || b[4] == 0xFF) return 0;
  if ((b[6] | b[7] | b[8] | b[9]) & 0x80) return 0;  // not a syncsafe size
  size_t body = (size_t{b[6]} << 21) | (size_t{b[7]} << 14) | (size_t{b[8]} << 7) | b[9];
  const bool footer = b[3] >= 4 && (b[5] & 0x10);
  return 10 + body + (footer ? 10 : 0);
}

int64_t MpegStreamIndex::PlayableSamples(int64_t frame_count) const {
  int64_t samples = frame_count * first.samples_per_frame;
  if (Gapless()) samples -= vbr.encoder_delay + vbr.padding;
  return std::max<int64_t>(0, samples);
}

const char* MpegScanResultName(MpegScanResult r) {
  switch (r) {
    case MpegScanResult::kOk:
      return "ok";
    case MpegScanResult::kReadError:
      return "read error";
    case MpegScanResult::kTagTooLarge:
      return "leading tag too large";
    case MpegScanResult::kNoSync:
      return "no MPEG audio frame sync";
  }
  return "?";
}

namespace {

// Blocks of the walk, and of the few reads an open makes.
constexpr int64_t kWalkBlockBytes = 256 * 1024;
constexpr int64_t kOpenBlockBytes = 32 * 1024;

// Lists frames from `index->walk_pos` until there are `until_frames` or the stream ends.
MpegScanResult WalkFrames(BlockReader& r, MpegStreamIndex* index, int64_t until_frames) {
  const int64_t total = index->total_bytes;
  const MpegFrameHeader like = index->first;
  bool error = false;
  int64_t pos = index->walk_pos;
  bool ended = true;
  // Frames mostly repeat the header before them but for the padding bit (and the channel-mode
  // bits, which do not change the size): the last size parsed serves them without a new parse.
  int last_key = -1;
  int last_unpadded = 0, last_slot = 0;
  while (pos + 4 <= total) {
    if (index->FrameCount() >= until_frames) {
      ended = false;
      break;
    }
    const uint8_t* p = r.Get(pos, 4, &error);
    if (!p) break;
    int bytes = 0;
    const int key = (p[1] << 8) | (p[2] & ~0x02);
    if (p[0] == 0xFF && key == last_key && (p[3] & 3) != 2) {
      bytes = last_unpadded + ((p[2] & 0x02) ? last_slot : 0);
    } else if (MpegFrameHeader f; ParseMpegFrameHeader(std::span<const uint8_t>(p, 4), &f) && SameMpegStream(like, f)) {
      bytes = f.frame_bytes;
      last_key = key;
      last_slot = f.layer == 1 ? 4 : 1;
      last_unpadded = f.frame_bytes - (f.padding ? last_slot : 0);
    }
    if (bytes > 0) {
      if (pos + bytes > total) break;  // cut short by the end of the stream
      index->frames.push_back({pos, bytes});
      pos += bytes;
      continue;
    }
    // Garbage: step over it to the next header the following frame confirms, or over a whole
    // ID3v2 tag at once (its size is declared, so a large picture costs no reading). A stream
    // with no frame within kMaxResyncBytes ends where the garbage began: a file padded with
    // gigabytes of zeros is not read byte by byte to its end.
    MpegFrameHeader f;
    const int64_t give_up = std::min(total, pos + kMaxResyncBytes);
    int64_t resume = -1;
    for (int64_t at = pos; at + 4 <= give_up; ++at) {
      if (const int64_t tag = WholeTagAt(r, at, total, &error); tag > 0) {
        resume = at + tag;
        break;
      }
      if (at > pos && ConfirmedFrameAt(r, at, total, &like, &f, &error)) {
        resume = at;
        break;
      }
      if (error) break;
    }
    if (error) break;
    if (resume < 0) break;
    pos = resume;
    ++index->resyncs;
  }
  index->walk_pos = pos;
  if (error) return MpegScanResult::kReadError;
  if (r.short_read()) index->ended_early = true;
  if (ended) index->complete = true;
  return MpegScanResult::kOk;
}

// Bytes per frame of a stream as a fraction (a frame is this or one slot more, with padding).
struct FrameSize {
  int64_t num = 0, den = 1;
  int slot = 1;  // layer I pads by a four-byte slot
};
FrameSize AverageFrameSize(const MpegFrameHeader& h) {
  const int64_t bps = int64_t{h.bitrate_kbps} * 1000;
  if (h.layer == 1) return {48 * bps, h.sample_rate, 4};
  if (h.layer == 2 || h.version == MpegVersion::kMpeg1) return {144 * bps, h.sample_rate, 1};
  return {72 * bps, h.sample_rate, 1};
}

// Whether a frame with the first frame's bit rate starts near `predicted` (within what padding
// may have shifted it) and within the audio.
bool CbrFrameNear(BlockReader& r, const MpegFrameHeader& first, int64_t predicted, int slot, int64_t audio_end) {
  const int64_t reach = 3 * slot;
  for (int64_t at = std::max<int64_t>(0, predicted - reach); at <= predicted + reach && at + 4 <= audio_end; ++at) {
    bool error = false;
    const uint8_t* p = r.Get(at, 4, &error);
    MpegFrameHeader h;
    if (p && ParseMpegFrameHeader(std::span<const uint8_t>(p, 4), &h) && SameMpegStream(first, h) &&
        h.bitrate_kbps == first.bitrate_kbps) {
      return true;
    }
  }
  return false;
}

// The frame count of a constant-bit-rate stream from its length, or -1 when the stream does not
// look like one: every frame walked so far has the first frame's bit rate, with no garbage
// between them, and a frame in the middle and the last one stand where frames of that size put
// them. Encoders pad frames so that the stream keeps the exact mean size, so the length over that
// size, rounded, is the count.
int64_t CbrFrameCount(BlockReader& r, const MpegStreamIndex& index, int64_t audio_end) {
  if (index.resyncs > 0 || index.frames.empty()) return -1;
  const FrameSize size = AverageFrameSize(index.first);
  if (size.num <= 0 || size.den <= 0) return -1;
  for (const MpegFrameRef& f : index.frames) {
    bool error = false;
    const uint8_t* p = r.Get(f.offset, 4, &error);
    MpegFrameHeader h;
    if (!p || !ParseMpegFrameHeader(std::span<const uint8_t>(p, 4), &h) || h.bitrate_kbps != index.first.bitrate_kbps)
      return -1;
  }
  const int64_t start = index.frames.front().offset;
  const int64_t bytes = audio_end - start;
  if (bytes <= 0) return -1;
  const auto count = static_cast<int64_t>((static_cast<__int128>(bytes) * size.den * 2 + size.num) /
                                          (static_cast<__int128>(size.num) * 2));
  if (count <= index.FrameCount()) return -1;
  auto predicted = [&](int64_t k) {
    const auto at = static_cast<int64_t>(static_cast<__int128>(k) * size.num / size.den);
    return start + at / size.slot * size.slot;
  };
  for (const int64_t k : {count / 2, count - 1}) {
    if (!CbrFrameNear(r, index.first, predicted(k), size.slot, audio_end)) return -1;
  }
  return count;
}

}  // namespace

int64_t AudioEndBeforeTrailingTags(ByteSource& source, int64_t size) {
  int64_t end = size;
  // A few rounds: an APEv2 tag usually stands before an ID3v1 block, and some files carry both
  // twice; each round takes off one.
  for (int round = 0; round < 8; ++round) {
    uint8_t tail[32];
    if (end >= 128 && source.ReadAt(end - 128, std::span<uint8_t>(tail, 3)) == 3 && std::memcmp(tail, "TAG", 3) == 0) {
      end -= 128;
      continue;
    }
    if (end >= 32 && source.ReadAt(end - 32, tail) == 32 && std::memcmp(tail, "APETAGEX", 8) == 0) {
      // The tag size counts the items and the footer; a header in front is 32 bytes more.
      const auto le32 = [&](int at) {
        return uint32_t{tail[at]} | (uint32_t{tail[at + 1]} << 8) | (uint32_t{tail[at + 2]} << 16) |
               (uint32_t{tail[at + 3]} << 24);
      };
      const int64_t tag = int64_t{le32(12)} + ((le32(20) & 0x80000000u) ? 32 : 0);
      if (tag >= 32 && tag <= end) {
        end -= tag;
        continue;
      }
    }
    break;
  }
  return end;
}

MpegScanResult OpenMpegStream(ByteSource& source, MpegStreamIndex* index, int64_t walk_whole_bytes) {
  *index = MpegStreamIndex{};
  const int64_t total = source.Size();
  if (total < 0) return MpegScanResult::kReadError;
  index->total_bytes = total;
  std::vector<uint8_t> buffer;
  BlockReader r(source, total, kOpenBlockBytes, buffer);
  bool error = false;
  int64_t pos = 0;
  // Leading tags, possibly several in a row.
  while (const uint8_t* p = r.Get(pos, 10, &error)) {
    const size_t tag = Id3v2TagSize(std::span<const uint8_t>(p, 10));
    if (tag == 0) break;
    index->tag_bytes += static_cast<int64_t>(tag);
    if (index->tag_bytes > kMaxSkippedTagBytes) return MpegScanResult::kTagTooLarge;
    pos += static_cast<int64_t>(tag);
  }
  if (error) return MpegScanResult::kReadError;
  // The first frame.
  MpegFrameHeader h;
  const int64_t search_end = std::min(total, pos + kFirstFrameSearchBytes);
  bool found = false;
  for (; pos < search_end; ++pos) {
    if (ConfirmedFrameAt(r, pos, total, nullptr, &h, &error)) {
      found = true;
      break;
    }
    if (error) return MpegScanResult::kReadError;
  }
  if (!found) return MpegScanResult::kNoSync;
  index->first = h;
  if (const uint8_t* f = r.Get(pos, static_cast<size_t>(h.frame_bytes), &error)) {
    index->vbr = ParseMpegVbrHeader(std::span<const uint8_t>(f, static_cast<size_t>(h.frame_bytes)), h);
    if (index->vbr.kind != MpegVbrInfo::kNone) {
      index->header_frame_offset = pos;
      index->header_frame_bytes = h.frame_bytes;
      pos += h.frame_bytes;
    }
  }
  // The header's frame count is only a hint: a tiny file may claim four billion frames. No frame
  // is shorter than 24 bytes, so the stream cannot hold more than that allows.
  const int64_t can_hold = (total - pos) / 24 + 1;
  if (index->vbr.frames > 0) {
    index->frames.reserve(static_cast<size_t>(std::min<int64_t>({index->vbr.frames, can_hold, int64_t{1} << 24})));
  }
  index->walk_pos = pos;
  if (WalkFrames(r, index, kOpenWalkFrames) == MpegScanResult::kReadError) return MpegScanResult::kReadError;
  if (index->frames.empty()) return MpegScanResult::kNoSync;
  // The stream is described by its first audio frame, not by the header frame (whose bit rate is
  // only what its fields needed).
  if (index->header_frame_offset >= 0) {
    if (const uint8_t* p = r.Get(index->frames.front().offset, 4, &error)) {
      ParseMpegFrameHeader(std::span<const uint8_t>(p, 4), &index->first);
    }
  }
  if (index->complete) return MpegScanResult::kOk;
  std::vector<uint8_t> walk_buffer;
  BlockReader walk(source, total, kWalkBlockBytes, walk_buffer);
  if (total - index->walk_pos <= walk_whole_bytes) return WalkFrames(walk, index, INT64_MAX);
  if (index->vbr.frames >= index->FrameCount()) {
    index->declared_frames = std::min(index->vbr.frames, can_hold);
  } else {
    index->declared_frames = CbrFrameCount(r, *index, AudioEndBeforeTrailingTags(source, total));
  }
  if (index->declared_frames >= 0) return MpegScanResult::kOk;
  // Nothing tells the length: the walk goes on to the end now, so the duration is exact.
  return WalkFrames(walk, index, INT64_MAX);
}

MpegScanResult ExtendMpegStream(ByteSource& source, MpegStreamIndex* index, int64_t until_frames,
                                std::vector<uint8_t>* block) {
  if (index->complete || index->FrameCount() >= until_frames) return MpegScanResult::kOk;
  std::vector<uint8_t> own;
  BlockReader r(source, index->total_bytes, kWalkBlockBytes, block ? *block : own);
  return WalkFrames(r, index, until_frames);
}

int64_t MpegWalkBatchFrames(const MpegFrameHeader& first) {
  return std::max<int64_t>(64, (kWalkBlockBytes - 4096) / std::max(first.frame_bytes, 24));
}

MpegScanResult ScanMpegStream(ByteSource& source, MpegStreamIndex* index) {
  const MpegScanResult r = OpenMpegStream(source, index);
  if (r != MpegScanResult::kOk) return r;
  return ExtendMpegStream(source, index, INT64_MAX);
}

}  // namespace orvik::media::filters
