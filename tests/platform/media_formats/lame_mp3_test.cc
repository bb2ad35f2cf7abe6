// MP3 files made by lame (each with its LAME/Info header frame) decoded by every filter that
// decodes MPEG audio, against mpg123's gapless decode of the same file: the same length, the same
// first samples (not the header frame's silence), and after a seek the end where the encoder's
// padding begins.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>

#include "format_graph.h"
#include "orvik/platform/media/filters/format_filters.h"
#include "orvik/platform/media/filters/format_ids.h"
#include "orvik/test/reference_tools.h"
#include "orvik/test/watchdog.h"

namespace orvik::test {
namespace {

using namespace std::chrono_literals;

constexpr int kRate = 44100;
constexpr int kChannels = 2;
// Two samples of the same decoder may differ by rounding only.
constexpr int kSampleTolerance = 2;

struct LameFile {
  const char* name;
  std::vector<std::string> options;
};

const LameFile kLameFiles[] = {
    {"cbr256", {"--cbr", "-b", "256"}},
    {"cbr320", {"--cbr", "-b", "320"}},
    {"vbr", {"-V", "2"}},
};

struct Reference {
  std::string path;
  std::vector<int16_t> pcm;  // mpg123's decode
};

// The file and its reference decode, made once per process.
const Reference& LameFixture(const LameFile& file) {
  static std::map<std::string, Reference> made;
  auto it = made.find(file.name);
  if (it != made.end()) return it->second;
  Reference ref;
  WaveRecipe tone;
  tone.frames = kRate;  // one second
  const std::string wave = FixturePath(std::string("lame_") + file.name + ".wav");
  EXPECT_TRUE(WriteBytes(wave, MakeWaveFile(tone)));
  ref.path = FixturePath(std::string("lame_") + file.name + ".mp3");
  std::string why;
  EXPECT_TRUE(LameEncode(wave, ref.path, file.options, &why)) << why;
  EXPECT_TRUE(Mpg123Decode(ref.path, &ref.pcm, &why)) << why;
  return made.emplace(file.name, std::move(ref)).first->second;
}

ComPtr<IBaseFilter> Create(REFCLSID clsid) {
  ComPtr<IBaseFilter> f;
  EXPECT_EQ(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.put_void()));
  return f;
}

struct DecoderPath {
  const char* name;
  const CLSID* parser;  // below the file source
  const wchar_t* parser_out;
  const CLSID* decoder;
  const wchar_t* decoder_in;
  const wchar_t* decoder_out;
  bool seeks_exactly;  // a seek lands on the asked sample and ends at the playable end
};

const DecoderPath kDecoders[] = {
    {"acm_wrapper", &CLSID_MPEG1Splitter, L"Audio", &CLSID_ACMWrapper, L"In", L"Out", true},
    {"mpeg_audio_decoder", &CLSID_MPEG1Splitter, L"Audio", &CLSID_CMpegAudioCodec, L"XForm In", L"XForm Out", true},
    {"generic_decoder", &CLSID_MPEG1Splitter, L"Audio", &media::CLSID_OrvikGenericDecoder, L"XForm In", L"XForm Out",
     true},
    // The generic parser's seeks belong to libavformat; only the whole play is compared.
    {"generic_parser_and_decoder", &media::CLSID_OrvikGenericParser, L"Audio", &media::CLSID_OrvikGenericDecoder,
     L"XForm In", L"XForm Out", false},
};

// file source → parser → decoder → capture, each connected directly.
::testing::AssertionResult BuildGraph(FormatGraph& g, const std::string& path, const DecoderPath& d) {
  ComPtr<IBaseFilter> source;
  HRESULT hr = g.builder->AddSourceFilter(Wide(path).c_str(), Wide(path).c_str(), source.put());
  if (FAILED(hr)) return ::testing::AssertionFailure() << "AddSourceFilter " << std::hex << hr;
  ComPtr<IBaseFilter> parser = Create(*d.parser);
  ComPtr<IBaseFilter> decoder = Create(*d.decoder);
  if (!parser || !decoder) return ::testing::AssertionFailure() << "a filter could not be made";
  g.builder->AddFilter(parser.get(), L"Parser");
  g.builder->AddFilter(decoder.get(), L"Decoder");
  // In order: the parser's output pin comes with its input's connection.
  struct Link {
    IBaseFilter* from;
    const wchar_t* out;
    IBaseFilter* to;
    const wchar_t* in;
  };
  const Link links[] = {{source.get(), L"Output", parser.get(), L"Input"},
                        {parser.get(), d.parser_out, decoder.get(), d.decoder_in},
                        {decoder.get(), d.decoder_out, g.capture->filter(), nullptr}};
  for (const Link& l : links) {
    ComPtr<IPin> out = FindPin(l.from, l.out);
    ComPtr<IPin> in = l.in ? FindPin(l.to, l.in) : ComPtr<IPin>(g.capture->input());
    if (!out || !in) return ::testing::AssertionFailure() << "a pin is missing";
    if (FAILED(hr = g.builder->ConnectDirect(out.get(), in.get(), nullptr)))
      return ::testing::AssertionFailure() << "a connection failed: " << std::hex << hr;
  }
  return ::testing::AssertionSuccess();
}

// The largest difference between `got` and `want` over `count` samples from `got_at` / `want_at`.
int MaxDifference(const std::vector<int16_t>& got, size_t got_at, const std::vector<int16_t>& want, size_t want_at,
                  size_t count) {
  int worst = 0;
  for (size_t i = 0; i < count && got_at + i < got.size() && want_at + i < want.size(); ++i)
    worst = std::max(worst, std::abs(got[got_at + i] - want[want_at + i]));
  return worst;
}

struct LameCase {
  LameFile file;
  DecoderPath decoder;
};

void PrintTo(const LameCase& c, std::ostream* os) {
  *os << c.file.name << "_" << c.decoder.name;
}

// Every file through every decoder path, or only through those that seek exactly.
std::vector<LameCase> Cases(bool seeking) {
  std::vector<LameCase> cases;
  for (const DecoderPath& d : kDecoders) {
    if (seeking && !d.seeks_exactly) continue;
    for (const LameFile& f : kLameFiles) cases.push_back({f, d});
  }
  return cases;
}

std::string CaseName(const ::testing::TestParamInfo<LameCase>& info) {
  return std::string(info.param.file.name) + "_" + info.param.decoder.name;
}

class LameMp3 : public ::testing::TestWithParam<LameCase> {
 protected:
  Watchdog dog_{60s, "LameMp3"};
};
class LameMp3Seek : public LameMp3 {};

TEST_P(LameMp3, PlaysExactlyWhatMpg123DecodesGapless) {
  const LameCase& c = GetParam();
  const Reference& ref = LameFixture(c.file);
  ASSERT_EQ(ref.pcm.size(), static_cast<size_t>(kRate * kChannels)) << "mpg123 itself should give the tone's length";
  FormatGraph g;
  ASSERT_TRUE(BuildGraph(g, ref.path, c.decoder));
  ASSERT_TRUE(g.PlayToEnd());
  const std::vector<int16_t> pcm = g.Pcm();
  EXPECT_EQ(pcm.size() / kChannels, ref.pcm.size() / kChannels) << "frames against mpg123's";
  // The header frame decodes to silence and the encoder delay to near silence: either in front
  // shows here as a difference the size of the tone.
  EXPECT_LE(MaxDifference(pcm, 0, ref.pcm, 0, 4096), kSampleTolerance) << "first samples";
  EXPECT_LE(MaxDifference(pcm, 0, ref.pcm, 0, ref.pcm.size()), kSampleTolerance) << "whole play";
}

TEST_P(LameMp3Seek, PlayedFromASeekPointEndsAtThePlayableEnd) {
  const LameCase& c = GetParam();
  const Reference& ref = LameFixture(c.file);
  const size_t ref_frames = ref.pcm.size() / kChannels;
  ASSERT_GT(ref_frames, 30000u);
  for (const int64_t seek_frame : {int64_t{kRate / 2}, static_cast<int64_t>(ref_frames) - 300}) {
    SCOPED_TRACE(::testing::Message() << "seek to sample " << seek_frame);
    FormatGraph g;
    ASSERT_TRUE(BuildGraph(g, ref.path, c.decoder));
    LONGLONG position = seek_frame * 10000000 / kRate;
    ASSERT_EQ(S_OK,
              g.seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
    ASSERT_TRUE(g.PlayToEnd());
    const std::vector<int16_t> pcm = g.Pcm();
    const int64_t frames = static_cast<int64_t>(pcm.size()) / kChannels;
    EXPECT_NEAR(static_cast<double>(frames), static_cast<double>(static_cast<int64_t>(ref_frames) - seek_frame), 1.0);
    // The last samples are the reference's last ones: the padding is not played. (Only well after
    // the seek point: the first frames decoded there may lack the bits they borrow from earlier
    // frames.)
    if (frames > 4 * 1152) {
      const size_t tail = 200 * kChannels;
      EXPECT_LE(MaxDifference(pcm, pcm.size() - tail, ref.pcm, ref.pcm.size() - tail, tail), kSampleTolerance);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, LameMp3, ::testing::ValuesIn(Cases(false)), CaseName);
INSTANTIATE_TEST_SUITE_P(Files, LameMp3Seek, ::testing::ValuesIn(Cases(true)), CaseName);

}  // namespace
}  // namespace orvik::test
