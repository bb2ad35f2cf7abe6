// Probe + Decode + VbrHeaderInfo::Read on an MP3 file with a 64 KiB tag, the probe over files of
// junk, and WaveHeaderReader::Parse on a WAVE file with many chunks. ReadFile is counted (this
// executable defines it and forwards to the platform's), so each benchmark reports the bytes it
// read per iteration.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "analysis/mp3_file_probe.h"
#include "analysis/mpeg_audio_header.h"
#include "analysis/vbr_header_info.h"
#include "analysis/wave_header_reader.h"
#include "orvik/platform/win32/files.h"

namespace {

ULONGLONG g_bytesRead = 0;
ULONGLONG g_readCalls = 0;
using ReadFileFn = BOOL (*)(HANDLE, LPVOID, DWORD, LPDWORD, LPVOID);

}  // namespace

extern "C" BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                         LPVOID lpOverlapped) {
  static const auto real = reinterpret_cast<ReadFileFn>(dlsym(RTLD_NEXT, "ReadFile"));
  const BOOL ok = real(hFile, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped);
  ++g_readCalls;
  if (ok && lpNumberOfBytesRead != nullptr) g_bytesRead += *lpNumberOfBytesRead;
  return ok;
}

namespace {

using Bytes = std::vector<uint8_t>;

void Append(Bytes& b, std::initializer_list<uint8_t> bytes) {
  b.insert(b.end(), bytes);
}
void Le32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}
void Be32(Bytes& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back((v >> (8 * i)) & 0xFF);
}
void Text(Bytes& b, const char* s) {
  while (*s) b.push_back(static_cast<uint8_t>(*s++));
}

class BenchFile {
 public:
  // `content`, then zeros up to `size` bytes when that is larger, left sparse so they take no room.
  explicit BenchFile(const Bytes& content, off_t size = 0) {
    char name[] = "/tmp/orvik_bench_analysis_XXXXXX";
    const int fd = mkstemp(name);
    path_ = name;
    if (fd < 0 || write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()) ||
        (size > static_cast<off_t>(content.size()) && ftruncate(fd, size) != 0)) {
      std::perror("writing the benchmark file");
      std::abort();
    }
    close(fd);
    wide_.assign(path_.begin(), path_.end());
  }
  ~BenchFile() { unlink(path_.c_str()); }
  const std::wstring& wide() const { return wide_; }
  HANDLE Open() const {
    return CreateFileW(wide_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
  }

 private:
  std::string path_;
  std::wstring wide_;
};

// A 64 KiB ID3v2 tag, a Xing frame, then 2,000 frames of MPEG-1 Layer III at 128 kbit/s.
Bytes TaggedMp3() {
  Bytes b;
  Text(b, "ID3");
  constexpr uint32_t payload = 65536 - 10;
  Append(b, {3, 0, 0, (payload >> 21) & 0x7F, (payload >> 14) & 0x7F, (payload >> 7) & 0x7F, payload & 0x7F});
  b.resize(65536, 0);
  Bytes xing = {0xFF, 0xFB, 0x90, 0x64};
  xing.resize(36, 0);
  Text(xing, "Xing");
  Be32(xing, 0x0F);
  Be32(xing, 2000);
  Be32(xing, 2000 * 418);
  xing.resize(418, 0);
  b.insert(b.end(), xing.begin(), xing.end());
  for (int i = 0; i < 2000; ++i) {
    Append(b, {0xFF, 0xFB, 0x90, 0x64});
    b.resize(b.size() + 414, 0);
  }
  return b;
}

Bytes ManyChunkWave(int chunks) {
  Bytes body;
  Text(body, "WAVE");
  for (int i = 0; i < chunks; ++i) {
    Text(body, "LIST");
    Le32(body, 100);
    body.resize(body.size() + 100, 0x20);
  }
  Text(body, "fmt ");
  Le32(body, 16);
  Append(body, {1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0});
  Text(body, "data");
  Le32(body, 4096);
  body.resize(body.size() + 4096, 0);
  Bytes b;
  Text(b, "RIFF");
  Le32(b, static_cast<uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

void ReportReads(benchmark::State& state, ULONGLONG bytes0, ULONGLONG calls0) {
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["bytes_read"] = static_cast<double>(g_bytesRead - bytes0) / iterations;
  state.counters["read_calls"] = static_cast<double>(g_readCalls - calls0) / iterations;
}

void BM_Mp3ProbeDecodeVbrRead(benchmark::State& state) {
  const BenchFile file(TaggedMp3());
  const ULONGLONG bytes0 = g_bytesRead, calls0 = g_readCalls;
  for (auto _ : state) {
    HANDLE h = file.Open();
    Mp3FileProbe probe;
    if (probe.Probe(h) != S_OK) state.SkipWithError("probe failed");
    BYTE header[4] = {};
    probe.ReadAt(h, probe.m_ulFirstFrameOffset, 4, header);
    CloseHandle(h);
    MpegAudioHeader mpeg;
    mpeg.Decode(header, 4);
    VbrHeaderInfo vbr;
    vbr.Read(file.wide().c_str(), probe.m_bId3Present, probe.m_ulId3TagSize);
    if (vbr.m_bHeaderFound == 0) state.SkipWithError("no VBR header");
    benchmark::DoNotOptimize(vbr.m_lDurationSec);
  }
  ReportReads(state, bytes0, calls0);
}
BENCHMARK(BM_Mp3ProbeDecodeVbrRead);

// Probe alone, and the search for the first frame behind the tag when it does not follow directly.
void BM_Mp3ProbeWithSearch(benchmark::State& state) {
  Bytes content = TaggedMp3();
  content.insert(content.begin() + 65536, 4000, 0x55);
  const BenchFile file(content);
  HANDLE h = file.Open();
  const ULONGLONG bytes0 = g_bytesRead, calls0 = g_readCalls;
  for (auto _ : state) {
    Mp3FileProbe probe;
    if (probe.Probe(h) != S_OK) state.SkipWithError("probe failed");
    benchmark::DoNotOptimize(probe.m_ulFirstFrameOffset);
  }
  ReportReads(state, bytes0, calls0);
  CloseHandle(h);
}
BENCHMARK(BM_Mp3ProbeWithSearch);

// Probe of a file that is nearly all junk: a declared 256 MiB tag followed by 300 MiB of zeros
// (arg 0), or a RIFF header followed by 300 MiB of zeros, read as empty chunks (arg 1). Both fail;
// what counts is that the time and the bytes read do not grow with the junk.
void BM_Mp3ProbeOverJunk(benchmark::State& state) {
  constexpr off_t kMiB = 1 << 20;
  Bytes head;
  off_t size = 0;
  if (state.range(0) == 0) {
    constexpr uint32_t payload = 256 * kMiB - 10;
    Text(head, "ID3");
    Append(head, {3, 0, 0, (payload >> 21) & 0x7F, (payload >> 14) & 0x7F, (payload >> 7) & 0x7F, payload & 0x7F});
    size = 556 * kMiB;
  } else {
    Text(head, "RIFF");
    Le32(head, 300 * kMiB - 8);
    Text(head, "WAVE");
    size = 300 * kMiB;
  }
  const BenchFile file(head, size);
  HANDLE h = file.Open();
  const ULONGLONG bytes0 = g_bytesRead, calls0 = g_readCalls;
  for (auto _ : state) {
    Mp3FileProbe probe;
    if (probe.Probe(h) == S_OK) state.SkipWithError("junk was taken for audio");
  }
  ReportReads(state, bytes0, calls0);
  CloseHandle(h);
}
BENCHMARK(BM_Mp3ProbeOverJunk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_WaveParseManyChunks(benchmark::State& state) {
  const BenchFile file(ManyChunkWave(static_cast<int>(state.range(0))));
  HANDLE h = file.Open();
  const ULONGLONG bytes0 = g_bytesRead, calls0 = g_readCalls;
  for (auto _ : state) {
    WaveHeaderRecord record;
    if (WaveHeaderReader().Parse(h, &record) != TRUE) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(record.dwDataSize);
  }
  ReportReads(state, bytes0, calls0);
  CloseHandle(h);
}
BENCHMARK(BM_WaveParseManyChunks)->Arg(10)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
