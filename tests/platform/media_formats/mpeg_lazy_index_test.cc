// The MPEG-1 stream splitter builds its frame index as it streams: connecting it to a large file
// reads a bounded part of it, the duration is the whole walk's from the start, a seek far past the
// frames read at connection lands on the exact sample, and a stream shorter than its VBR header
// says ends with the cut after its audio.
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "format_graph.h"
#include "orvik/platform/media/filters/declared_length.h"
#include "orvik/platform/media/filters/mpeg_audio_frame.h"
#include "orvik/test/watchdog.h"

namespace orvik::test {
namespace {

using namespace std::chrono_literals;
using media::filters::MemoryByteSource;
using media::filters::MpegScanResult;
using media::filters::MpegStreamIndex;

constexpr int64_t kKiB = 1024;

// Bytes the calling thread has read from files so far (reads of every kind, as the kernel counts
// them). The connection reads on the caller's thread; the walk the splitter goes on with in the
// background reads on its own and is not counted.
int64_t BytesReadByThisThread() {
  std::ifstream io("/proc/thread-self/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return -1;
}

// The duration the whole walk gives, in 100-ns units.
LONGLONG WholeWalkDuration(const std::vector<uint8_t>& bytes) {
  MemoryByteSource source(bytes);
  MpegStreamIndex index;
  EXPECT_EQ(media::filters::ScanMpegStream(source, &index), MpegScanResult::kOk);
  if (index.first.sample_rate <= 0) return -1;
  return static_cast<LONGLONG>(index.PlayableSamples() * 10'000'000 / index.first.sample_rate);
}

// MPEG-1 layer III frames at 128 kbit/s and 44.1 kHz over silence, padded as encoders pad them so
// that the stream keeps the exact bit rate. The walk never decodes them. With `xing`, the first
// frame is a Xing header frame that counts the others.
std::vector<uint8_t> SilentCbrStream(int64_t frames, bool xing) {
  const uint8_t header[4] = {0xFF, 0xFB, 0x90, 0x44};
  const int64_t num = 144 * 128000, den = 44100;
  std::vector<uint8_t> out;
  for (int64_t k = 0; k < frames + (xing ? 1 : 0); ++k) {
    const int64_t bytes = (k + 1) * num / den - k * num / den;
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(bytes), 0);
    std::copy(header, header + 4, out.begin() + static_cast<std::ptrdiff_t>(at));
    if (bytes > num / den) out[at + 2] |= 0x02;  // the padding bit
    if (xing && k == 0) {
      // "Xing", flags 1 (a frame count), the count big-endian.
      uint8_t* x = out.data() + at + 36;
      std::copy_n("Xing", 4, x);
      x[7] = 1;
      for (int b = 0; b < 4; ++b) x[8 + b] = static_cast<uint8_t>(frames >> (24 - 8 * b));
    }
  }
  return out;
}

ComPtr<IBaseFilter> ConnectSplitter(FormatGraph& g, const std::string& path, int64_t* bytes_read) {
  ComPtr<IBaseFilter> source, splitter;
  EXPECT_EQ(S_OK, g.builder->AddSourceFilter(Wide(path).c_str(), Wide(path).c_str(), source.put()));
  EXPECT_EQ(S_OK,
            CoCreateInstance(CLSID_MPEG1Splitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, splitter.put_void()));
  if (!source || !splitter) return nullptr;
  EXPECT_EQ(S_OK, g.builder->AddFilter(splitter.get(), L"Splitter"));
  const int64_t before = BytesReadByThisThread();
  EXPECT_EQ(S_OK, g.builder->ConnectDirect(FindPin(source.get(), L"Output").get(),
                                           FindPin(splitter.get(), L"Input").get(), nullptr));
  *bytes_read = BytesReadByThisThread() - before;
  return splitter;
}

TEST(MpegLazyIndex, ConnectingToALargeStreamReadsABoundedPartWithTheWholeWalksDuration) {
  struct Case {
    const char* name;
    bool xing;
  };
  for (const Case& c : {Case{"cbr", false}, Case{"xing", true}}) {
    SCOPED_TRACE(c.name);
    // About 17 minutes (16 MB), behind an ID3v2 tag and before an ID3v1 block.
    std::vector<uint8_t> bytes = Id3v2Tag(3000);
    const auto stream = SilentCbrStream(40000, c.xing);
    bytes.insert(bytes.end(), stream.begin(), stream.end());
    std::vector<uint8_t> id3v1(128, 0);
    std::copy_n("TAG", 3, id3v1.begin());
    bytes.insert(bytes.end(), id3v1.begin(), id3v1.end());
    const std::string path = FixturePath(std::string("lazy_connect_") + c.name + ".mp3");
    ASSERT_TRUE(WriteBytes(path, bytes));
    FormatGraph g(false);
    int64_t read = 0;
    ComPtr<IBaseFilter> splitter = ConnectSplitter(g, path, &read);
    ASSERT_TRUE(splitter);
    ASSERT_GE(read, 0);
    EXPECT_LT(read, 256 * kKiB);
    ComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(S_OK, FindPin(splitter.get(), L"Audio")->QueryInterface(IID_IMediaSeeking, seeking.put_void()));
    LONGLONG duration = 0;
    ASSERT_EQ(S_OK, seeking->GetDuration(&duration));
    EXPECT_EQ(duration, WholeWalkDuration(bytes));
    EXPECT_EQ(duration, 40000LL * 1152 * 10'000'000 / 44100);
    ::unlink(path.c_str());
  }
}

// A tone of 20 seconds at 128 kbit/s CBR, or of a minute in VBR (a tone takes few bits), encoded
// once per process: either is long enough that the splitter walks most of it after connection.
const Mp3Fixture& LongMp3(bool vbr) {
  static const Mp3Fixture fixtures[2] = {[] {
                                           Mp3Recipe s;
                                           s.tone.frames = 44100 * 20;
                                           return MakeMp3(s);
                                         }(),
                                         [] {
                                           Mp3Recipe s;
                                           s.tone.frames = 44100 * 60;
                                           s.vbr = true;
                                           s.header = VbrHeader::kXing;
                                           return MakeMp3(s);
                                         }()};
  return fixtures[vbr ? 1 : 0];
}

// A seek made before the graph first runs lies far past the few frames read at connection: the
// audio from it is exactly the whole play's from that sample on, and the duration is the whole
// walk's before and after the play.
TEST(MpegLazyIndex, ASeekFarPastTheFramesReadAtConnectionLandsOnTheExactSample) {
  Watchdog dog(60s, "lazy index seek");
  // 17.23 s: a whole number of 100-ns units, so the sample is exact.
  constexpr int64_t kSeekSample = 441 * 1723;
  constexpr LONGLONG kSeekTime = kSeekSample * 10'000'000 / 44100;
  for (const bool vbr : {false, true}) {
    SCOPED_TRACE(vbr ? "vbr with a Xing header" : "cbr without a header");
    const Mp3Fixture& fx = LongMp3(vbr);
    ASSERT_GT(fx.bytes.size(), 2 * 64 * kKiB);  // far more than a connection walks whole
    const std::string path = FixturePath(vbr ? "lazy_seek_vbr.mp3" : "lazy_seek_cbr.mp3");
    ASSERT_TRUE(WriteBytes(path, fx.bytes));
    const LONGLONG walked = WholeWalkDuration(fx.bytes);
    std::vector<int16_t> whole;
    {
      FormatGraph g;
      ASSERT_EQ(S_OK, g.builder->RenderFile(Wide(path).c_str(), nullptr));
      LONGLONG duration = 0;
      ASSERT_EQ(S_OK, g.seeking->GetDuration(&duration));
      EXPECT_EQ(duration, walked);
      ASSERT_TRUE(g.PlayToEnd());
      ASSERT_EQ(S_OK, g.seeking->GetDuration(&duration));
      EXPECT_EQ(duration, walked);
      whole = g.Pcm();
    }
    ASSERT_GT(whole.size(), static_cast<size_t>(kSeekSample * 2));
    FormatGraph g;
    ASSERT_EQ(S_OK, g.builder->RenderFile(Wide(path).c_str(), nullptr));
    LONGLONG position = kSeekTime;
    ASSERT_EQ(S_OK,
              g.seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
    ASSERT_TRUE(g.PlayToEnd());
    const std::vector<int16_t> pcm = g.Pcm();
    ASSERT_EQ(pcm.size(), whole.size() - kSeekSample * 2);
    int worst = 0;
    for (size_t i = 0; i < pcm.size(); ++i) worst = std::max(worst, std::abs(pcm[i] - whole[kSeekSample * 2 + i]));
    EXPECT_LE(worst, 1);
  }
}

// A VBR stream cut to 60 %: its duration is the header's until the walk reaches the cut, its audio
// plays to the cut, and then the stream ends with the cut-short error and the walked duration.
TEST(MpegLazyIndex, AStreamShorterThanItsHeaderSaysEndsWithTheCutAfterItsAudio) {
  Watchdog dog(60s, "lazy index cut short");
  const Mp3Fixture& fx = LongMp3(true);
  std::vector<uint8_t> cut(fx.bytes.begin(), fx.bytes.begin() + static_cast<std::ptrdiff_t>(fx.bytes.size() * 6 / 10));
  ASSERT_GT(cut.size(), 2 * 64 * kKiB);
  const std::string path = FixturePath("lazy_cut_short.mp3");
  ASSERT_TRUE(WriteBytes(path, cut));
  FormatGraph g;
  ASSERT_EQ(S_OK, g.builder->RenderFile(Wide(path).c_str(), nullptr));
  // The background walk may or may not have reached the cut yet.
  const LONGLONG declared = static_cast<LONGLONG>(fx.samples * 10'000'000 / 44100);
  const LONGLONG walked = WholeWalkDuration(cut);
  LONGLONG duration = 0;
  ASSERT_EQ(S_OK, g.seeking->GetDuration(&duration));
  EXPECT_TRUE(duration == declared || duration == walked) << duration;
  ASSERT_EQ(S_OK, g.control->Run());
  LONG_PTR hr = 0;
  ASSERT_TRUE(g.WaitForEvent(EC_ERRORABORT, 10000, &hr));
  EXPECT_EQ(media::filters::kStreamCutShort, static_cast<HRESULT>(hr));
  ASSERT_TRUE(g.capture->WaitForEndOfStream(1, 10000ms));
  ASSERT_EQ(S_OK, g.seeking->GetDuration(&duration));
  EXPECT_EQ(duration, walked);
  const double seconds = static_cast<double>(g.capture->ByteCount()) / 4 / 44100;
  EXPECT_NEAR(seconds, walked / 1e7, 0.1);
  EXPECT_NEAR(seconds, 36.0, 0.5);
}

}  // namespace
}  // namespace orvik::test
