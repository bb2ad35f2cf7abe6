// The transform base: a filter that negates 16-bit PCM sits between the parser and the capture;
// its samples arrive transformed, and seeking reaches the parser through its output pin.
#include <chrono>
#include <cstring>

#include "graph_helpers.h"
#include "orvik/platform/media/transform_filter.h"
#include "orvik/test/watchdog.h"

namespace orvik::test {
namespace {

using namespace std::chrono_literals;

// {1B2C3D4E-5F60-4718-8293-A4B5C6D7E8F9}
constexpr CLSID CLSID_NegateTransform = {0x1B2C3D4E, 0x5F60, 0x4718, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};

// The output type equals the input type, so the parser and the capture agree on the format and
// only the sample values change. CheckInputType limits the input to 16-bit PCM, which lets
// Transform treat the data as int16_t without a check of its own.
class NegateTransform final : public media::TransformFilter {
 public:
  NegateTransform() : TransformFilter(CLSID_NegateTransform, L"In", L"Out") {}
  HRESULT CheckInputType(const media::MediaType& in) override {
    const WAVEFORMATEX* wfx = in.WaveFormat();
    return (in.get().subtype == MEDIASUBTYPE_PCM && wfx && wfx->wBitsPerSample == 16) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetOutputType(int index, const media::MediaType& in, media::MediaType* out) override {
    // VFW_S_NO_MORE_ITEMS is a success code, so a caller has to compare with S_OK and not only
    // test for failure.
    if (index != 0) return VFW_S_NO_MORE_ITEMS;
    *out = in;
    return S_OK;
  }
  HRESULT CheckTransform(const media::MediaType& in, const media::MediaType& out) override {
    return out.get().subtype == in.get().subtype ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES* req) override {
    // The size of the input's buffers is not consulted here; Transform refuses a sample larger
    // than the output buffer instead.
    req->cBuffers = 2;
    req->cbBuffer = 65536;
    return S_OK;
  }
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
    BYTE *src, *dst;
    in->GetPointer(&src);
    out->GetPointer(&dst);
    LONG n = in->GetActualDataLength();
    if (n > out->GetSize()) return VFW_E_BUFFER_OVERFLOW;
    for (LONG i = 0; i + 1 < n; i += 2) {
      int16_t v;
      std::memcpy(&v, src + i, 2);
      // The clamp is needed because -(-32768) is 32768, which an int16_t cannot hold: -32768
      // becomes -32767 and then 32767.
      v = static_cast<int16_t>(-std::max<int>(v, -32767));
      std::memcpy(dst + i, &v, 2);
    }
    out->SetActualDataLength(n);
    return S_OK;
  }
};

TEST(TransformBase, SamplesPassThroughTheTransformAndSeekingReachesTheParser) {
  Watchdog dog(20s, "transform");
  WaveRecipe tone;
  tone.frames = 44100;
  std::vector<uint8_t> samples = MakeToneSamples(tone);
  std::string path = FixturePath("transform.wav");
  ASSERT_TRUE(WriteBytes(path, MakeWaveFile(tone, samples)));
  Graph g;
  ComPtr<NegateTransform> negate;
  negate.attach(new NegateTransform());
  auto capture = CaptureRenderer::Create();
  ASSERT_EQ(S_OK, g.builder->AddFilter(negate.get(), L"Negate"));
  ASSERT_EQ(S_OK, g.builder->AddFilter(capture->filter(), L"Capture"));
  // Render goes through the filter already in the graph; the capture then takes its output.
  ASSERT_EQ(S_OK, g.builder->RenderFile(Wide(path).c_str(), nullptr));
  ComPtr<IPin> peer;
  ASSERT_EQ(S_OK, capture->input()->ConnectedTo(peer.put()));
  // Shows that the negating filter sits directly before the capture; had the parser been connected
  // straight to it, the seek below would not pass through the transform's output pin.
  EXPECT_EQ(static_cast<IPin*>(&negate->output()), peer.get());

  LONGLONG half = Ms(500);
  ASSERT_EQ(S_OK, g.seeking->SetPositions(&half, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
  LONGLONG duration = 0;
  ASSERT_EQ(S_OK, g.seeking->GetDuration(&duration));
  EXPECT_EQ(Ms(1000), duration);
  ASSERT_EQ(S_OK, g.control->Run());
  ASSERT_TRUE(g.WaitForEvent(EC_COMPLETE, 5000));
  std::vector<uint8_t> got = capture->Bytes();
  // 500 ms is 22050 frames, a whole number, so exactly half of the bytes must arrive.
  ASSERT_EQ(samples.size() / 2, got.size());
  for (size_t i = 0; i < got.size(); i += 2) {
    int16_t a, b;
    std::memcpy(&a, &samples[samples.size() / 2 + i], 2);
    std::memcpy(&b, &got[i], 2);
    // -a is an int, so the check would fail for a sample of -32768, which the transform turns into
    // 32767; it relies on the tone not reaching that value.
    ASSERT_EQ(-a, b) << "at byte " << i;
  }
}

// Every seeker of a chain answers time formats alike: the graph, the null renderer, the transform's
// output pin (which passes the rest upstream) and the parser's pin that owns the position. GUID_NULL
// asks for the default format, media time; it is no format of its own to be "using".
TEST(SeekingTimeFormats, EverySeekerOfTheChainAnswersTheSame) {
  Watchdog dog(20s, "seeking formats");
  WaveRecipe tone;
  tone.frames = 4410;
  std::string path = FixturePath("seeking_formats.wav");
  ASSERT_TRUE(WriteBytes(path, MakeWaveFile(tone, MakeToneSamples(tone))));
  Graph g;
  ComPtr<NegateTransform> negate;
  negate.attach(new NegateTransform());
  ComPtr<IBaseFilter> renderer;
  ASSERT_EQ(S_OK, media::CreateNullRenderer(renderer.put()));
  ASSERT_EQ(S_OK, g.builder->AddFilter(negate.get(), L"Negate"));
  ASSERT_EQ(S_OK, g.builder->AddFilter(renderer.get(), L"Null"));
  ASSERT_EQ(S_OK, g.builder->RenderFile(Wide(path).c_str(), nullptr));
  ComPtr<IPin> parser_pin;
  ASSERT_EQ(S_OK, negate->input().ConnectedTo(parser_pin.put()));

  struct Seeker {
    const char* name;
    ComPtr<IMediaSeeking> seeking;
  };
  // The empty entries are filled by index below, so the order here and the indices there must
  // change together.
  std::vector<Seeker> seekers = {{"graph", g.seeking}, {"renderer", {}}, {"transform", {}}, {"source", {}}};
  ASSERT_EQ(S_OK, renderer->QueryInterface(IID_IMediaSeeking, seekers[1].seeking.put_void()));
  ASSERT_EQ(S_OK, negate->output().QueryInterface(IID_IMediaSeeking, seekers[2].seeking.put_void()));
  ASSERT_EQ(S_OK, parser_pin->QueryInterface(IID_IMediaSeeking, seekers[3].seeking.put_void()));

  struct FormatCase {
    const char* name;
    const GUID* format;
    // Expected results of SetTimeFormat, IsUsingTimeFormat, IsFormatSupported and
    // ConvertTimeFormat, in that order.
    HRESULT set, using_it, supported, convert;
  };
  // GUID_NULL can be set and converted to, yet the two queries answer S_FALSE. A null pointer is
  // an error for the first three calls but S_OK for the conversion, where it stands for the
  // current format.
  const FormatCase cases[] = {
      {"media time", &TIME_FORMAT_MEDIA_TIME, S_OK, S_OK, S_OK, S_OK},
      {"GUID_NULL", &GUID_NULL, S_OK, S_FALSE, S_FALSE, S_OK},
      {"bytes", &TIME_FORMAT_BYTE, E_INVALIDARG, S_FALSE, S_FALSE, E_INVALIDARG},
      {"samples", &TIME_FORMAT_SAMPLE, E_INVALIDARG, S_FALSE, S_FALSE, E_INVALIDARG},
      {"no pointer", nullptr, E_POINTER, E_POINTER, E_POINTER, S_OK},
  };
  for (const Seeker& s : seekers) {
    ASSERT_TRUE(s.seeking) << s.name;
    for (const FormatCase& c : cases) {
      SCOPED_TRACE(std::string(s.name) + ", " + c.name);
      EXPECT_EQ(c.set, s.seeking->SetTimeFormat(c.format));
      EXPECT_EQ(c.using_it, s.seeking->IsUsingTimeFormat(c.format));
      EXPECT_EQ(c.supported, s.seeking->IsFormatSupported(c.format));
      // Starts at -1, so that a conversion that returns S_OK without writing a result is caught.
      LONGLONG converted = -1;
      EXPECT_EQ(c.convert, s.seeking->ConvertTimeFormat(&converted, c.format, 1234, &TIME_FORMAT_MEDIA_TIME));
      if (c.convert == S_OK) {
        EXPECT_EQ(1234, converted);
      }
      // Starts as GUID_NULL, so the call has to write the format. Media time must be in force
      // after each case, whether the set was accepted or refused.
      GUID now = GUID_NULL;
      EXPECT_EQ(S_OK, s.seeking->GetTimeFormat(&now));
      EXPECT_EQ(TIME_FORMAT_MEDIA_TIME, now);
    }
    LONGLONG duration = 0;
    EXPECT_EQ(S_OK, s.seeking->GetDuration(&duration)) << s.name;
    // 4410 frames at 44100 Hz; asked after the format cases, so it also shows that they left the
    // seeker answering in media time.
    EXPECT_EQ(Ms(100), duration) << s.name;
  }
}

}  // namespace
}  // namespace orvik::test
