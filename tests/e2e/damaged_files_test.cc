// Damaged and unreadable files through OpenDsPlayer: every compressed format whole and cut short
// at several points, and FIFOs under the names of the formats. A whole file plays to its
// completion with its whole length; a cut file either fails to open (nothing in it can be played)
// or plays what it holds and then reports DSPE_ERROR, never a plain completion; a FIFO is refused
// promptly instead of blocking the open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

#include "aa3_fixture.h"
#include "e2e_session.h"
#include "orvik/test/encoded_fixtures.h"
#include "orvik/test/watchdog.h"
#include "orvik/test/wave_fixture.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace orvik::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

constexpr int kRate = 44100;

// ---- Fixtures ------------------------------------------------------------------------------

// Copies the streams of `in` into a new MP4 whose sample table stands in front of the samples,
// so that a file cut after its header still says what it should hold.
bool RemuxFastStart(const std::string& in, const std::string& out) {
  AVFormatContext* ic = nullptr;
  if (avformat_open_input(&ic, in.c_str(), nullptr, nullptr) < 0) return false;
  bool ok = avformat_find_stream_info(ic, nullptr) >= 0;
  AVFormatContext* oc = nullptr;
  ok = ok && avformat_alloc_output_context2(&oc, nullptr, "ipod", out.c_str()) >= 0;
  for (unsigned i = 0; ok && i < ic->nb_streams; ++i) {
    AVStream* st = avformat_new_stream(oc, nullptr);
    ok = st && avcodec_parameters_copy(st->codecpar, ic->streams[i]->codecpar) >= 0;
    if (ok) st->time_base = ic->streams[i]->time_base;
  }
  AVDictionary* options = nullptr;
  av_dict_set(&options, "movflags", "faststart", 0);
  ok = ok && avio_open(&oc->pb, out.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(oc, &options) >= 0;
  av_dict_free(&options);
  AVPacket* pkt = av_packet_alloc();
  while (ok && av_read_frame(ic, pkt) >= 0) {
    av_packet_rescale_ts(pkt, ic->streams[pkt->stream_index]->time_base, oc->streams[pkt->stream_index]->time_base);
    pkt->pos = -1;
    ok = av_interleaved_write_frame(oc, pkt) >= 0;
  }
  av_packet_free(&pkt);
  if (ok) ok = av_write_trailer(oc) >= 0;
  if (oc) {
    if (oc->pb) avio_closep(&oc->pb);
    avformat_free_context(oc);
  }
  avformat_close_input(&ic);
  return ok;
}

// Where the first audio packet at or after `from` lies in the file (so the first packet's offset
// for 0: everything before it is header); -1 when there is none.
int64_t PacketOffset(const std::string& path, int64_t from = 0) {
  AVFormatContext* ic = nullptr;
  if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return -1;
  int64_t pos = -1;
  AVPacket* pkt = av_packet_alloc();
  if (avformat_find_stream_info(ic, nullptr) >= 0) {
    while (pos < 0 && av_read_frame(ic, pkt) >= 0) {
      if (pkt->pos >= from) pos = pkt->pos;
      av_packet_unref(pkt);
    }
  }
  av_packet_free(&pkt);
  avformat_close_input(&ic);
  return pos;
}

struct FormatCase {
  const char* name;
  const char* extension;
  // Writes a one-second tone to `path`; "" when made, else what is missing to make it.
  std::function<std::string(const std::string& path, double seconds)> make;
  double seconds;           // long enough that a cut in the middle leaves whole packets (pages)
  double length_tolerance;  // seconds either way (encoder delay and padding)
};

void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.name;
}

std::string Encoded(Container container, const std::string& path, double seconds) {
  if (!HaveEncoderFor(container)) return "no FFmpeg encoder for this container";
  EncodedRecipe recipe;
  recipe.container = container;
  recipe.tone = {kRate, 2, 1000.0, 0.5, static_cast<int64_t>(seconds * kRate)};
  return WriteEncoded(recipe, path) ? "" : "the fixture writer failed";
}

const FormatCase kFormats[] = {
    // MP3 declares its length only in a VBR header: one is written.
    {"mp3_xing", ".mp3",
     [](const std::string& p, double t) {
       Mp3Recipe recipe;
       recipe.tone = {kRate, 2, 1000.0, 0.5, static_cast<int64_t>(t * kRate)};
       recipe.header = VbrHeader::kXing;
       return WriteBytes(p, MakeMp3(recipe).bytes) ? "" : "write failed";
     },
     1.0, 0.08},
    {"m4a", ".m4a", [](const std::string& p, double t) { return Encoded(Container::kM4aAac, p, t); }, 1.0, 0.08},
    {"m4a_faststart", ".m4a",
     [](const std::string& p, double t) {
       const std::string plain = p + ".plain.m4a";
       std::string missing = Encoded(Container::kM4aAac, plain, t);
       if (missing.empty() && !RemuxFastStart(plain, p)) missing = "the remux failed";
       return missing;
     },
     1.0, 0.08},
    {"wma", ".wma", [](const std::string& p, double t) { return Encoded(Container::kAsfWma2, p, t); }, 1.0, 0.1},
    {"flac", ".flac", [](const std::string& p, double t) { return Encoded(Container::kFlac, p, t); }, 1.0, 0.01},
    // A page holds up to a second of audio.
    {"ogg_vorbis", ".ogg", [](const std::string& p, double t) { return Encoded(Container::kOggVorbis, p, t); }, 4.0,
     0.06},
    {"aa3", ".aa3",
     [](const std::string& p, double t) {
       const Bytes tone = BigEndianTone(t, 1000.0, 0.5);
       return WriteBytes(p, MakeAa3File(Aa3Codec::kLpcm, tone, 1024, LpcmMilliseconds(tone)).bytes) ? ""
                                                                                                    : "write failed";
     },
     1.0, 0.01},
};

// ---- Cuts ----------------------------------------------------------------------------------

// kAtPacket: exactly where the first packet (Ogg: page) from the middle on begins, so that what is
// left holds whole packets only.
enum class Cut { kWhole, kHeaderOnly, kEarly, kMiddle, kAtPacket };

struct CutCase {
  const char* name;
  Cut cut;
};

const CutCase kCuts[] = {
    {"whole", Cut::kWhole},   {"header_only", Cut::kHeaderOnly}, {"early", Cut::kEarly},
    {"middle", Cut::kMiddle}, {"at_packet", Cut::kAtPacket},
};

void PrintTo(const CutCase& c, std::ostream* os) {
  *os << c.name;
}

size_t CutPoint(Cut cut, const std::string& whole, size_t size, size_t header) {
  switch (cut) {
    case Cut::kWhole:
      return size;
    case Cut::kHeaderOnly:
      return header;
    case Cut::kEarly:
      return header + (size - header) * 15 / 100;
    case Cut::kMiddle:
      return header + (size - header) / 2;
    case Cut::kAtPacket: {
      const int64_t at = PacketOffset(whole, static_cast<int64_t>(header + (size - header) / 2));
      return at > 0 ? static_cast<size_t>(at) : header + (size - header) / 2;
    }
  }
  return size;
}

int Count(const std::vector<RecordedEvent>& events, LONG event) {
  int n = 0;
  for (const auto& e : events) n += e.event == event;
  return n;
}

using DamagedParam = std::tuple<FormatCase, CutCase>;

class DamagedFiles : public ::testing::TestWithParam<DamagedParam> {
 protected:
  Watchdog dog_{60s, "DamagedFiles"};
};

TEST_P(DamagedFiles, WholeFilesCompleteAndCutFilesFailToOpenOrReportAnError) {
  const auto& [format, cut] = GetParam();
  const std::string whole = FixturePath(std::string("damaged_whole_") + format.name + format.extension);
  const std::string missing = format.make(whole, format.seconds);
  if (!missing.empty()) GTEST_SKIP() << format.name << ": " << missing;
  const Bytes bytes = ReadBytes(whole);
  const int64_t header = PacketOffset(whole);
  ASSERT_GT(header, 0) << "no audio packet found in the fixture";
  ASSERT_LT(static_cast<size_t>(header), bytes.size());
  const size_t size = CutPoint(cut.cut, whole, bytes.size(), static_cast<size_t>(header));
  const std::string path = FixturePath(std::string("damaged_") + format.name + "_" + cut.name + "_" +
                                       std::to_string(size) + format.extension);
  ASSERT_TRUE(WriteBytes(path, Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size))));

  Session s;
  const HRESULT opened = s.Open(path);
  if (cut.cut == Cut::kWhole) {
    ASSERT_EQ(opened, S_OK) << DsPlayerStatusToString(opened);
    ASSERT_TRUE(s.PlayToEnd());
    EXPECT_EQ(Count(s.Events(), DSPE_ERROR), 0);
    const Pcm pcm = s.Captured();
    ASSERT_GT(pcm.format.nSamplesPerSec, 0u);
    EXPECT_NEAR(static_cast<double>(pcm.Frames()) / pcm.format.nSamplesPerSec, format.seconds, format.length_tolerance);
    return;
  }
  if (FAILED(opened)) {
    // Nothing in it could be played: refused at the open.
    std::printf("%s %s (%zu of %zu bytes): refused, %s\n", format.name, cut.name, size, bytes.size(),
                DsPlayerStatusToString(opened).c_str());
    return;
  }
  ASSERT_EQ(opened, S_OK) << DsPlayerStatusToString(opened);
  ASSERT_EQ(s.handle().control->Play(), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return Count(s.Events(), DSPE_ERROR) + Count(s.Events(), DSPE_COMPLETE) > 0; }, 20000))
      << "neither DSPE_ERROR nor DSPE_COMPLETE";
  PumpFor(50);  // a completion may follow the error
  const std::vector<RecordedEvent> events = s.Events();
  std::printf("%s %s (%zu of %zu bytes): %zu bytes played, %d error, %d complete events\n", format.name, cut.name, size,
              bytes.size(), s.capture()->ByteCount(), Count(events, DSPE_ERROR), Count(events, DSPE_COMPLETE));
  ASSERT_GE(Count(events, DSPE_ERROR), 1) << "a file cut short played to a plain completion";
  for (const auto& e : events) {
    if (e.event == DSPE_COMPLETE) FAIL() << "the completion came before the error";
    if (e.event == DSPE_ERROR) break;
  }
  // What it held was played first: it opened, so it had audio to give.
  const size_t played = s.capture()->ByteCount();
  EXPECT_GT(played, 0u) << "opened with nothing to play";
  EXPECT_LT(played, static_cast<size_t>(format.seconds * kRate) * 4) << "more than the whole tone";
}

INSTANTIATE_TEST_SUITE_P(Formats, DamagedFiles,
                         ::testing::Combine(::testing::ValuesIn(kFormats), ::testing::ValuesIn(kCuts)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// ---- FIFOs ---------------------------------------------------------------------------------

// Opens `fifo`'s writing end now and then until `done`, after `grace`: a reader that blocked in
// its open is let through (it then reads an empty stream), so a test of the old behaviour fails
// instead of hanging. Reports whether it ever had to.
class FifoReleaser {
 public:
  FifoReleaser(std::string fifo, std::chrono::milliseconds grace)
      : fifo_(std::move(fifo)), thread_([this, grace] { Run(grace); }) {}
  ~FifoReleaser() { Finish(); }
  // Stops the thread; true when a blocked reader had to be let through.
  bool Finish() {
    {
      std::lock_guard<std::mutex> g(lock_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    return released_;
  }

 private:
  void Run(std::chrono::milliseconds grace) {
    std::unique_lock<std::mutex> g(lock_);
    if (cv_.wait_for(g, grace, [this] { return done_; })) return;
    while (!done_) {
      // Without a reader the open fails with ENXIO; with one it lets that reader's open return.
      const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        released_ = true;
        ::close(fd);
      }
      cv_.wait_for(g, 100ms, [this] { return done_; });
    }
  }

  std::string fifo_;
  std::mutex lock_;
  std::condition_variable cv_;
  bool done_ = false;
  bool released_ = false;
  std::thread thread_;
};

class FifoOpen : public ::testing::TestWithParam<const char*> {
 protected:
  Watchdog dog_{60s, "FifoOpen"};
};

TEST_P(FifoOpen, IsRefusedWithoutBlocking) {
  const std::string path = FixturePath(std::string("fifo") + GetParam());
  ::unlink(path.c_str());
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  Session s;
  FifoReleaser releaser(path, 5s);
  const HRESULT hr = s.Open(path);
  EXPECT_FALSE(releaser.Finish()) << "the open blocked on the FIFO until a writer came";
  EXPECT_TRUE(FAILED(hr)) << DsPlayerStatusToString(hr);
  ::unlink(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Names, FifoOpen, ::testing::Values(".wma", ".m4a", ".flac", ".xyz", ".mp3", ".aa3", ".m3u"),
                         [](const auto& info) { return std::string(info.param + 1); });

}  // namespace
}  // namespace orvik::test
