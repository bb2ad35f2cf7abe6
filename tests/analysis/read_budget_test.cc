// Counts what the analysis code asks of ReadFile. This executable defines ReadFile itself, so the
// analysis library linked into it calls this counting version, which forwards to the platform's.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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
  g_reads.requested.push_back(nNumberOfBytesToRead);
  const BOOL ok = real(hFile, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped);
  if (ok && lpNumberOfBytesRead != nullptr) g_reads.delivered += *lpNumberOfBytesRead;
  return ok;
}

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
  TempFile file(Id3Header(0x0FFFFFFF));
  {
    FILE* f = std::fopen(file.path().c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fseek(f, tagSize, SEEK_SET), 0);
    const Bytes tail = Concat({Filler(40), Frame(0xFB, 0x90, 0x64, 100)});
    ASSERT_EQ(std::fwrite(tail.data(), 1, tail.size(), f), tail.size());
    std::fclose(f);
  }
  g_reads.Reset();
  Mp3FileProbe probe;
  ASSERT_EQ(probe.Probe(file.Open()), S_OK);
  EXPECT_EQ(probe.m_ulFirstFrameOffset, tagSize + 40);
  EXPECT_EQ(probe.m_ulId3TagSize, tagSize);
  EXPECT_LE(g_reads.LargestRequest(), 140u) << "the window is capped at what remains after the tag";
}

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
