// The MPEG stream walk after the last frame and across gaps between frames, on sparse files (the
// gaps cost no disk): a run of zeros ends the stream within a bounded distance, an ID3v2 tag
// between frames is stepped over whole, and the splitter connects to such files with the
// duration of the frames it found.
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>

#include "format_graph.h"
#include "orvik/platform/media/filters/mpeg_audio_frame.h"
#include "orvik/test/watchdog.h"

namespace orvik::test {
namespace {

using namespace std::chrono_literals;
using media::filters::ByteSource;
using media::filters::kMaxResyncBytes;
using media::filters::MpegScanResult;
using media::filters::MpegStreamIndex;

constexpr int64_t kMiB = 1024 * 1024;
constexpr int64_t kGiB = 1024 * kMiB;

// One piece of a sparse file: an MP3 run, an ID3v2 tag of this size (only its header is written),
// or a hole of zeros.
struct Piece {
  enum Kind { kFrames, kTag, kZeros } kind;
  int64_t bytes = 0;  // of the tag or the hole
};

// Writes the pieces one after the other (the MP3 run is `mp3` each time); holes are left by
// ftruncate, so gigabytes of zeros take no disk. Returns false when the file could not be made.
bool WriteSparse(const std::string& path, const std::vector<uint8_t>& mp3, const std::vector<Piece>& pieces) {
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  if (fd < 0) return false;
  bool ok = true;
  int64_t at = 0;
  for (const Piece& p : pieces) {
    if (p.kind == Piece::kFrames) {
      ok = ok && ::pwrite(fd, mp3.data(), mp3.size(), at) == static_cast<ssize_t>(mp3.size());
      at += static_cast<int64_t>(mp3.size());
    } else {
      if (p.kind == Piece::kTag) {
        const std::vector<uint8_t> head = Id3v2Tag(static_cast<size_t>(p.bytes));
        ok = ok && ::pwrite(fd, head.data(), 10, at) == 10;
      }
      at += p.bytes;
    }
  }
  ok = ok && ::ftruncate(fd, at) == 0;
  return ::close(fd) == 0 && ok;
}

// Reads a file with pread and counts the bytes it was asked for.
class CountingFileSource final : public ByteSource {
 public:
  explicit CountingFileSource(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY)) {}
  ~CountingFileSource() override {
    if (fd_ >= 0) ::close(fd_);
  }
  int64_t Size() override { return fd_ < 0 ? -1 : static_cast<int64_t>(::lseek(fd_, 0, SEEK_END)); }
  int64_t ReadAt(int64_t offset, std::span<uint8_t> out) override {
    const ssize_t got = ::pread(fd_, out.data(), out.size(), offset);
    if (got > 0) read_ += got;
    return got < 0 ? -1 : got;
  }
  int64_t read() const { return read_; }

 private:
  int fd_;
  int64_t read_ = 0;
};

Mp3Fixture OneSecondMp3() {
  Mp3Recipe s;
  s.tone.frames = 44100;
  s.bitrate_kbps = 128;
  return MakeMp3(s);
}

struct GapCase {
  const char* name;
  std::vector<Piece> pieces;
  int runs_found;      // how many of the MP3 runs the index holds
  int64_t zeros_read;  // how much of the gaps the walk is to read at most
};

// A 4 GiB hole after the last frame ends the stream there; a 6 MiB tag between two runs is
// stepped over to the run behind it; a 5 MiB hole between two runs (more than kMaxResyncBytes)
// ends the stream at the first run, as a hole after the last frame does; a 1 MiB hole is crossed.
const GapCase kGapCases[] = {
    {"frames_then_4gib_zeros", {{Piece::kFrames}, {Piece::kZeros, 4 * kGiB}}, 1, kMaxResyncBytes},
    {"frames_6mib_tag_frames", {{Piece::kFrames}, {Piece::kTag, 6 * kMiB}, {Piece::kFrames}}, 2, 0},
    {"frames_5mib_zeros_frames", {{Piece::kFrames}, {Piece::kZeros, 5 * kMiB}, {Piece::kFrames}}, 1, kMaxResyncBytes},
    {"frames_1mib_zeros_frames", {{Piece::kFrames}, {Piece::kZeros, 1 * kMiB}, {Piece::kFrames}}, 2, 1 * kMiB},
};

TEST(MpegResync, GapsEndTheStreamWithinABoundOrAreSteppedOver) {
  static_assert(5 * kMiB > kMaxResyncBytes && 1 * kMiB < kMaxResyncBytes);
  const Mp3Fixture fx = OneSecondMp3();
  for (const GapCase& c : kGapCases) {
    SCOPED_TRACE(c.name);
    const std::string path = FixturePath(std::string(c.name) + ".mp3");
    ASSERT_TRUE(WriteSparse(path, fx.bytes, c.pieces));
    CountingFileSource source(path);
    MpegStreamIndex index;
    ASSERT_EQ(media::filters::ScanMpegStream(source, &index), MpegScanResult::kOk);
    EXPECT_EQ(index.FrameCount(), fx.audio_frames * c.runs_found);
    // The runs, the part of the gaps searched, and a margin for the 256 KiB blocks the walk reads
    // at once; the tag's body and the holes' far ends are never read.
    EXPECT_LT(source.read(), 2 * static_cast<int64_t>(fx.bytes.size()) + c.zeros_read + kMiB);
    ::unlink(path.c_str());
  }
}

TEST(MpegResync, SplitterConnectsToAStreamFollowedByGigabytesOfZeros) {
  // Generous: the bound is what the read count above pins down; this only keeps a hang short.
  Watchdog dog(60s, "splitter connect over zeros");
  const Mp3Fixture fx = OneSecondMp3();
  for (const GapCase& c : {kGapCases[0], kGapCases[1]}) {
    SCOPED_TRACE(c.name);
    const std::string path = FixturePath(std::string("splitter_") + c.name + ".mp3");
    ASSERT_TRUE(WriteSparse(path, fx.bytes, c.pieces));
    FormatGraph g(false);
    ComPtr<IBaseFilter> source, splitter;
    ASSERT_EQ(S_OK, g.builder->AddSourceFilter(Wide(path).c_str(), Wide(path).c_str(), source.put()));
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_MPEG1Splitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     splitter.put_void()));
    ASSERT_EQ(S_OK, g.builder->AddFilter(splitter.get(), L"Splitter"));
    ASSERT_EQ(S_OK, g.builder->ConnectDirect(FindPin(source.get(), L"Output").get(),
                                             FindPin(splitter.get(), L"Input").get(), nullptr));
    ComPtr<IPin> audio = FindPin(splitter.get(), L"Audio");
    ASSERT_TRUE(audio);
    ComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(S_OK, audio->QueryInterface(IID_IMediaSeeking, seeking.put_void()));
    LONGLONG duration = 0;
    ASSERT_EQ(S_OK, seeking->GetDuration(&duration));
    const int64_t samples = fx.audio_frames * c.runs_found * fx.samples_per_frame;
    EXPECT_EQ(duration, samples * 10'000'000 / 44100);
    g.builder->RemoveFilter(splitter.get());
    g.builder->RemoveFilter(source.get());
    ::unlink(path.c_str());
  }
}

}  // namespace
}  // namespace orvik::test
