// Every backend honours the generation a writer read before a flush or close: a Write or Drain
// made for an ended generation returns at once, paused or running. Without that, a flush landing
// between the renderer's check of its flags and its call into the output was missed, and the
// streaming thread waited for a Start that never came while a Stop joined it.
// A WAVE output on a pipe whose reader is slow waits for room without its lock, so Flush, Close
// and PlayedFrames from other threads never wait for the reader, and the reader sees whole frames.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "orvik/platform/audio/audio_output.h"
#include "orvik/test/temp_dir.h"

namespace orvik::audio {
namespace {

using namespace std::chrono_literals;

constexpr PcmFormat kFormat{48000, 2, 16, false};
constexpr size_t kFramesPerMs = 48;
constexpr auto kWatchdog = 5s;

// One directory for the whole program, removed at its exit.
const std::string& ScratchDir() {
  static const test::TempDir dir("orvik-gen");
  return dir.path();
}

struct BackendCase {
  const char* name;
  std::string (*output)();  // the output name, made when the case runs
  bool running;
  bool drain;
};

void PrintTo(const BackendCase& c, std::ostream* os) {
  *os << c.name;
}

class OutputGenerationTest : public ::testing::TestWithParam<BackendCase> {};

TEST_P(OutputGenerationTest, CallsForAnEndedGenerationReturnAtOnce) {
  const BackendCase& tc = GetParam();
  auto out = CreateAudioOutput(tc.output(), nullptr);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(out->Open(kFormat), S_OK);
  if (tc.running) out->Start();
  const std::vector<uint8_t> data(1000 * kFramesPerMs * kFormat.BytesPerFrame());

  const uint64_t before = out->Generation();
  out->Flush();
  EXPECT_NE(out->Generation(), before) << "a flush starts a new generation";
  // Paused, a clocked output would block here for ever if it took the current generation.
  auto call = std::async(std::launch::async, [&] {
    return tc.drain ? out->Drain(before) : out->Write(data.data(), 1000 * kFramesPerMs, before);
  });
  if (call.wait_for(kWatchdog) != std::future_status::ready) {
    out->Close();
    FAIL() << "a call for an ended generation blocked";
  }
  EXPECT_EQ(call.get(), S_FALSE);
  // The current generation still plays.
  EXPECT_EQ(out->Write(data.data(), kFramesPerMs, out->Generation()), S_OK);
  const uint64_t open_generation = out->Generation();
  out->Close();
  EXPECT_NE(out->Generation(), open_generation) << "a close ends the generation too";
}

std::string NullName() {
  return "null";
}
std::string FailName() {
  return "fail:100000000";
}
std::string WavName() {
  return "wav:" + ScratchDir() + "/generation.wav";
}

const BackendCase kBackends[] = {
    {"null_paused_write", NullName, false, false}, {"null_running_write", NullName, true, false},
    {"null_paused_drain", NullName, false, true},  {"null_running_drain", NullName, true, true},
    {"fail_paused_write", FailName, false, false}, {"fail_paused_drain", FailName, false, true},
    {"wav_write", WavName, false, false},          {"wav_drain", WavName, false, true},
};

INSTANTIATE_TEST_SUITE_P(Backends, OutputGenerationTest, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WavPipeOutputTest, AFullPipeNeverHoldsUpFlushCloseOrTheClock) {
  const std::string fifo = ScratchDir() + "/slow-reader.fifo";
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The reader end is open (so the writer's open succeeds) but nobody reads yet: the pipe fills.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  auto out = CreateAudioOutput("wav:" + fifo, nullptr);
  ASSERT_NE(out, nullptr);
  // Six bytes a frame: the pipe's capacity (a power of two) ends inside a frame, so the flush below
  // cuts one short.
  constexpr PcmFormat kPipeFormat{48000, 2, 24, false};
  const size_t frame_bytes = kPipeFormat.BytesPerFrame();
  ASSERT_EQ(out->Open(kPipeFormat), S_OK);
  const std::vector<uint8_t> data(3 * 1000 * kFramesPerMs * frame_bytes, 0x11);
  auto writer = std::async(std::launch::async, [&] { return out->Write(data.data(), data.size() / frame_bytes); });
  ASSERT_EQ(writer.wait_for(100ms), std::future_status::timeout) << "the pipe should be full";

  auto others = std::async(std::launch::async, [&] {
    out->PlayedFrames();
    out->Flush();
    return true;
  });
  ASSERT_EQ(others.wait_for(kWatchdog), std::future_status::ready) << "Flush or PlayedFrames waited for the reader";
  ASSERT_EQ(writer.wait_for(kWatchdog), std::future_status::ready) << "the flush did not reach the writer";
  EXPECT_EQ(writer.get(), S_FALSE);

  // What the pipe holds plus what the next writes add stays whole frames after the header.
  const std::vector<uint8_t> more(10 * kFramesPerMs * frame_bytes, 0x22);
  auto next = std::async(std::launch::async, [&] { return out->Write(more.data(), more.size() / frame_bytes); });
  size_t total = 0;
  std::vector<uint8_t> head;  // the first bytes, for the header's length
  std::vector<uint8_t> buffer(1 << 16);
  auto take = [&](ssize_t n) {
    total += static_cast<size_t>(n);
    for (ssize_t i = 0; i < n && head.size() < 256; ++i) head.push_back(buffer[static_cast<size_t>(i)]);
  };
  const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
  while (next.wait_for(0ms) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) {
    const ssize_t n = read(reader, buffer.data(), buffer.size());
    if (n > 0) take(n);
    if (n <= 0) std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(next.wait_for(0ms), std::future_status::ready);
  EXPECT_EQ(next.get(), S_OK);
  auto closing = std::async(std::launch::async, [&] {
    out->Close();
    return true;
  });
  for (;;) {
    const ssize_t n = read(reader, buffer.data(), buffer.size());
    if (n > 0) take(n);
    if (n == 0) break;  // the writer closed
    if (n < 0) std::this_thread::sleep_for(1ms);
    ASSERT_LT(std::chrono::steady_clock::now(), deadline + kWatchdog);
  }
  ASSERT_EQ(closing.wait_for(kWatchdog), std::future_status::ready);
  close(reader);
  const std::string text(head.begin(), head.end());
  const size_t data_tag = text.find("data");
  ASSERT_NE(data_tag, std::string::npos);
  const size_t header_bytes = data_tag + 8;
  ASSERT_GE(total, header_bytes + more.size());
  EXPECT_EQ((total - header_bytes) % frame_bytes, 0u) << total << " bytes: a frame was cut";
  unlink(fifo.c_str());
}

}  // namespace
}  // namespace orvik::audio
