/*
 * Writes WAVE files through the "wav:" output, reads them back with a small RIFF parser and
 * compares header and samples with what went in. An output goes through Open, Write and Close, and
 * files are parsed after Close, when the sizes in the header are final. Further tests cover calls
 * out of order, targets that cannot be seeked or opened, and a write that runs into a size limit,
 * which runs in a child process because that limit applies to the whole process.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "orvik/platform/audio/audio_output.h"
#include "orvik/platform/win32/errors.h"
#include "orvik/test/temp_dir.h"

namespace orvik::audio {
namespace {

namespace fs = std::filesystem;

// RIFF numbers are little-endian: the bytes 44 AC 00 00 read as 0xAC44, which is 44100. The top
// byte is widened before its shift because a plain int would run into the sign bit. The caller
// makes sure four bytes exist at the offset.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// The chunks of a RIFF WAVE file by id, checked for a consistent RIFF size on the way.
struct ParsedWave {
  uint32_t riff_size = 0;
  std::map<std::string, std::vector<uint8_t>> chunks;
};

ParsedWave ParseWave(const std::vector<uint8_t>& file) {
  ParsedWave w;
  EXPECT_GE(file.size(), 12u);
  // The EXPECT above does not stop the function, so this return keeps the reads below inside the
  // buffer.
  if (file.size() < 12) return w;
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 12), "WAVE");
  w.riff_size = Le32(file, 4);
  size_t at = 12;
  // A chunk starts with an eight-byte head, a four-character id and the size of its body; fewer
  // bytes than that cannot be a chunk.
  while (at + 8 <= file.size()) {
    const std::string id(file.begin() + at, file.begin() + at + 4);
    const uint32_t size = Le32(file, at + 4);
    EXPECT_LE(at + 8 + size, file.size()) << id;
    // A size that points past the end stops the walk before the copy; the position then also fails
    // the final check.
    if (at + 8 + size > file.size()) break;
    w.chunks[id].assign(file.begin() + at + 8, file.begin() + at + 8 + size);
    // Chunk bodies are padded to an even length and the pad is not counted in the size: a body of
    // 333 bytes moves on by 8 + 333 + 1.
    at += 8 + size + (size % 2);
  }
  EXPECT_EQ(at, file.size()) << "trailing bytes or a missing pad byte";
  return w;
}

// A file that cannot be opened gives an empty vector, which ParseWave then reports as too short.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class AudioWavOutputTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its
  // directory.
  void SetUp() override { ASSERT_TRUE(tmp_.ok()); }

  std::unique_ptr<AudioOutput> Make(const std::string& path) {
    std::string chosen;
    auto out = CreateAudioOutput("wav:" + path, &chosen);
    EXPECT_NE(out, nullptr) << chosen;
    return out;
  }

  // Declared before dir_, which is initialised from it; members are initialised in the order of
  // declaration.
  test::TempDir tmp_{"orvik-audio-wav"};
  const fs::path dir_{tmp_.path()};
};

struct WavCase {
  const char* name;
  PcmFormat format;
  uint16_t tag;           // format tag in the fmt chunk
  uint16_t subformat;     // for WAVE_FORMAT_EXTENSIBLE, the first two bytes of the subformat GUID
  uint32_t channel_mask;  // for WAVE_FORMAT_EXTENSIBLE
  size_t frames;
};

class AudioWavFormatTest : public AudioWavOutputTest, public ::testing::WithParamInterface<WavCase> {};

// Written in two calls; read back, the data chunk holds exactly those bytes and every header field
// agrees with the format and the length.
TEST_P(AudioWavFormatTest, WritesTheSamplesGivenWithAMatchingHeader) {
  const WavCase& tc = GetParam();
  const std::string path = (dir_ / "out.wav").string();
  auto out = Make(path);
  ASSERT_EQ(out->Open(tc.format), S_OK);
  EXPECT_FALSE(out->IsClocked());

  std::mt19937 rng(11);
  std::vector<uint8_t> samples(tc.frames * tc.format.BytesPerFrame());
  for (auto& b : samples) b = static_cast<uint8_t>(rng());
  // A third is written first, so the second call continues mid-stream. For 101 frames of 24-bit
  // mono the first call writes 33 frames, or 99 bytes: padding after each call instead of at the
  // end would corrupt the data.
  const size_t split = tc.frames / 3;
  ASSERT_EQ(out->Write(samples.data(), split), S_OK);
  ASSERT_EQ(out->Write(samples.data() + split * tc.format.BytesPerFrame(), tc.frames - split), S_OK);
  EXPECT_EQ(out->PlayedFrames(), static_cast<LONGLONG>(tc.frames));
  EXPECT_EQ(out->Drain(), S_OK);
  out->Close();

  const auto file = ReadFile(path);
  const ParsedWave w = ParseWave(file);
  // The RIFF size leaves out the first eight bytes, the id and the size field itself.
  EXPECT_EQ(w.riff_size, file.size() - 8);
  // This has to be fatal, as the lookups below would throw on a missing chunk.
  ASSERT_TRUE(w.chunks.count("fmt ") && w.chunks.count("data"));
  const auto& fmt = w.chunks.at("fmt ");
  ASSERT_GE(fmt.size(), 16u);
  EXPECT_EQ(Le16(fmt, 0), tc.tag);
  EXPECT_EQ(Le16(fmt, 2), tc.format.channels);
  EXPECT_EQ(Le32(fmt, 4), tc.format.sample_rate);
  EXPECT_EQ(Le32(fmt, 8), tc.format.BytesPerSecond());
  EXPECT_EQ(Le16(fmt, 12), tc.format.BytesPerFrame());
  EXPECT_EQ(Le16(fmt, 14), tc.format.bits_per_sample);
  if (tc.tag == 0xFFFE) {
    // The extensible form is 16 bytes of basic fields, a two-byte extension size and the 22-byte
    // extension: valid bits, channel mask and a 16-byte GUID.
    ASSERT_EQ(fmt.size(), 40u);
    EXPECT_EQ(Le16(fmt, 16), 22);
    EXPECT_EQ(Le16(fmt, 18), tc.format.bits_per_sample);
    EXPECT_EQ(Le32(fmt, 20), tc.channel_mask);
    EXPECT_EQ(Le16(fmt, 24), tc.subformat);
    const std::vector<uint8_t> guid_tail(fmt.begin() + 26, fmt.end());
    EXPECT_EQ(guid_tail, (std::vector<uint8_t>{0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71}));
  }
  if (tc.format.is_float) {
    ASSERT_TRUE(w.chunks.count("fact"));
    // The fact chunk counts frames, not samples of all channels: 500 for the stereo float case.
    EXPECT_EQ(Le32(w.chunks.at("fact"), 0), tc.frames);
  }
  EXPECT_EQ(w.chunks.at("data"), samples);
}

// In this table integers up to 16 bits use tag 1 and floats tag 3 in mono or stereo; wider
// integers and six-channel formats use the extensible tag. Two cases have odd data lengths, 333
// and 303 bytes, and so need a pad byte.
INSTANTIATE_TEST_SUITE_P(
    Formats, AudioWavFormatTest,
    ::testing::Values(WavCase{"S16Stereo", {44100, 2, 16, false}, 1, 0, 0, 1000},
                      WavCase{"U8MonoOddLength", {8000, 1, 8, false}, 1, 0, 0, 333},
                      WavCase{"F32Stereo", {48000, 2, 32, true}, 3, 0, 0, 500},
                      WavCase{"F64Mono", {96000, 1, 64, true}, 3, 0, 0, 77},
                      WavCase{"S24StereoIsExtensible", {48000, 2, 24, false}, 0xFFFE, 1, 0x3, 700},
                      WavCase{"S24MonoOddLength", {44100, 1, 24, false}, 0xFFFE, 1, 0x4, 101},
                      WavCase{"S32Stereo", {192000, 2, 32, false}, 0xFFFE, 1, 0x3, 64},
                      WavCase{"S16SurroundIsExtensible", {48000, 6, 16, false}, 0xFFFE, 1, 0x3F, 480},
                      WavCase{"F32SurroundIsExtensibleFloat", {48000, 6, 32, true}, 0xFFFE, 3, 0x3F, 300}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioWavOutputTest, EmptyStreamGivesAValidFileAndFlushOnlyResetsTheCount) {
  const PcmFormat fmt{44100, 2, 16, false};
  const std::string path = (dir_ / "empty.wav").string();
  auto out = Make(path);
  ASSERT_EQ(out->Open(fmt), S_OK);
  out->Close();
  ParsedWave w = ParseWave(ReadFile(path));
  EXPECT_TRUE(w.chunks.count("data") && w.chunks.at("data").empty());

  // Reopened for a second stream: the file starts over; Flush cannot take back written bytes.
  ASSERT_EQ(out->Open(fmt), S_OK);
  const std::vector<uint8_t> frames(4 * 10, 0x22);
  ASSERT_EQ(out->Write(frames.data(), 10), S_OK);
  out->Flush();
  EXPECT_EQ(out->PlayedFrames(), 0);
  ASSERT_EQ(out->Write(frames.data(), 10), S_OK);
  EXPECT_EQ(out->PlayedFrames(), 10);
  out->Close();
  w = ParseWave(ReadFile(path));
  // Twenty frames of four bytes: the ten written before Flush are still in the file although
  // PlayedFrames no longer counts them.
  EXPECT_EQ(w.chunks.at("data").size(), 80u);
}

TEST_F(AudioWavOutputTest, CallsOutOfOrderFail) {
  auto out = Make((dir_ / "order.wav").string());
  const uint8_t frame[4] = {};
  EXPECT_EQ(out->Write(frame, 1), E_UNEXPECTED);
  EXPECT_EQ(out->Drain(), E_UNEXPECTED);
  // A refused format leaves the output closed, so the valid Open after it succeeds.
  EXPECT_EQ(out->Open(PcmFormat{44100, 2, 17, false}), E_INVALIDARG);
  ASSERT_EQ(out->Open(PcmFormat{44100, 2, 16, false}), S_OK);
  EXPECT_EQ(out->Open(PcmFormat{44100, 2, 16, false}), E_UNEXPECTED);
  EXPECT_EQ(out->Write(nullptr, 1), E_POINTER);
  out->Close();
  // Closing twice is allowed and changes nothing.
  out->Close();
  EXPECT_EQ(out->Write(frame, 1), E_UNEXPECTED);
}

// Devices and pipes cannot be seeked to patch the header; writing to them still works.
TEST_F(AudioWavOutputTest, DevNullWorks) {
  auto out = Make("/dev/null");
  ASSERT_EQ(out->Open(PcmFormat{48000, 2, 32, true}), S_OK);
  const std::vector<uint8_t> frames(8 * 4800);
  EXPECT_EQ(out->Write(frames.data(), 4800), S_OK);
  // The frames count as played although the target keeps none of them.
  EXPECT_EQ(out->PlayedFrames(), 4800);
  out->Close();
}

TEST_F(AudioWavOutputTest, UnwritablePathsFailClearly) {
  struct Case {
    std::string path;
    HRESULT expected;
  };
  const std::vector<Case> cases = {
      {(dir_ / "no" / "such" / "dir.wav").string(), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
      {dir_.string(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)},              // a directory
      {"/dev/full", HRESULT_FROM_WIN32(ERROR_DISK_FULL)},                    // full disk: the header fails
      {(dir_ / "fifo").string(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},  // nobody reads: no hang
  };
  // The FIFO has to exist before the loop; otherwise Open would create an ordinary file under that
  // name and succeed.
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  for (const auto& tc : cases) {
    auto out = Make(tc.path);
    EXPECT_EQ(out->Open(PcmFormat{44100, 2, 16, false}), tc.expected) << tc.path;
    const uint8_t frame[4] = {};
    // A failed Open must leave the output closed, so Write answers as if Open had never been
    // called.
    EXPECT_EQ(out->Write(frame, 1), E_UNEXPECTED) << tc.path;
  }
}

// A write that runs out of room part-way (here: the file size limit) is reported as an error,
// keeps failing, and the file still closes as a valid WAVE file of the whole frames written.
TEST_F(AudioWavOutputTest, WriteFailureIsReportedAndTheFileStaysValid) {
  const std::string path = (dir_ / "limited.wav").string();
  const PcmFormat fmt{44100, 2, 24, false};  // 6-byte frames, so the limit cuts inside a frame
  // Runs in a child process: the limit and the ignored signal must not reach the other tests.
  auto write_past_limit = [&] {
    // By default this signal ends the process when a write passes the limit; ignored, the write
    // fails with an error the output can report.
    std::signal(SIGXFSZ, SIG_IGN);
    auto out = CreateAudioOutput("wav:" + path, nullptr);
    // Each step has its own exit code, so a failing run shows whether the open (10), the limit
    // (11) or the results (12) went wrong.
    if (!out || out->Open(fmt) != S_OK) std::_Exit(10);
    // Set after Open, so the header is already in place. The 6000 bytes written next cannot fit
    // under 1001.
    struct rlimit limit = {1001, 1001};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(11);
    std::vector<uint8_t> frames(6 * 1000, 0x5A);
    const HRESULT first = out->Write(frames.data(), 1000);
    const HRESULT again = out->Write(frames.data(), 1);
    // Close still has to bring the header in line with the shortened data while the limit is in
    // force.
    out->Close();
    std::_Exit(first == HRESULT_FROM_WIN32(223) && again == first ? 0 : 12);
  };
  // EXPECT_EXIT runs the call in a child process; the parent then reads the file the child left
  // behind.
  EXPECT_EXIT(write_past_limit(), ::testing::ExitedWithCode(0), "");
  const auto file = ReadFile(path);
  const ParsedWave w = ParseWave(file);
  ASSERT_TRUE(w.chunks.count("data"));
  const size_t data = w.chunks.at("data").size();
  EXPECT_EQ(data % 6, 0u);
  // Without this, a file that had dropped all its samples would pass the whole-frame check.
  EXPECT_GT(data, 0u);
  EXPECT_EQ(w.riff_size, file.size() - 8);
}

}  // namespace
}  // namespace orvik::audio
