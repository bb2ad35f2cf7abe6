// Bad input: damaged and foreign files get a clear error from RenderFile (or play only what they
// really hold), never a crash or a hang.
#include <chrono>
#include <cstring>
#include <functional>

#include "graph_helpers.h"
#include "orvik/test/watchdog.h"

namespace orvik::test {
namespace {

using namespace std::chrono_literals;

// Builds WAVE bytes, shortens or patches them, writes them as fixture files and checks the result
// codes a graph returns. A RefusedCase pairs a byte maker with the expected error; WriteCase puts
// the bytes on disk, and two parameterized suites use them, one through RenderFile and one through
// a hand-made source-to-parser connection. The last two tests cover files that do connect: one
// whose data chunk claims too much, and one that shrinks after the graph is built.
void Put32At(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  // The bytes go in host order, which matches WAVE's little-endian fields only on a little-endian
  // machine; at + 4 must not pass v.size().
  std::memcpy(&v[at], &x, 4);
}
void Put16At(std::vector<uint8_t>& v, size_t at, uint16_t x) {
  std::memcpy(&v[at], &x, 2);
}

// Offsets in a plain PCM file from MakeWaveFile: fmt chunk at 12, data chunk header at 36.
constexpr size_t kFmtSize = 16, kFormatTag = 20, kBlockAlign = 32, kDataSize = 40, kDataStart = 44;

WaveRecipe SmallRecipe() {
  WaveRecipe s;
  s.frames = 4410;
  return s;
}

struct RefusedCase {
  // Serves as test name suffix, fixture file name and watchdog label, so it needs letters, digits
  // or underscores, and must differ across both suites.
  const char* name;
  // A function, so the bytes are built when the test runs and not while the suites are being
  // registered.
  std::function<std::vector<uint8_t>()> make;
  HRESULT expected;
};

// GoogleTest finds this by argument type; without it a failing case would be printed as raw object
// bytes.
void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.name;
}

std::string WriteCase(const RefusedCase& c) {
  std::string path = FixturePath(std::string("bad_") + c.name);
  EXPECT_TRUE(WriteBytes(path, c.make()));
  return path;
}

// The size must stay below the full file, as resize would otherwise append zeros. Cut(30) keeps
// the fmt chunk header and 10 of its 16 body bytes.
std::vector<uint8_t> Cut(size_t size) {
  auto f = MakeWaveFile(SmallRecipe());
  f.resize(size);
  return f;
}

// Files no filter of the engine can play: RenderFile fails and leaves only the host's filter.
class UnplayableFileTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(UnplayableFileTest, RenderFileFailsCleanly) {
  // Declared before the graph, so it is destroyed after it and also covers a hang in teardown.
  Watchdog dog(10s, GetParam().name);
  std::string path = WriteCase(GetParam());
  Graph g;
  auto capture = CaptureRenderer::Create();
  g.builder->AddFilter(capture->filter(), L"Capture");
  EXPECT_EQ(GetParam().expected, g.builder->RenderFile(Wide(path).c_str(), nullptr))
      << media::MediaStatusToString(GetParam().expected);
  ComPtr<IEnumFilters> e;
  ASSERT_EQ(S_OK, g.builder->EnumFilters(e.put()));
  IBaseFilter* f[2] = {};
  ULONG got = 0;
  // Asks for two filters although one is expected, so that a leftover source or parser shows up as
  // got == 2.
  e->Next(2, f, &got);
  EXPECT_EQ(1u, got);
  // Next hands out counted references, which the raw pointers must give back.
  for (ULONG i = 0; i < got; ++i) f[i]->Release();
  EXPECT_EQ(S_OK, g.control->Stop());
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnplayableFileTest,
    ::testing::Values(RefusedCase{"zero_length", [] { return std::vector<uint8_t>{}; }, VFW_E_CANNOT_RENDER},
                      RefusedCase{"unknown_type", [] { return std::vector<uint8_t>(4096, 0x42); }, VFW_E_CANNOT_RENDER},
                      RefusedCase{"truncated_header", [] { return Cut(30); }, VFW_E_INVALID_FILE_FORMAT}),
    [](const auto& info) { return std::string(info.param.name); });

// Damaged or foreign WAVE files offered to the WAVE parser: the connection fails with the reason.
// (Through RenderFile a more general parser may still take some of them.)
class WaveParserRefusalTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(WaveParserRefusalTest, ConnectionFailsWithTheReason) {
  Watchdog dog(10s, GetParam().name);
  std::string path = WriteCase(GetParam());
  Graph g;
  ComPtr<IBaseFilter> src, parser;
  ASSERT_EQ(S_OK, g.builder->AddSourceFilter(Wide(path).c_str(), L"Source", src.put()));
  ASSERT_EQ(S_OK, media::CreateWaveParser(parser.put()));
  ASSERT_EQ(S_OK, g.builder->AddFilter(parser.get(), L"Parser"));
  ComPtr<IPin> out, in, parser_out;
  ASSERT_EQ(S_OK, src->FindPin(L"Output", out.put()));
  ASSERT_EQ(S_OK, parser->FindPin(L"input pin", in.put()));
  EXPECT_EQ(GetParam().expected, g.builder->ConnectDirect(out.get(), in.get(), nullptr))
      << media::MediaStatusToString(GetParam().expected);
  ComPtr<IPin> peer;
  EXPECT_EQ(VFW_E_NOT_CONNECTED, out->ConnectedTo(peer.put()));
  EXPECT_EQ(VFW_E_NOT_CONNECTED, in->ConnectedTo(peer.put()));
  // The parser creates its output pin once its input is connected, so a refused connection must
  // not leave one.
  EXPECT_EQ(VFW_E_NOT_FOUND, parser->FindPin(L"output", parser_out.put()));
}

std::vector<uint8_t> Patched(const std::function<void(std::vector<uint8_t>&)>& patch) {
  auto f = MakeWaveFile(SmallRecipe());
  patch(f);
  return f;
}

// Cut(kDataSize - 4) ends at byte 36, just after the fmt chunk. A block align of 3 contradicts
// 16-bit stereo, which needs 2 * 2 = 4.
INSTANTIATE_TEST_SUITE_P(
    Files, WaveParserRefusalTest,
    ::testing::Values(
        RefusedCase{"riff_only", [] { return Cut(12); }, VFW_E_INVALID_FILE_FORMAT},
        RefusedCase{"no_data_chunk", [] { return Cut(kDataSize - 4); }, VFW_E_INVALID_FILE_FORMAT},
        RefusedCase{"fmt_larger_than_file", [] { return Patched([](auto& f) { Put32At(f, kFmtSize, 0x7FFFFFF0u); }); },
                    VFW_E_INVALID_FILE_FORMAT},
        RefusedCase{"huge_junk_chunk_first",
                    [] {
                      return Patched([](auto& f) {
                        std::memcpy(&f[12], "JUNK", 4);
                        // In 32-bit arithmetic the next chunk would be at 20 + 0xFFFFFFFF = 19, a
                        // step backwards, so this size also catches a chunk walk that wraps and
                        // loops.
                        Put32At(f, kFmtSize, 0xFFFFFFFFu);
                      });
                    },
                    VFW_E_INVALID_FILE_FORMAT},
        RefusedCase{"compressed_format", [] { return Patched([](auto& f) { Put16At(f, kFormatTag, 2); }); },
                    VFW_E_UNSUPPORTED_AUDIO},
        RefusedCase{"inconsistent_block_align", [] { return Patched([](auto& f) { Put16At(f, kBlockAlign, 3); }); },
                    VFW_E_UNSUPPORTED_AUDIO}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DamagedWave, DataChunkClaimingMoreThanTheFileHoldsPlaysWhatIsThere) {
  Watchdog dog(10s, "long data claim");
  WaveRecipe tone = SmallRecipe();
  std::vector<uint8_t> samples = MakeToneSamples(tone);
  std::vector<uint8_t> file = MakeWaveFile(tone, samples);
  Put32At(file, kDataSize, 0x7FFFFFFFu);
  // 4410 frames of 4 bytes are 17640; less 885 leaves 16755, that is 4188 whole frames and 3 stray
  // bytes.
  file.resize(kDataStart + samples.size() - 2 * 441 - 3);  // cut mid-frame, too
  std::string path = FixturePath("long_claim.wav");
  ASSERT_TRUE(WriteBytes(path, file));
  Graph g;
  auto capture = CaptureRenderer::Create();
  g.builder->AddFilter(capture->filter(), L"Capture");
  ASSERT_EQ(S_OK, g.builder->RenderFile(Wide(path).c_str(), nullptr));
  size_t whole_frames = (file.size() - kDataStart) / 4;
  LONGLONG duration = 0;
  ASSERT_EQ(S_OK, g.seeking->GetDuration(&duration));
  // Integer division rounds down: 4188 frames at 44100 Hz give 949659 units of 100 ns.
  EXPECT_EQ(static_cast<LONGLONG>(whole_frames * kUnitsPerSecond / tone.sample_rate), duration);
  ASSERT_EQ(S_OK, g.control->Run());
  ASSERT_TRUE(g.WaitForEvent(EC_COMPLETE, 5000));
  std::vector<uint8_t> got = capture->Bytes();
  // Must be an ASSERT, since std::equal below relies on got being no longer than samples.
  ASSERT_EQ(whole_frames * 4, got.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), samples.begin()));
}

TEST(DamagedWave, FileCutShortWhilePlayingAbortsWithAnError) {
  Watchdog dog(10s, "shrinking file");
  WaveRecipe tone;
  tone.frames = 44100 * 2;
  std::string path = WriteTone("shrinking.wav", tone);
  Graph g;
  auto capture = CaptureRenderer::Create();
  g.builder->AddFilter(capture->filter(), L"Capture");
  ASSERT_EQ(S_OK, g.builder->RenderFile(Wide(path).c_str(), nullptr));
  // Has to come after RenderFile: the parser has then already accepted the full length, so the
  // shortage is met while streaming.
  ASSERT_EQ(0, truncate(path.c_str(), 20000));
  ASSERT_EQ(S_OK, g.control->Run());
  LONG_PTR hr = 0;
  // The first event parameter of EC_ERRORABORT carries the failure code.
  ASSERT_TRUE(g.WaitForEvent(EC_ERRORABORT, 5000, &hr));
  EXPECT_TRUE(FAILED(static_cast<HRESULT>(hr)));
  EXPECT_LE(capture->ByteCount(), 20000u);
}

}  // namespace
}  // namespace orvik::test
