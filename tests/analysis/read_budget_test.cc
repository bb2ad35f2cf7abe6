// Counts what the analysis code asks of ReadFile and of the heap. This executable defines ReadFile
// itself, so the analysis library linked into it calls this counting version, which forwards to the
// platform's; it also replaces the global operator new and delete to keep the live heap bytes.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "analysis/mp3_file_probe.h"
#include "analysis/mpeg_audio_header.h"
#include "analysis/vbr_header_info.h"
#include "analysis/wave_header_reader.h"
#include "analysis_fixtures.h"
#include "orvik/platform/win32/files.h"

using namespace analysis_test;

namespace {

struct ReadLog {
  std::vector<DWORD> requested;
  bool keepRequests = true;  // off where a run may make many reads, so the log is not on the heap
  ULONGLONG calls = 0;
  ULONGLONG delivered = 0;
  void Reset() { *this = ReadLog(); }
  DWORD LargestRequest() const { return requested.empty() ? 0 : *std::max_element(requested.begin(), requested.end()); }
};
ReadLog g_reads;

using ReadFileFn = BOOL (*)(HANDLE, LPVOID, DWORD, LPDWORD, LPVOID);

}  // namespace

extern "C" BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                         LPVOID lpOverlapped) {
  static const auto real = reinterpret_cast<ReadFileFn>(dlsym(RTLD_NEXT, "ReadFile"));
  ++g_reads.calls;
  if (g_reads.keepRequests) g_reads.requested.push_back(nNumberOfBytesToRead);
  const BOOL ok = real(hFile, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped);
  if (ok && lpNumberOfBytesRead != nullptr) g_reads.delivered += *lpNumberOfBytesRead;
  return ok;
}

namespace {

// Live heap bytes, as the allocator counts them, and the most live since the last StartHeapPeak.
std::atomic<size_t> g_heapLive{0};
std::atomic<size_t> g_heapPeak{0};

// Starts a measurement over: returns the bytes live now, from which the peak counts again.
size_t StartHeapPeak() {
  const size_t live = g_heapLive.load();
  g_heapPeak.store(live);
  return live;
}

}  // namespace

// The replacements hand malloc's memory out through operator new and take it back with free, which
// is the point of replacing them; GCC flags that pairing once it inlines them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  const size_t live = g_heapLive.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  size_t peak = g_heapPeak.load();
  while (live > peak && !g_heapPeak.compare_exchange_weak(peak, live)) {
  }
  return p;
}
void* operator new[](size_t n) {
  return operator new(n);
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  g_heapLive.fetch_sub(malloc_usable_size(p));
  std::free(p);
}
void operator delete[](void* p) noexcept {
  operator delete(p);
}
void operator delete(void* p, size_t) noexcept {
  operator delete(p);
}
void operator delete[](void* p, size_t) noexcept {
  operator delete(p);
}
#pragma GCC diagnostic pop

namespace {

constexpr DWORD kBlock = 65536;

// 64 KiB tag, a Xing frame, then audio: the file the MP3 route meets most often.
Bytes TaggedVbrFile() {
  Bytes content = Concat({Id3Tag(65536), XingFrame(0xFB, 0x90, 0x64, 1000, 418000)});
  for (int i = 0; i < 400; ++i) {
    const Bytes f = Frame(0xFB, 0x90, 0x64, 418);
    content.insert(content.end(), f.begin(), f.end());
  }
  return content;
}

TEST(AnalysisReadBudget, ProbeDecodeAndVbrReadStayWithinOneBlockEach) {
  TempFile file(TaggedVbrFile());
  HANDLE h = file.Open();

  g_reads.Reset();
  Mp3FileProbe probe;
  ASSERT_EQ(probe.Probe(h), S_OK);
  EXPECT_EQ(probe.m_ulFirstFrameOffset, 65536u);
  EXPECT_EQ(g_reads.requested, (std::vector<DWORD>{32, 32})) << "tag header, then the frame after it";

  BYTE header[4] = {};
  ASSERT_EQ(probe.ReadAt(h, probe.m_ulFirstFrameOffset, 4, header), S_OK);
  g_reads.Reset();
  MpegAudioHeader mpeg;
  ASSERT_EQ(mpeg.Decode(header, 4), S_OK);
  EXPECT_TRUE(g_reads.requested.empty());

  g_reads.Reset();
  VbrHeaderInfo vbr;
  vbr.Read(file.widePath().c_str(), probe.m_bId3Present, probe.m_ulId3TagSize);
  EXPECT_EQ(vbr.m_lDurationSec, 26);
  ASSERT_EQ(g_reads.requested.size(), 1u);
  EXPECT_LE(g_reads.requested[0], kBlock);
  EXPECT_LE(g_reads.delivered, kBlock);
}

TEST(AnalysisReadBudget, HugeDeclaredTagNeverAsksForMoreThanTheFileHolds) {
  // A tag declaring 256 MiB (a 512 MiB search window), in a sparse file that really is that long;
  // no sync right after the tag, so the window search runs.
  const ULONG tagSize = 0x0FFFFFFF + 10;
  TempFile file(Id3v2Header(0x0FFFFFFF));
  const Bytes tail = Concat({Filler(40), Frame(0xFB, 0x90, 0x64, 100)});
  file.GrowSparse(tagSize + tail.size(), tagSize, tail);
  g_reads.Reset();
  Mp3FileProbe probe;
  ASSERT_EQ(probe.Probe(file.Open()), S_OK);
  EXPECT_EQ(probe.m_ulFirstFrameOffset, tagSize + 40);
  EXPECT_EQ(probe.m_ulId3TagSize, tagSize);
  EXPECT_LE(g_reads.LargestRequest(), 140u) << "the window is capped at what remains after the tag";
}

// Files of a few hundred MiB made mostly of junk: a huge declared tag, zeros, empty RIFF chunks.
// They are sparse, so they take no room on disk and read fast. The probe, and the VBR read the MP3
// route makes after it, must hold one small buffer and read a bounded amount, whatever the junk.
constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kHugeTag = 256 * kMiB;  // header included

struct JunkCase {
  const char* name;
  std::function<void(TempFile&)> grow;  // the file starts with `head` and is grown by this
  Bytes head;
  HRESULT hr;
  ULONG offset;  // of the first frame, when hr is S_OK
};

class ProbeOverJunk : public testing::TestWithParam<JunkCase> {};

TEST_P(ProbeOverJunk, HoldsOneSmallBufferAndReadsABoundedAmount) {
  const JunkCase& c = GetParam();
  TempFile file(c.head);
  c.grow(file);
  HANDLE h = file.Open();

  g_reads.Reset();
  g_reads.keepRequests = false;
  const size_t heapBefore = StartHeapPeak();
  Mp3FileProbe probe;
  const HRESULT hr = probe.Probe(h);
  VbrHeaderInfo vbr;
  if (hr == S_OK) vbr.Read(file.widePath().c_str(), probe.m_ulFirstFrameOffset != 0, probe.m_ulFirstFrameOffset);
  const size_t heapPeak = g_heapPeak.load() - heapBefore;

  EXPECT_EQ(hr, c.hr);
  if (c.hr == S_OK) {
    EXPECT_EQ(probe.m_ulFirstFrameOffset, c.offset);
  }
  // One 64 KiB search buffer and the VBR reader's block of the same size.
  EXPECT_LE(heapPeak, 256 * 1024u) << "bytes on the heap at the peak";
  // Two searches of at most 4 MiB each, the 32-byte steps and the 64 KiB VBR block; reads of at
  // most 64 KiB, and at most 1,024 chunk headers for a RIFF walk.
  EXPECT_LE(g_reads.delivered, 8 * kMiB + 2 * kBlock);
  EXPECT_LE(g_reads.calls, 3000u);
}

Bytes RiffHeader(const char* form, uint32_t size) {
  Bytes b;
  AppendText(b, "RIFF");
  AppendLe32(b, size);
  AppendText(b, form);
  return b;
}

Bytes FrameRun(int frames) {
  Bytes run;
  for (int i = 0; i < frames; ++i) {
    const Bytes f = Frame(0xFB, 0x90, 0x64, 418);
    run.insert(run.end(), f.begin(), f.end());
  }
  return run;
}

INSTANTIATE_TEST_SUITE_P(
    SparseFiles, ProbeOverJunk,
    testing::Values(
        // 836 MB at the peak before the buffer was bounded: a window of twice the tag, and a second
        // one from the start while the first was still held.
        JunkCase{"HugeTagThenZeros", [](TempFile& f) { f.GrowSparse(kHugeTag + 300 * kMiB); },
                 Id3v2Header(kHugeTag - 10), E_FAIL, 0},
        // The declared size leads past the tag without reading it; the frames behind it are found.
        JunkCase{"HugeTagThenFrames",
                 [](TempFile& f) { f.GrowSparse(kHugeTag + 418 * 10 + 300 * kMiB, kHugeTag, FrameRun(10)); },
                 Id3v2Header(kHugeTag - 10), S_OK, static_cast<ULONG>(kHugeTag)},
        JunkCase{"HugeTagThenZerosThenFrames",
                 [](TempFile& f) { f.GrowSparse(kHugeTag + 300 * kMiB, kHugeTag + 3 * kMiB, FrameRun(10)); },
                 Id3v2Header(kHugeTag - 10), S_OK, static_cast<ULONG>(kHugeTag + 3 * kMiB)},
        // Beyond the 4 MiB a search reads, a frame behind junk is not looked for.
        JunkCase{"HugeTagThenTooMuchJunkBeforeFrames",
                 [](TempFile& f) { f.GrowSparse(kHugeTag + 300 * kMiB, kHugeTag + 5 * kMiB, FrameRun(10)); },
                 Id3v2Header(kHugeTag - 10), E_FAIL, 0},
        // A frame run, then the rest of a preallocated download still zero.
        JunkCase{"FramesThenZeros", [](TempFile& f) { f.GrowSparse(418 * 2000 + 300 * kMiB); }, FrameRun(2000), S_OK,
                 0},
        // A zero-filled file behind a RIFF header reads as empty chunks, eight bytes each.
        JunkCase{"RiffThenZeros", [](TempFile& f) { f.GrowSparse(16 * kMiB + 8); }, RiffHeader("WAVE", 16 * kMiB),
                 E_FAIL, 0}),
    [](const testing::TestParamInfo<JunkCase>& info) { return std::string(info.param.name); });

TEST(AnalysisReadBudget, WaveWalkReadsOnlyIdsSizesAndFormatFields) {
  constexpr int kChunks = 500;
  Bytes content;
  AppendText(content, "WAVE");
  for (int i = 0; i < kChunks; ++i) {
    const Bytes c = Chunk("LIST", Filler(1000));
    content.insert(content.end(), c.begin(), c.end());
  }
  for (const Bytes& c : {Chunk("fmt ", FormatFields(1, 2, 44100, 16)), Chunk("data", Filler(100000))}) {
    content.insert(content.end(), c.begin(), c.end());
  }
  Bytes riff;
  AppendText(riff, "RIFF");
  AppendLe32(riff, static_cast<uint32_t>(content.size()));
  TempFile file(Concat({riff, content}));

  g_reads.Reset();
  WaveHeaderRecord record{};
  ASSERT_EQ(WaveHeaderReader().Parse(file.Open(), &record), TRUE);
  // 12 for the RIFF header, 8 per chunk passed over, 8 + 16 for the format chunk, 8 for data.
  EXPECT_EQ(g_reads.delivered, 12u + 8u * kChunks + 24u + 8u);
  EXPECT_LE(g_reads.LargestRequest(), 4u);
}

}  // namespace
