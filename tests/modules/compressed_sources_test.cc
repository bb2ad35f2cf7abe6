// The .aa3 parser and decoder and the MP3 source loaded from their modules and played through real
// graphs into the capture renderer.
#include <chrono>
#include <cmath>

#include "aa3_fixture.h"
#include "module_helpers.h"
#include "mp3_fixture.h"
#include "orvik/platform/media/events.h"
#include "orvik/test/watchdog.h"

namespace orvik::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// The chain under test with its graph. Members are destroyed in reverse order, so the filter
// pointers go first, then the capture renderer and the graph, and the module objects last:
// releasing a filter runs code that lives in its module.
struct Aa3Chain {
  LoadedModule parser_module{modules::kBrellParserModuleName};
  LoadedModule decoder_module{modules::kBrellDecoderModuleName};
  Graph g;
  ComPtr<CaptureRenderer> capture = CaptureRenderer::Create();
  ComPtr<IBaseFilter> source, parser, decoder;

  // The route the component builds: source "Output" → "Input" parser "Output" → "In" decoder "Out".
  HRESULT Build(const std::string& path) {
    // Each step returns the first failure and leaves the graph half built, so a chain is good for
    // one Build. Tests with broken files rely on getting that failure back.
    HRESULT hr = g.builder->AddSourceFilter(Wide(path).c_str(), Wide(path).c_str(), source.put());
    if (FAILED(hr)) return hr;
    if (FAILED(hr = parser_module.CreateFilter(CLSID_brellParser, parser.put()))) return hr;
    if (FAILED(hr = g.builder->AddFilter(parser.get(), nullptr))) return hr;
    // Both filters are in the graph by now, as a connection requires. ConnectDirect adds no
    // filters in between, so a refusal by either pin comes back as an error instead of being
    // worked around.
    hr = g.builder->ConnectDirect(FindPin(source.get(), L"Output").get(), FindPin(parser.get(), L"Input").get(),
                                  nullptr);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = decoder_module.CreateFilter(CLSID_brellDecoder, decoder.put()))) return hr;
    if (FAILED(hr = g.builder->AddFilter(decoder.get(), nullptr))) return hr;
    hr = g.builder->ConnectDirect(FindPin(parser.get(), L"Output").get(), FindPin(decoder.get(), L"In").get(), nullptr);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = g.builder->AddFilter(capture->filter(), L"Capture"))) return hr;
    return g.builder->ConnectDirect(FindPin(decoder.get(), L"Out").get(), capture->input(), nullptr);
  }

  // Writes `bytes` as the fixture file `name`, builds the route over it and plays it to the end.
  void PlayToCompletion(const std::string& name, const Bytes& bytes) {
    const std::string path = FixturePath(name);
    // A fatal assertion leaves only this function, not the test that called it, so callers wrap
    // the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(WriteBytes(path, bytes));
    ASSERT_EQ(S_OK, Build(path));
    ASSERT_NO_FATAL_FAILURE(g.RunToCompletion());
  }

  // The format the capture renderer was connected with, which must be a WAVEFORMATEX.
  void ConnectedFormat(WAVEFORMATEX* format, bool* is_float = nullptr) {
    const media::MediaType type = capture->ConnectedType();
    // Points into the format block of `type`, so the structure is copied out before `type` goes
    // away.
    const WAVEFORMATEX* wfx = type.WaveFormat();
    ASSERT_NE(nullptr, wfx);
    *format = *wfx;
    if (is_float) *is_float = type.get().subtype == MEDIASUBTYPE_IEEE_FLOAT;
  }
};

TEST(Aa3PlaybackTest, LinearPcmPlaysToItsEndSampleForSample) {
  Watchdog dog(30s, "aa3 lpcm");
  Bytes payload = BigEndianTone(2.0, 440, 0.5);
  Aa3Chain chain;
  // Linear PCM passes through without loss, so the whole output can be compared with the payload,
  // not just its length and level.
  ASSERT_NO_FATAL_FAILURE(chain.PlayToCompletion("play_lpcm.aa3", MakeAa3File(Aa3Codec::kLpcm, payload).bytes));
  EXPECT_EQ(S_OK, chain.g.error);

  WAVEFORMATEX wfx{};
  ASSERT_NO_FATAL_FAILURE(chain.ConnectedFormat(&wfx));
  EXPECT_EQ(16, wfx.wBitsPerSample);
  EXPECT_EQ(44100u, wfx.nSamplesPerSec);
  EXPECT_EQ(2, wfx.nChannels);
  Bytes got = chain.capture->Bytes();
  // Has to be fatal: the loop below indexes both buffers by the size of one.
  ASSERT_EQ(payload.size(), got.size());
  // The big-endian payload arrives as little-endian samples, unchanged.
  for (size_t i = 0; i < got.size(); i += 2) {
    ASSERT_EQ(payload[i], got[i + 1]) << "byte " << i;
    ASSERT_EQ(payload[i + 1], got[i]) << "byte " << i;
  }
  LONGLONG duration = 0;
  EXPECT_EQ(S_OK, chain.g.seeking->GetDuration(&duration));
  // Two seconds are 20000000 units of 100 ns; the 1 % allowed is 20 ms.
  EXPECT_NEAR(20000000.0, static_cast<double>(duration), 20000000.0 * 0.01);
}

TEST(Aa3PlaybackTest, ASeekedRangeStartsAndStopsOnTheExactSample) {
  Watchdog dog(30s, "aa3 range");
  Bytes payload = BigEndianTone(2.0, 440, 0.5);
  std::string path = FixturePath("range_lpcm.aa3");
  ASSERT_TRUE(WriteBytes(path, MakeAa3File(Aa3Codec::kLpcm, payload).bytes));
  Aa3Chain chain;
  // Builds without playing, because the positions have to be set between the connection and the
  // run.
  ASSERT_EQ(S_OK, chain.Build(path));
  // Neither position falls on a packet boundary (256 frames per packet); each lies half a frame
  // before the frame it names, so `first` is the first frame at or after the start and `last`
  // the last one before the stop.
  const size_t first = 22050 + 100, last = 66150 + 37;
  // A frame lasts 226 units after integer division, so this is 113. Standing half a frame away
  // keeps the rounding of the times below from moving either end to a neighbouring frame.
  const LONGLONG half_frame = 10000000 / 44100 / 2;
  // For frame 22150 this gives 5022675 - 113 = 5022562.
  LONGLONG start = static_cast<LONGLONG>(first) * 10000000 / 44100 - half_frame;
  LONGLONG stop = static_cast<LONGLONG>(last) * 10000000 / 44100 + half_frame;
  ASSERT_EQ(S_OK, chain.g.seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop,
                                                AM_SEEKING_AbsolutePositioning));
  ASSERT_NO_FATAL_FAILURE(chain.g.RunToCompletion());
  Bytes got = chain.capture->Bytes();
  // Both ends are included: 66187 - 22150 + 1 = 44038 frames of 4 bytes, or 176152 bytes. One
  // frame too many or too few fails here.
  ASSERT_EQ((last - first + 1) * 4, got.size());
  for (size_t i = 0; i < got.size(); i += 2) {
    ASSERT_EQ(payload[first * 4 + i], got[i + 1]) << "byte " << i;
    ASSERT_EQ(payload[first * 4 + i + 1], got[i]) << "byte " << i;
  }
}

TEST(Aa3PlaybackTest, Mp3PlaysToItsEnd) {
  Watchdog dog(30s, "aa3 mp3");
  Bytes frames = Mp3ToneFrames(2.0);
  ASSERT_FALSE(frames.empty()) << "no MP3 encoder";
  Aa3Chain chain;
  ASSERT_NO_FATAL_FAILURE(chain.PlayToCompletion("play_mp3.aa3", MakeAa3File(Aa3Codec::kMp3, frames).bytes));
  EXPECT_EQ(S_OK, chain.g.error);

  WAVEFORMATEX wfx{};
  bool is_float = false;
  ASSERT_NO_FATAL_FAILURE(chain.ConnectedFormat(&wfx, &is_float));
  EXPECT_EQ(44100u, wfx.nSamplesPerSec);
  EXPECT_EQ(2, wfx.nChannels);
  Bytes got = chain.capture->Bytes();
  const size_t frame_bytes = static_cast<size_t>(wfx.nBlockAlign);
  // The encoder's delay and padding add at most a few frames of 1152 samples.
  const double frames_got = static_cast<double>(got.size() / frame_bytes);
  // At least the 88200 frames that were encoded, and at most 3 * 1152 = 3456 more.
  EXPECT_GE(frames_got, 2.0 * 44100);
  EXPECT_LE(frames_got, 2.0 * 44100 + 3 * 1152);
  // Keeps the middle half, so that the silence and the ramps the encoder adds at the ends do not
  // pull the level down.
  Bytes middle(got.begin() + static_cast<long>(got.size() / 4), got.begin() + static_cast<long>(got.size() * 3 / 4));
  // A sine with a peak of 0.5 has an RMS of 0.5 / sqrt(2), about 0.354. MP3 is lossy, so the level
  // is checked instead of the samples.
  EXPECT_NEAR(0.5 / std::sqrt(2.0), ChannelRms(middle, wfx.wBitsPerSample, is_float, 2, 0), 0.02);
}

// A file cut in its frames plays what it holds. When its tag declares the track's length, the end
// short of it is an error (after the audio, then the completion); without one, nothing tells the
// cut from a whole file and the stream completes.
TEST(Aa3PlaybackTest, AFileCutInItsFramesPlaysWhatItHoldsThenReportsTheCut) {
  Watchdog dog(30s, "aa3 truncated");
  struct Cut {
    const char* name;
    Aa3Codec codec;
    Bytes payload;
    int64_t declared_ms;
    HRESULT error;  // what EC_ERRORABORT carries, S_OK for none
  };
  const double mp3_seconds = 1.0;
  const Bytes lpcm = BigEndianTone(1.0, 440, 0.5);
  const Bytes mp3 = Mp3ToneFrames(mp3_seconds);
  const HRESULT cut_short = HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
  // The same two payloads with and without a declared length; -1 stands for none. Only the
  // declared ones can show that audio is missing.
  const Cut cuts[] = {
      {"lpcm_declared", Aa3Codec::kLpcm, lpcm, LpcmMilliseconds(lpcm), cut_short},
      {"mp3_declared", Aa3Codec::kMp3, mp3, static_cast<int64_t>(mp3_seconds * 1000), cut_short},
      {"lpcm_undeclared", Aa3Codec::kLpcm, lpcm, -1, S_OK},
      {"mp3_undeclared", Aa3Codec::kMp3, mp3, -1, S_OK},
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.payload.empty());
    // For the linear PCM, 176400 * 61 / 100 = 107604 bytes are whole sample frames of 4 bytes, and
    // the 3 added leave the last frame incomplete too.
    Aa3File f = MakeAa3File(c.codec, c.payload, 1024, c.declared_ms);
    // Cut mid-packet, 61 % of the way through the frames.
    f.bytes.resize(f.data_offset + c.payload.size() * 61 / 100 + 3);
    Aa3Chain chain;
    // Runs to completion even when an error is expected: the error must not take the place of the
    // completion, or the run would not end.
    ASSERT_NO_FATAL_FAILURE(chain.PlayToCompletion(std::string("cut_") + c.name + ".aa3", f.bytes));
    EXPECT_EQ(c.error, chain.g.error);
    WAVEFORMATEX wfx{};
    ASSERT_NO_FATAL_FAILURE(chain.ConnectedFormat(&wfx));
    // Divides by the byte rate of the connected format, so one check serves both codecs whatever
    // sample type their output has.
    const double seconds = static_cast<double>(chain.capture->ByteCount()) / wfx.nAvgBytesPerSec;
    // The 50 ms of slack is close to two MP3 frames of 1152 samples (26 ms each), for the
    // encoder's delay and the frame lost at the cut.
    EXPECT_NEAR(0.61, seconds, 0.05);
  }
}

TEST(Aa3PlaybackTest, BrokenFilesFailTheConnectionWithoutHanging) {
  Watchdog dog(30s, "aa3 bad input");
  Aa3File good = MakeAa3File(Aa3Codec::kLpcm, BigEndianTone(0.5, 440, 0.5));
  struct Bad {
    const char* name;
    Bytes bytes;
  };
  Bytes bad_magic = good.bytes;
  bad_magic[good.header_offset] = 'X';
  Bytes encrypted = good.bytes;
  encrypted[good.header_offset + 6] = 0x00;
  Bytes unknown_codec = good.bytes;
  unknown_codec[good.header_offset + 32] = 0x7E;
  // Three cases change one byte of a good header, one ends 40 bytes into the header, and the last
  // has no known structure at all.
  const Bad bad[] = {
      {"BadMagic", bad_magic},
      {"Encrypted", encrypted},
      {"UnknownCodec", unknown_codec},
      {"TruncatedInTheHeader",
       Bytes(good.bytes.begin(), good.bytes.begin() + static_cast<long>(good.header_offset + 40))},
      {"NotAnAa3File", Bytes(5000, 0x55)},
  };
  for (const Bad& b : bad) {
    std::string path = FixturePath(std::string("bad_") + b.name + ".aa3");
    ASSERT_TRUE(WriteBytes(path, b.bytes));
    Aa3Chain chain;
    // It does not matter which step of Build refuses the file, only that one does and that it
    // returns before the watchdog's 30 seconds are over.
    EXPECT_TRUE(FAILED(chain.Build(path))) << b.name;
  }
}

// --- MP3 source ---------------------------------------------------------------------------------

struct AfsChain {
  // Declared first and so destroyed last, after the graph and the source filter whose code it
  // holds.
  LoadedModule module{modules::kAfsModuleName};
  Graph g;
  ComPtr<IBaseFilter> source;
  HRESULT Load(const std::string& path) {
    HRESULT hr = module.CreateFilter(CLSID_OrvikAfsSource, source.put());
    if (FAILED(hr)) return hr;
    // The filter joins the graph before it has a file. Its output pin is looked up after Load,
    // since a source that has not loaded a file need not have one.
    if (FAILED(hr = g.builder->AddFilter(source.get(), Wide(path).c_str()))) return hr;
    ComPtr<IFileSourceFilter> file;
    if (FAILED(hr = source.As(IID_IFileSourceFilter, &file))) return hr;
    return file->Load(Wide(path).c_str(), nullptr);
  }
};

TEST(AfsSourceTest, OutputStartsAtTheFirstFrameAndLeavesTheTagsOut) {
  Bytes frames = Mp3ToneFrames();
  ASSERT_FALSE(frames.empty());
  std::string path = FixturePath("afs_tags.mp3");
  // Two tags in a row, the first with a size of 1 MiB, then the frames, then an APE and an ID3v1
  // tag. Both ends have to be trimmed for the stream to equal `frames`.
  ASSERT_TRUE(WriteBytes(path, Concat({Id3v2Tag(1 << 20), Id3v2Tag(3000), frames, ApeTag(true), Id3v1Tag()})));
  AfsChain chain;
  ASSERT_EQ(S_OK, chain.Load(path));
  ComPtr<IPin> out = FindPin(chain.source.get(), L"Output");
  ASSERT_TRUE(out);
  ComPtr<IAsyncReader> reader;
  ASSERT_EQ(S_OK, out.As(IID_IAsyncReader, &reader));
  LONGLONG total = 0, available = 0;
  ASSERT_EQ(S_OK, reader->Length(&total, &available));
  // The length covers the frames alone, so position 0 of the stream is the first frame and not the
  // start of the file.
  EXPECT_EQ(static_cast<LONGLONG>(frames.size()), total);
  Bytes all(frames.size());
  ASSERT_EQ(S_OK, reader->SyncRead(0, static_cast<LONG>(all.size()), all.data()));
  EXPECT_EQ(frames, all);
  // Reading past the stream's end reports the short read.
  BYTE tail[16];
  // Begins 8 bytes before the end and asks for 16, so only half can be delivered. A short read is
  // S_FALSE and not an error, unlike the negative position below.
  EXPECT_EQ(S_FALSE, reader->SyncRead(total - 8, 16, tail));
  EXPECT_EQ(E_INVALIDARG, reader->SyncRead(-1, 4, tail));

  AM_MEDIA_TYPE mt{};
  LPOLESTR name = nullptr;
  ComPtr<IFileSourceFilter> file;
  ASSERT_EQ(S_OK, chain.source.As(IID_IFileSourceFilter, &file));
  ASSERT_EQ(S_OK, file->GetCurFile(&name, &mt));
  EXPECT_EQ(Wide(path), std::wstring(name));
  EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_MPEG1Audio, mt.subtype));
  // GetCurFile hands out memory that the caller owns: the name and the format block of the media
  // type are both freed here.
  CoTaskMemFree(name);
  FreeMediaType(&mt);
}

TEST(AfsSourceTest, LoadRefusesFilesWithoutAudio) {
  struct Bad {
    const char* name;
    Bytes bytes;
  };
  // Zeros hold no frame header, TagOnly is a proper tag with nothing after it, and Empty has no
  // bytes to look at.
  const Bad bad[] = {{"Zeros", Bytes(100000, 0)}, {"TagOnly", Id3v2Tag(4096)}, {"Empty", {}}};
  for (const Bad& b : bad) {
    std::string path = FixturePath(std::string("afs_bad_") + b.name + ".mp3");
    ASSERT_TRUE(WriteBytes(path, b.bytes));
    AfsChain chain;
    EXPECT_TRUE(FAILED(chain.Load(path))) << b.name;
    // A failed Load must not leave an output pin behind that a graph could connect. The filter
    // itself was created, so it can still be asked for its pins.
    EXPECT_FALSE(FindPin(chain.source.get(), L"Output")) << b.name;
  }
  AfsChain missing;
  EXPECT_TRUE(FAILED(missing.Load(FixturePath("does_not_exist.mp3"))));
}

// One way to dress the same MP3 frames as a file. `name` also goes into the fixture's file name
// and the test's name.
struct PlayCase {
  const char* name;
  std::function<Bytes(const Bytes& frames)> wrap;
};

// Found by GoogleTest through the parameter's namespace, so it has to stay beside PlayCase. A
// failure then prints the case's name instead of the raw bytes of the structure.
void PrintTo(const PlayCase& c, std::ostream* os) {
  *os << c.name;
}

class AfsPlaybackTest : public ::testing::TestWithParam<PlayCase> {};

TEST_P(AfsPlaybackTest, PlaysToItsEndThroughTheSplitter) {
  Watchdog dog(30s, "afs playback");
  Bytes frames = Mp3ToneFrames(1.5);
  ASSERT_FALSE(frames.empty());
  std::string path = FixturePath(std::string("afs_play_") + GetParam().name + ".mp3");
  ASSERT_TRUE(WriteBytes(path, GetParam().wrap(frames)));
  AfsChain chain;
  ASSERT_EQ(S_OK, chain.Load(path));
  ComPtr<CaptureRenderer> capture = CaptureRenderer::Create();
  ASSERT_EQ(S_OK, chain.g.builder->AddFilter(capture->filter(), L"Capture"));
  // Connect, unlike ConnectDirect, may add filters in between, and it has to: the source delivers
  // MPEG audio and the renderer takes decoded samples.
  HRESULT hr = chain.g.builder->Connect(FindPin(chain.source.get(), L"Output").get(), capture->input());
  if (FAILED(hr)) GTEST_SKIP() << "no MPEG splitter and decoder in this build yet: " << std::hex << hr;
  ASSERT_NO_FATAL_FAILURE(chain.g.RunToCompletion());
  EXPECT_EQ(S_OK, chain.g.error);
  media::MediaType type = capture->ConnectedType();
  const WAVEFORMATEX* wfx = type.WaveFormat();
  ASSERT_NE(nullptr, wfx);
  const double seconds = static_cast<double>(capture->ByteCount()) / wfx->nAvgBytesPerSec;
  // 0.06 s is 2646 samples at 44100 Hz, a little over two MP3 frames, which covers the encoder's
  // delay and padding. A tag decoded as audio or lost frames would go beyond it.
  EXPECT_NEAR(1.5, seconds, 0.06);
}

// ThreeTagsInARow catches a source that skips only the first tag, and RiffWrapped puts the frames
// inside a RIFF file, so they do not start at its first byte.
const PlayCase kPlayCases[] = {
    {"OneMebibyteTag",
     [](const Bytes& f) {
       return Concat({Id3v2Tag(1 << 20), f});
     }},
    {"ThreeTagsInARow",
     [](const Bytes& f) {
       return Concat({Id3v2Tag(700), Id3v2Tag(70000), Id3v2Tag(2100), f});
     }},
    {"RiffWrapped", [](const Bytes& f) { return RiffWrap(f, "RMP3"); }},
    {"TrailingTags",
     [](const Bytes& f) {
       return Concat({f, ApeTag(true), Id3v1Tag()});
     }},
};

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Files, AfsPlaybackTest, ::testing::ValuesIn(kPlayCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvik::test
