// The converter and the envelope as filters in a real graph: WAVE fixtures played through the
// file source and the WAVE parser into the capture renderer.
#include <chrono>
#include <cmath>
#include <numbers>

#include "module_helpers.h"
#include "orvik/modules/envelope_interfaces.h"
#include "orvik/modules/fsconv_interfaces.h"
#include "orvik/platform/media/events.h"
#include "orvik/test/watchdog.h"

namespace orvik::test {

// A host that declares the interfaces itself from the published method positions calls the slots
// of the vtable by number: IUnknown's three first, then position n at slot 2 + n.
template <typename Fn>
Fn Slot(void* itf, int position) {
  void** vtable = *reinterpret_cast<void***>(itf);
  // The result is a plain function pointer, so the caller passes the object itself as the first
  // argument, where a virtual call would pass `this`. Position 1 lands on slot 3, right behind
  // QueryInterface, AddRef and Release.
  return reinterpret_cast<Fn>(vtable[2 + position]);
}

namespace {

using namespace std::chrono_literals;

// Builds file source → (parser) → filter → capture for a WAVE file.
struct PcmChain {
  Graph g;
  ComPtr<CaptureRenderer> capture = CaptureRenderer::Create();
  ComPtr<IBaseFilter> filter;

  // `filter` must be set before the call. The input side is connected before the output side, and
  // the graph builder may put the parser between the source and the filter. The first failing
  // HRESULT is returned as it is, so a test can also use this to expect a refusal.
  HRESULT Build(const std::string& path) {
    HRESULT hr = g.builder->AddFilter(filter.get(), L"Under test");
    if (FAILED(hr)) return hr;
    hr = g.builder->AddFilter(capture->filter(), L"Capture");
    if (FAILED(hr)) return hr;
    ComPtr<IBaseFilter> source;
    hr = g.builder->AddSourceFilter(Wide(path).c_str(), L"Source", source.put());
    if (FAILED(hr)) return hr;
    hr = g.builder->Connect(FindPin(source.get(), L"Output").get(), FindPin(filter.get(), L"In").get());
    if (FAILED(hr)) return hr;
    return g.builder->Connect(FindPin(filter.get(), L"Out").get(), capture->input());
  }
  // A fatal failure ends only this method; the calling test runs on to its next check.
  void PlayToEnd() {
    ASSERT_NO_FATAL_FAILURE(g.RunToCompletion());
    EXPECT_EQ(S_OK, g.error);
  }
};

TEST(FsConvFilterTest, FoldsSurroundToStereoAndResamplesThroughTheGraph) {
  Watchdog dog(30s, "fsconv graph");
  LoadedModule m(modules::kFsConvModuleName);
  WaveRecipe recipe;
  recipe.sample_rate = 96000;
  recipe.channels = 6;
  recipe.bits = 24;
  recipe.extensible = true;
  recipe.frequency = 997;
  recipe.level = 0.2;
  recipe.frames = 96000;
  std::string path = FixturePath("fsconv_51.wav");
  ASSERT_TRUE(WriteBytes(path, MakeWaveFile(recipe)));

  // Declared after the module, so it is destroyed first and lets go of its filter while the module
  // object still exists.
  PcmChain chain;
  ASSERT_EQ(S_OK, m.CreateFilter(CLSID_TolvaneFsConvFilter, chain.filter.put()));
  ComPtr<IFsConvOutputFormat> format;
  ComPtr<IFsConvChannelMix> mix;
  ASSERT_EQ(S_OK, chain.filter.As(IID_IFsConvOutputFormat, &format));
  ASSERT_EQ(S_OK, chain.filter.As(IID_IFsConvChannelMix, &mix));
  // Format and mix are set before the chain is built, because a connected output no longer accepts
  // a different format.
  ASSERT_EQ(S_OK, format->SetOutputFormat(16, 44100, 2));
  ASSERT_EQ(S_OK, mix->SetMixMode(2));
  ASSERT_EQ(S_OK, mix->SetMixLevels(0.707, 0.707));
  ASSERT_EQ(S_OK, chain.Build(path));

  // Once the output is connected the format is fixed; asking again for it is fine.
  EXPECT_EQ(VFW_E_ALREADY_CONNECTED, format->SetOutputFormat(24, 48000, 2));
  // Repeating the format in force changes nothing and succeeds. The line after it shows the order
  // of the checks: an impossible rate is reported as a bad argument even while connected, not as
  // "already connected".
  EXPECT_EQ(S_OK, format->SetOutputFormat(16, 44100, 2));
  EXPECT_EQ(E_INVALIDARG, format->SetOutputFormat(16, 1000000, 2));

  chain.PlayToEnd();
  media::MediaType type = chain.capture->ConnectedType();
  const WAVEFORMATEX* wfx = type.WaveFormat();
  ASSERT_NE(nullptr, wfx);
  EXPECT_EQ(16, wfx->wBitsPerSample);
  EXPECT_EQ(44100u, wfx->nSamplesPerSec);
  EXPECT_EQ(2, wfx->nChannels);

  std::vector<uint8_t> bytes = chain.capture->Bytes();
  // 96000 frames at 96 kHz are one second, so 44100 frames of 4 bytes are due, give or take 4
  // frames.
  EXPECT_NEAR(44100.0, static_cast<double>(bytes.size() / 4), 4.0);
  // Bytes 44100 to 132300 are frames 11025 to 33075, the middle half second, away from the
  // resampler's edges. 44100 is divisible by 4, so the cut does not split a frame.
  std::vector<uint8_t> middle(bytes.begin() + 44100, bytes.begin() + 44100 * 3);
  // The input tone has an RMS of 0.2 / √2 = 0.141; front, centre and back carry it in phase,
  // giving 0.141 × 2.414 = 0.341. The peak of 0.483 stays clear of clipping.
  const double expected = 0.2 / std::sqrt(2.0) * (1 + 0.707 + 0.707);
  EXPECT_NEAR(expected, ChannelRms(middle, 16, false, 2, 0), 0.01 * expected);
  EXPECT_NEAR(expected, ChannelRms(middle, 16, false, 2, 1), 0.01 * expected);
}

// Only the input is connected here. The format is changed after that, and the output pin has to
// offer the new one, not a type worked out when the input was connected.
TEST(FsConvFilterTest, AFormatSetAfterTheInputConnectedIsWhatTheOutputOffers) {
  LoadedModule m(modules::kFsConvModuleName);
  WaveRecipe recipe;
  recipe.frames = 4410;
  std::string path = FixturePath("fsconv_late_format.wav");
  ASSERT_TRUE(WriteBytes(path, MakeWaveFile(recipe)));
  PcmChain chain;
  ASSERT_EQ(S_OK, m.CreateFilter(CLSID_TolvaneFsConvFilter, chain.filter.put()));
  ASSERT_EQ(S_OK, chain.g.builder->AddFilter(chain.filter.get(), L"Converter"));
  ComPtr<IBaseFilter> source;
  ASSERT_EQ(S_OK, chain.g.builder->AddSourceFilter(Wide(path).c_str(), L"Source", source.put()));
  ASSERT_EQ(S_OK,
            chain.g.builder->Connect(FindPin(source.get(), L"Output").get(), FindPin(chain.filter.get(), L"In").get()));

  ComPtr<IFsConvOutputFormat> format;
  ASSERT_EQ(S_OK, chain.filter.As(IID_IFsConvOutputFormat, &format));
  ASSERT_EQ(S_OK, format->SetOutputFormat(24, 96000, 6));
  ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(S_OK, FindPin(chain.filter.get(), L"Out")->EnumMediaTypes(types.put()));
  AM_MEDIA_TYPE* mt = nullptr;
  ULONG got = 0;
  ASSERT_EQ(S_OK, types->Next(1, &mt, &got));
  media::MediaType offered(*mt);
  // Next hands the caller ownership of the structure and its format block, and DeleteMediaType
  // frees both. The checks below therefore use `offered`, not `mt`.
  DeleteMediaType(mt);
  const WAVEFORMATEX* wfx = offered.WaveFormat();
  ASSERT_NE(nullptr, wfx);
  EXPECT_EQ(24, wfx->wBitsPerSample);
  EXPECT_EQ(96000u, wfx->nSamplesPerSec);
  EXPECT_EQ(6, wfx->nChannels);
}

// Creating the filter works; the refusal shows up as a failed Build. Just failure is asked for,
// since the graph builder tries several ways to connect and may answer with a code of its own.
TEST(FsConvFilterTest, RefusesInputItCannotRead) {
  LoadedModule m(modules::kFsConvModuleName);
  WaveRecipe recipe;
  recipe.channels = 10;  // more than the converter mixes
  recipe.extensible = true;
  recipe.frames = 4410;
  std::string path = FixturePath("fsconv_10ch.wav");
  ASSERT_TRUE(WriteBytes(path, MakeWaveFile(recipe)));
  PcmChain chain;
  ASSERT_EQ(S_OK, m.CreateFilter(CLSID_TolvaneFsConvFilter, chain.filter.put()));
  EXPECT_TRUE(FAILED(chain.Build(path)));
}

// A constant 0.5 level, so every sample shows the gain directly.
constexpr uint32_t kRate = 44100;
// Half of full scale is exactly 16384 in 16 bits, so dividing a captured sample by this level
// gives the gain with no rounding from the fixture.
constexpr double kLevel = 0.5;

// Writes the same value to both channels: 4 seconds are 176400 frames, or 705600 bytes. `seconds *
// kRate` is cut down to whole frames.
std::string WriteConstant(const std::string& name, double seconds) {
  WaveRecipe recipe;
  recipe.sample_rate = kRate;
  recipe.channels = 2;
  recipe.bits = 16;
  recipe.frames = static_cast<uint32_t>(seconds * kRate);
  std::vector<uint8_t> samples(recipe.frames * 4);
  // 0.5 × 32768 = 16384, or 0x4000, stored low byte first as 00 40.
  const int16_t v = static_cast<int16_t>(kLevel * 32768);
  for (size_t i = 0; i < samples.size(); i += 2) {
    samples[i] = static_cast<uint8_t>(v & 0xFF);
    samples[i + 1] = static_cast<uint8_t>(v >> 8);
  }
  std::string path = FixturePath(name);
  EXPECT_TRUE(WriteBytes(path, MakeWaveFile(recipe, samples)));
  return path;
}

// A raised cosine from 0 to 1: 0.1 gives 0.024, 0.5 gives 0.5. The clamp keeps it at 0 before the
// fade and at 1 after it; without it the cosine would swing back down.
double Smooth(double x) {
  return 0.5 - 0.5 * std::cos(std::numbers::pi * std::clamp(x, 0.0, 1.0));
}

// The documented curve for a 4 s range with 1 s smooth fades at both ends.
double ExpectedGain(double t) {
  // Outside its own fade each factor is 1, so the product needs no case distinction. At 2 s both
  // are 1; at 3.5 s the first is 1 and the second is Smooth(0.5) = 0.5.
  return Smooth(t / 1.0) * Smooth((4.0 - t) / 1.0);
}

// A chain whose filter is already created and set to the curve of ExpectedGain: a 4 s range, a 1 s
// fade at each end, both with mode 2. The test then only has to call Build.
struct EnvelopeChain : PcmChain {
  ComPtr<IEnvelopeControl> control;
  explicit EnvelopeChain(const LoadedModule& m) {
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow.
    EXPECT_EQ(S_OK, m.CreateFilter(CLSID_OrvikEnvelope, filter.put()));
    EXPECT_EQ(S_OK, filter.As(IID_IEnvelopeControl, &control));
    EXPECT_EQ(S_OK, control->SetRangeLength(Seconds(4)));
    EXPECT_EQ(S_OK, control->SetEnvelopeTime1(Seconds(1), 2));
    EXPECT_EQ(S_OK, control->SetEnvelopeTime2(Seconds(1), 2));
  }
  // SetPositions takes its times by pointer and may write to them, so they need variables of their
  // own. It goes through the graph's seeking interface, so call it after Build.
  HRESULT SetRange(double start, double stop) {
    LONGLONG a = Seconds(start), b = Seconds(stop);
    return g.seeking->SetPositions(&a, AM_SEEKING_AbsolutePositioning, &b, AM_SEEKING_AbsolutePositioning);
  }
};

// Gain of frame `frame` in captured stereo 16-bit bytes starting at `offset`.
double GainAt(const std::vector<uint8_t>& bytes, size_t offset, size_t frame) {
  // SampleAt counts single samples, and a stereo frame has two, so `frame * 2` picks the left
  // channel. The bytes from `offset` on are copied first, which makes frame 0 the first one of
  // that segment.
  return SampleAt(std::vector<uint8_t>(bytes.begin() + static_cast<long>(offset), bytes.end()), 16, false, frame * 2) /
         kLevel;
}

TEST(EnvelopeFilterTest, GainFollowsTheDocumentedCurveOverTheRange) {
  Watchdog dog(30s, "envelope curve");
  LoadedModule m(modules::kEnvelopeModuleName);
  std::string path = WriteConstant("envelope_const.wav", 4.0);
  EnvelopeChain chain(m);
  ASSERT_EQ(S_OK, chain.Build(path));
  ASSERT_EQ(S_OK, chain.SetRange(0, 4));
  chain.PlayToEnd();
  std::vector<uint8_t> bytes = chain.capture->Bytes();
  // One frame may be missing at the end. The latest point read is 3.99 s, frame 175959, well
  // inside the 176399 frames guaranteed here.
  ASSERT_GE(bytes.size() / 4, static_cast<size_t>(4 * kRate) - 1);
  for (double t : {0.0, 0.1, 0.5, 0.9, 1.5, 2.0, 3.1, 3.5, 3.9, 3.99}) {
    size_t frame = static_cast<size_t>(t * kRate);
    // The expected gain is taken at the frame's own time, not at `t`, because the conversion to a
    // frame number cuts off the fraction.
    EXPECT_NEAR(ExpectedGain(static_cast<double>(frame) / kRate), GainAt(bytes, 0, frame), 0.002) << "t=" << t;
  }
}

TEST(EnvelopeFilterTest, GainFollowsTheStreamPositionAfterASeekIntoTheFadeOut) {
  Watchdog dog(30s, "envelope seek");
  LoadedModule m(modules::kEnvelopeModuleName);
  std::string path = WriteConstant("envelope_seek.wav", 4.0);
  EnvelopeChain chain(m);
  ASSERT_EQ(S_OK, chain.Build(path));
  ASSERT_EQ(S_OK, chain.SetRange(0, 4));
  // Slows the renderer down so that the seek lands while the file is still playing. Without the
  // delay the short file could be finished before the seek is made.
  chain.capture->SetSampleDelay(3ms);
  ASSERT_EQ(S_OK, chain.g.control->Run());
  ASSERT_TRUE(chain.capture->WaitForBytes(kRate * 4 / 4, 10s));  // a quarter second in
  // The target lies 0.2 s into the fade-out. The stop position is passed as "no positioning", so
  // the 4 s end set before stays in force.
  LONGLONG pos = Seconds(3.2);
  ASSERT_EQ(S_OK,
            chain.g.seeking->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
  // The delay has done its work once the seek is made; the remaining 0.8 s can run at full speed.
  chain.capture->SetSampleDelay(0ms);
  ASSERT_TRUE(chain.g.WaitForEvent(EC_COMPLETE, 10000));

  // The capture keeps the bytes from before the seek too, so the last segment's byte offset is
  // needed to find where the new position begins.
  std::vector<CapturedSegment> segments = chain.capture->Segments();
  ASSERT_GE(segments.size(), 2u);
  const CapturedSegment& last = segments.back();
  EXPECT_EQ(Seconds(3.2), last.start);
  std::vector<uint8_t> bytes = chain.capture->Bytes();
  // At least 0.7 s must follow the seek; the latest point read is 3.85 s, which is 0.65 s into the
  // segment.
  ASSERT_GE(bytes.size() - last.byte_offset, static_cast<size_t>(0.7 * kRate) * 4);
  for (double t : {3.2, 3.25, 3.5, 3.75, 3.85}) {
    size_t frame = static_cast<size_t>((t - 3.2) * kRate);
    // Frames count from the seek, but the gain must follow the position in the stream. At 3.25 s
    // that is Smooth(0.75) = 0.854; a filter counting from the seek would be at the start of its
    // fade-in, Smooth(0.05) = 0.006.
    EXPECT_NEAR(ExpectedGain(3.2 + static_cast<double>(frame) / kRate), GainAt(bytes, last.byte_offset, frame), 0.002)
        << "t=" << t;
  }
}

TEST(EnvelopeFilterTest, RefusesBadSettings) {
  LoadedModule m(modules::kEnvelopeModuleName);
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(S_OK, m.CreateFilter(CLSID_OrvikEnvelope, filter.put()));
  ComPtr<IEnvelopeControl> c;
  ASSERT_EQ(S_OK, filter.As(IID_IEnvelopeControl, &c));
  EXPECT_EQ(E_INVALIDARG, c->SetRangeLength(0));
  EXPECT_EQ(E_INVALIDARG, c->SetRangeLength(-5));
  EXPECT_EQ(E_INVALIDARG, c->SetEnvelopeTime1(-1, 2));
  // The time is valid here, so the refusal can come only from the mode.
  EXPECT_EQ(E_INVALIDARG, c->SetEnvelopeTime2(Seconds(1), 7));
  // A ten-minute range does not fit 32 bits and is kept whole.
  EXPECT_EQ(S_OK, c->SetRangeLength(6000000000LL));
  REFERENCE_TIME len = 0;
  EXPECT_EQ(S_OK, c->GetRangeLength(&len));
  EXPECT_EQ(6000000000LL, len);
}

// Sets values through numbered slots and reads them back through the named getters. If a method
// moved within its interface, the call would reach another one and the values would not come back.
TEST(PrivateInterfaceTest, PublishedMethodPositionsReachTheirMethods) {
  LoadedModule conv(modules::kFsConvModuleName), env(modules::kEnvelopeModuleName);
  ComPtr<IBaseFilter> f1, f2;
  ASSERT_EQ(S_OK, conv.CreateFilter(CLSID_TolvaneFsConvFilter, f1.put()));
  ASSERT_EQ(S_OK, env.CreateFilter(CLSID_OrvikEnvelope, f2.put()));

  ComPtr<IFsConvOutputFormat> format;
  ASSERT_EQ(S_OK, f1.As(IID_IFsConvOutputFormat, &format));
  // The three values differ from each other, so arguments passed on in the wrong order would show
  // up too.
  EXPECT_EQ(S_OK, Slot<HRESULT (*)(void*, LONG, LONG, LONG)>(format.get(), 1)(format.get(), 24, 96000, 6));
  LONG bits = 0, rate = 0, channels = 0;
  format->GetOutputFormat(&bits, &rate, &channels);
  EXPECT_EQ(24, bits);
  EXPECT_EQ(96000, rate);
  EXPECT_EQ(6, channels);

  ComPtr<IFsConvChannelMix> mix;
  ASSERT_EQ(S_OK, f1.As(IID_IFsConvChannelMix, &mix));
  EXPECT_EQ(S_OK, Slot<HRESULT (*)(void*, LONG)>(mix.get(), 1)(mix.get(), 2));
  EXPECT_EQ(S_OK, Slot<HRESULT (*)(void*, double, double)>(mix.get(), 3)(mix.get(), 0.5, 0.25));
  LONG mode = 0;
  double l1 = 0, l2 = 0;
  mix->GetMixMode(&mode);
  mix->GetMixLevels(&l1, &l2);
  EXPECT_EQ(2, mode);
  // Exact comparison is fine: 0.5 and 0.25 have exact binary forms, and the filter only has to
  // store them.
  EXPECT_EQ(0.5, l1);
  EXPECT_EQ(0.25, l2);

  ComPtr<IEnvelopeControl> ec;
  ASSERT_EQ(S_OK, f2.As(IID_IEnvelopeControl, &ec));
  using SetTime = HRESULT (*)(void*, REFERENCE_TIME, LONG);
  // Positions 1, 3 and 5 are slots 3, 5 and 7. The two fades get different times and modes, so a
  // call for the second that landed on the first would leave other values in GetEnvelopeTime2.
  EXPECT_EQ(S_OK, Slot<HRESULT (*)(void*, REFERENCE_TIME)>(ec.get(), 1)(ec.get(), Seconds(10)));
  EXPECT_EQ(S_OK, Slot<SetTime>(ec.get(), 3)(ec.get(), Seconds(1), 2));
  EXPECT_EQ(S_OK, Slot<SetTime>(ec.get(), 5)(ec.get(), Seconds(3), 1));
  REFERENCE_TIME length = 0;
  ec->GetRangeLength(&length);
  EXPECT_EQ(Seconds(10), length);
  REFERENCE_TIME t = 0;
  LONG m2 = 0;
  ec->GetEnvelopeTime2(&t, &m2);
  EXPECT_EQ(Seconds(3), t);
  EXPECT_EQ(1, m2);
}

}  // namespace
}  // namespace orvik::test
