// Media types and codes: the published identifier values, status names, the AM_MEDIA_TYPE
// helpers, wave-format parsing, and the sample allocator's pool.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "orvik/platform/com/runtime.h"
#include "orvik/platform/media/allocator.h"
#include "orvik/platform/media/interfaces.h"
#include "orvik/test/watchdog.h"

namespace orvik::media {
namespace {

using namespace std::chrono_literals;

TEST(MediaIds, PublishedValuesAreSpelledExactly) {
  struct Case {
    const GUID* id;
    const char* text;
  };
  const Case cases[] = {
      {&IID_IBaseFilter, "{56A86895-0AD4-11CE-B03A-0020AF0BA770}"},
      {&IID_IPin, "{56A86891-0AD4-11CE-B03A-0020AF0BA770}"},
      {&IID_IMediaControl, "{56A868B1-0AD4-11CE-B03A-0020AF0BA770}"},
      {&IID_IMediaEventEx, "{56A868C0-0AD4-11CE-B03A-0020AF0BA770}"},
      {&IID_IBasicAudio, "{56A868B3-0AD4-11CE-B03A-0020AF0BA770}"},
      {&IID_IGraphBuilder, "{56A868A9-0AD4-11CE-B03A-0020AF0BA770}"},
      {&IID_IMediaSeeking, "{36B73880-C2C8-11CF-8B46-00805F6CEF60}"},
      {&CLSID_FilterGraph, "{E436EBB3-524F-11CE-9F53-0020AF0BA770}"},
      {&CLSID_AsyncReader, "{E436EBB5-524F-11CE-9F53-0020AF0BA770}"},
      {&CLSID_WAVEParser, "{D51BD5A1-7548-11CF-A520-0080C77EF58A}"},
      {&CLSID_DSoundRender, "{79376820-07D0-11CF-A24D-0020AFD79767}"},
      {&CLSID_NullRenderer, "{C1F400A4-3F08-11D3-9F0B-006008039E37}"},
      {&CLSID_MPEG1Splitter, "{336475D0-942A-11CE-A870-00AA002FEAB5}"},
      {&CLSID_ACMWrapper, "{6A08CF80-0E18-11CF-A24D-0020AFD79767}"},
      {&CLSID_WMAsfReader, "{6B6D0800-9ADA-11D0-A520-00A0D10129C0}"},
      {&CLSID_WMADecoderDMO, "{22E24591-49D0-11D2-BB50-006008320064}"},
      {&CLSID_M4aSource, "{D30638B7-2CC2-4D05-A39F-7EE99E015604}"},
      {&MEDIATYPE_Audio, "{73647561-0000-0010-8000-00AA00389B71}"},
      {&MEDIASUBTYPE_PCM, "{00000001-0000-0010-8000-00AA00389B71}"},
      {&TIME_FORMAT_MEDIA_TIME, "{7B785574-8C82-11CF-BC0C-00AA00AC74F6}"},
  };
  // Comparing through GuidToString tests the constants and the formatter together: a swapped byte
  // order, lower-case digits or missing braces in the text would fail here.
  for (const Case& c : cases) EXPECT_EQ(c.text, GuidToString(*c.id));
}

TEST(MediaStatus, CodesHaveTheirPublishedValuesAndNames) {
  // The unsigned literal needs the cast because HRESULT is signed. Codes starting 0x8004 become
  // negative and count as failures, while those starting 0x0004 are successes that SUCCEEDED
  // accepts.
  EXPECT_EQ(static_cast<HRESULT>(0x80040218u), VFW_E_CANNOT_RENDER);
  EXPECT_EQ(static_cast<HRESULT>(0x00040242u), VFW_S_PARTIAL_RENDER);
  EXPECT_EQ(static_cast<HRESULT>(0x00040237u), VFW_S_STATE_INTERMEDIATE);
  EXPECT_EQ(static_cast<HRESULT>(0x80040265u), VFW_E_UNSUPPORTED_STREAM);
  EXPECT_EQ("VFW_E_CANNOT_RENDER (0x80040218)", MediaStatusToString(VFW_E_CANNOT_RENDER));
  EXPECT_EQ("VFW_S_PARTIAL_RENDER (0x00040242)", MediaStatusToString(VFW_S_PARTIAL_RENDER));
  EXPECT_EQ("E_INVALIDARG (0x80070057)", MediaStatusToString(E_INVALIDARG));
  // A code without a known name is printed as bare hexadecimal, so the number is still there to
  // read in a failure message.
  EXPECT_EQ("0x8004FFFF", MediaStatusToString(static_cast<HRESULT>(0x8004FFFFu)));
  EXPECT_EQ(1, EC_COMPLETE);
  EXPECT_EQ(3, EC_ERRORABORT);
  EXPECT_EQ(8, EC_ERROR_STILLPLAYING);
  EXPECT_EQ(0x0E, EC_PAUSED);
}

TEST(MediaTypeHelpers, CopiesAreDeepAndFreeingEmptiesTheRecord) {
  WAVEFORMATEX wfx{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  MediaType a = AudioMediaType(wfx, sizeof(wfx));
  MediaType b = a;
  // The copy needs its own format block. With a shared one, both destructors would free the same
  // memory, and a change through one would show in the other.
  ASSERT_NE(a.get().pbFormat, b.get().pbFormat);
  EXPECT_EQ(0, std::memcmp(a.get().pbFormat, b.get().pbFormat, sizeof(wfx)));
  AM_MEDIA_TYPE* c = CreateMediaType(a.ptr());
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(sizeof(wfx), c->cbFormat);
  // Frees the format block but not the record, which is why its fields can still be read below.
  // DeleteMediaType then has to cope with the emptied record and free the record itself.
  FreeMediaType(c);
  EXPECT_EQ(nullptr, c->pbFormat);
  EXPECT_EQ(0u, c->cbFormat);
  DeleteMediaType(c);
  EXPECT_EQ(E_POINTER, CopyMediaType(nullptr, a.ptr()));

  // Fields left zero act as wildcards: with just the major type set, any audio type matches. Once
  // a subtype is given it must agree too, so float does not match PCM.
  AM_MEDIA_TYPE partial{};
  partial.majortype = MEDIATYPE_Audio;
  EXPECT_TRUE(a.MatchesPartial(&partial));
  partial.subtype = MEDIASUBTYPE_IEEE_FLOAT;
  EXPECT_FALSE(a.MatchesPartial(&partial));
  EXPECT_TRUE(a.IsFullySpecified());
  // An empty type could match anything, so it must not pass as a complete description of a stream.
  EXPECT_FALSE(MediaType().IsFullySpecified());
}

TEST(WaveFormatParsing, AcceptsPcmAndFloatLayoutsOnly) {
  struct Case {
    const char* name;
    WORD tag, channels;
    DWORD rate;
    WORD block, bits;
    bool ok, is_float;
  };
  // Block align must equal channels times bytes per sample: stereo 16-bit needs 2 * 2 = 4, so the
  // row with 2 is refused. Float is accepted at 32 and 64 bits but not at 16.
  const Case cases[] = {
      {"s16 stereo", WAVE_FORMAT_PCM, 2, 44100, 4, 16, true, false},
      {"u8 mono", WAVE_FORMAT_PCM, 1, 8000, 1, 8, true, false},
      {"s24", WAVE_FORMAT_PCM, 2, 48000, 6, 24, true, false},
      {"f32", WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 8, 32, true, true},
      {"f64", WAVE_FORMAT_IEEE_FLOAT, 1, 44100, 8, 64, true, true},
      {"f16 is not a float format", WAVE_FORMAT_IEEE_FLOAT, 1, 44100, 2, 16, false, false},
      {"s12", WAVE_FORMAT_PCM, 1, 44100, 2, 12, false, false},
      {"bad block align", WAVE_FORMAT_PCM, 2, 44100, 2, 16, false, false},
      {"no channels", WAVE_FORMAT_PCM, 0, 44100, 0, 16, false, false},
      {"rate 0", WAVE_FORMAT_PCM, 1, 0, 2, 16, false, false},
      {"mpeg", WAVE_FORMAT_MPEGLAYER3, 2, 44100, 1, 0, false, false},
  };
  for (const Case& c : cases) {
    // The byte rate is derived from the row's own values, 44100 * 4 = 176400 for the first, so a
    // refusal comes from the field under test and not from a mismatched rate.
    WAVEFORMATEX wfx{c.tag, c.channels, c.rate, c.rate * c.block, c.block, c.bits, 0};
    WaveLayout layout;
    EXPECT_EQ(c.ok, ParsePcmWaveFormat(&wfx, sizeof(wfx), &layout)) << c.name;
    // `layout` is examined only after success; a refused format makes no promise about its
    // contents.
    if (c.ok) {
      EXPECT_EQ(c.is_float, layout.is_float) << c.name;
    }
  }
  WAVEFORMATEX plain{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  WaveLayout layout;
  // Fourteen bytes end just before wBitsPerSample. The fields in memory are valid, but the parser
  // must go by the stated size and not read past it.
  EXPECT_FALSE(ParsePcmWaveFormat(&plain, 14, &layout)) << "block shorter than the record";
}

TEST(WaveFormatParsing, ExtensibleTakesItsSubformatAndNeedsTheWholeRecord) {
  WAVEFORMATEXTENSIBLE ext{};
  // Two channels of four bytes give a block of 8. The final 22 is the size of the extension that
  // follows the WAVEFORMATEX part: valid bits, channel mask and SubFormat.
  ext.Format = {WAVE_FORMAT_EXTENSIBLE, 2, 48000, 48000 * 8, 8, 32, 22};
  ext.Samples.wValidBitsPerSample = 32;
  ext.dwChannelMask = 3;
  ext.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
  WaveLayout layout;
  ASSERT_TRUE(ParsePcmWaveFormat(&ext.Format, sizeof(ext), &layout));
  EXPECT_TRUE(layout.is_float);
  // The record still claims its 22 extra bytes, but the size passed in excludes them. The size
  // argument has to win, or SubFormat would be read from beyond the block.
  EXPECT_FALSE(ParsePcmWaveFormat(&ext.Format, sizeof(WAVEFORMATEX), &layout)) << "cut before SubFormat";
  ext.SubFormat = MEDIASUBTYPE_MP3;
  EXPECT_FALSE(ParsePcmWaveFormat(&ext.Format, sizeof(ext), &layout));
  ext.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  // SubFormat is PCM again, so the one thing wrong is 40 valid bits in a 32-bit container.
  ext.Samples.wValidBitsPerSample = 40;
  EXPECT_FALSE(ParsePcmWaveFormat(&ext.Format, sizeof(ext), &layout)) << "more valid bits than the container";
}

TEST(SampleAllocator, PoolLendsBuffersAndDecommitWakesAWaiter) {
  test::Watchdog dog(10s, "allocator");
  ComPtr<MemAllocator> alloc = MemAllocator::Create();
  // Two buffers of 1000 bytes, aligned to 16, with no prefix. The small count lets the test empty
  // the pool with two requests.
  ALLOCATOR_PROPERTIES req{2, 1000, 16, 0}, actual{};
  ASSERT_EQ(S_OK, alloc->SetProperties(&req, &actual));
  EXPECT_EQ(2, actual.cBuffers);
  IMediaSample* s = nullptr;
  // Memory is lent only between Commit and Decommit; asking earlier is an error and does not wait.
  EXPECT_EQ(VFW_E_NOT_COMMITTED, alloc->GetBuffer(&s, nullptr, nullptr, 0));
  ASSERT_EQ(S_OK, alloc->Commit());
  ComPtr<IMediaSample> a, b;
  ASSERT_EQ(S_OK, alloc->GetBuffer(a.put(), nullptr, nullptr, 0));
  ASSERT_EQ(S_OK, alloc->GetBuffer(b.put(), nullptr, nullptr, 0));
  BYTE* p = nullptr;
  a->GetPointer(&p);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 16);
  EXPECT_EQ(1000, a->GetSize());
  EXPECT_EQ(VFW_E_BUFFER_OVERFLOW, a->SetActualDataLength(1001));
  // Both buffers are out. AM_GBF_NOWAIT makes the call return at once, where flags of 0 would
  // block until one came back.
  EXPECT_EQ(VFW_E_TIMEOUT, alloc->GetBuffer(&s, nullptr, nullptr, AM_GBF_NOWAIT));
  // The pool's layout is fixed while it is committed, since lent buffers still depend on it.
  EXPECT_EQ(VFW_E_ALREADY_COMMITTED, alloc->SetProperties(&req, &actual));

  // A returned sample comes back with its properties reset.
  REFERENCE_TIME t0 = 5, t1 = 10;
  a->SetTime(&t0, &t1);
  // Dropping the last reference returns the sample to the pool. The request below uses flags of 0,
  // so if the sample had not come back it would block until the watchdog's limit.
  a.reset();
  ASSERT_EQ(S_OK, alloc->GetBuffer(a.put(), nullptr, nullptr, 0));
  EXPECT_EQ(VFW_E_SAMPLE_TIME_NOT_SET, a->GetTime(&t0, &t1));

  // Starts as S_OK so the expected error can come only from the thread. It is read after join,
  // which makes the unsynchronised write visible.
  HRESULT waited = S_OK;
  // `a` and `b` again hold both buffers, so this request has to wait inside GetBuffer.
  std::thread waiter([&] {
    IMediaSample* x = nullptr;
    waited = alloc->GetBuffer(&x, nullptr, nullptr, 0);
    if (x) x->Release();
  });
  // Gives the thread time to block. If it is slower than that, GetBuffer finds the pool
  // decommitted and returns the same code, so the result does not depend on timing.
  std::this_thread::sleep_for(20ms);
  alloc->Decommit();
  waiter.join();
  EXPECT_EQ(VFW_E_NOT_COMMITTED, waited);
}

TEST(SampleAllocator, RefusesUnreasonableProperties) {
  ComPtr<MemAllocator> alloc = MemAllocator::Create();
  ALLOCATOR_PROPERTIES actual{};
  // In turn: no buffers, empty buffers, an alignment that is not a power of two, too many buffers,
  // and a buffer size near the 32-bit limit.
  for (ALLOCATOR_PROPERTIES bad :
       {ALLOCATOR_PROPERTIES{0, 100, 1, 0}, ALLOCATOR_PROPERTIES{1, 0, 1, 0}, ALLOCATOR_PROPERTIES{1, 100, 3, 0},
        ALLOCATOR_PROPERTIES{100000, 100, 1, 0}, ALLOCATOR_PROPERTIES{1, 0x7FFFFFFF, 1, 0}}) {
    EXPECT_TRUE(FAILED(alloc->SetProperties(&bad, &actual)));
  }
  // Refused requests must not be stored even in part, so the allocator still counts as having no
  // size and cannot be committed.
  EXPECT_EQ(VFW_E_SIZENOTSET, alloc->Commit());
}

}  // namespace
}  // namespace orvik::media
