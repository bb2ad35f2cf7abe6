// Reads the input as a WAVE file's header, as the engine's WAVE parser does through the file
// source's IAsyncReader. A header accepted must describe a playable format and a data range that
// lies inside the file, in whole frames, exactly as much of the data chunk as the file holds.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "orvik/platform/media/status.h"
#include "wave_header.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_wave_parser: %s\n", what);
  __builtin_trap();
}

// The largest single read the header walk has a reason for (a format chunk is at most 4 KiB); a
// bigger one means a size from the file went unchecked into a buffer.
constexpr LONG kLargestSensibleRead = 64 * 1024;

// IAsyncReader over the fuzzer's bytes, with the file source's answers: S_OK for a whole read,
// S_FALSE with what there is when the end comes first. Only the calls the header reader may make
// are served; the sample-based ones fail. Lives on the stack for one run, so the reference count
// is not kept.
class MemoryReader final : public IAsyncReader {
 public:
  MemoryReader(const uint8_t* data, size_t size) : data_(data), size_(static_cast<LONGLONG>(size)) {}

  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  STDMETHODIMP RequestAllocator(IMemAllocator*, ALLOCATOR_PROPERTIES*, IMemAllocator** ppActual) override {
    if (ppActual) *ppActual = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP Request(IMediaSample*, DWORD_PTR) override { return E_NOTIMPL; }
  STDMETHODIMP WaitForNext(DWORD, IMediaSample** ppSample, DWORD_PTR*) override {
    if (ppSample) *ppSample = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP SyncReadAligned(IMediaSample*) override { return E_NOTIMPL; }

  STDMETHODIMP SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) override {
    if (llPosition < 0 || lLength < 0) Fail("a read at a negative position or of a negative length");
    if (lLength > kLargestSensibleRead) Fail("a read sized by an unchecked length");
    if (lLength > 0 && !pBuffer) Fail("a read into no buffer");
    const LONGLONG got = std::clamp<LONGLONG>(size_ - llPosition, 0, lLength);
    if (got > 0) std::memcpy(pBuffer, data_ + llPosition, static_cast<size_t>(got));
    return got == lLength ? S_OK : S_FALSE;
  }
  STDMETHODIMP Length(LONGLONG* pTotal, LONGLONG* pAvailable) override {
    *pTotal = *pAvailable = size_;
    return S_OK;
  }
  STDMETHODIMP BeginFlush() override { return S_OK; }
  STDMETHODIMP EndFlush() override { return S_OK; }

 private:
  const uint8_t* data_;
  LONGLONG size_;
};

uint32_t Le32At(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvik::media;
  MemoryReader reader(data, size);
  WaveInfo info;
  const HRESULT hr = ParseWaveHeader(&reader, &info);
  if (FAILED(hr)) {
    if (hr != VFW_E_INVALID_FILE_FORMAT && hr != VFW_E_UNSUPPORTED_AUDIO) Fail("a failure other than the two");
    return 0;
  }
  if (hr != S_OK) Fail("a success other than S_OK");
  const LONGLONG total = static_cast<LONGLONG>(size);

  // The format block: a WAVEFORMATEX whose cbSize covers exactly its extra bytes, no more than a
  // format chunk may hold, and the layout it reports is the one the block describes.
  if (info.format.size() < sizeof(WAVEFORMATEX) || info.format.size() > sizeof(WAVEFORMATEX) + 4096) {
    Fail("a format block of an impossible size");
  }
  WAVEFORMATEX wfx;
  std::memcpy(&wfx, info.format.data(), sizeof(wfx));
  if (sizeof(WAVEFORMATEX) + wfx.cbSize != info.format.size()) Fail("cbSize does not match the format block");
  WaveLayout again;
  if (!ParsePcmWaveFormat(reinterpret_cast<const WAVEFORMATEX*>(info.format.data()),
                          static_cast<ULONG>(info.format.size()), &again)) {
    Fail("a format block that does not describe PCM or float");
  }
  const WaveLayout& l = info.layout;
  if (l.channels != again.channels || l.sample_rate != again.sample_rate || l.bits != again.bits ||
      l.block_align != again.block_align || l.is_float != again.is_float) {
    Fail("a layout that differs from its format block");
  }
  if (l.channels != wfx.nChannels || l.sample_rate != wfx.nSamplesPerSec || l.block_align != wfx.nBlockAlign ||
      l.bits != wfx.wBitsPerSample) {
    Fail("a layout that differs from the WAVEFORMATEX fields");
  }
  if (l.block_align == 0 || l.block_align != l.channels * (l.bits / 8)) Fail("an inconsistent block alignment");

  // The data range: right after a "data" chunk header inside the file, and exactly the whole
  // frames of what the chunk declares that the file really holds.
  if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0) {
    Fail("a file without the RIFF WAVE header was accepted");
  }
  if (info.data_offset < 20 || info.data_offset > total) Fail("a data offset outside the file");
  const uint8_t* head = data + info.data_offset - 8;
  if (std::memcmp(head, "data", 4) != 0) Fail("the data offset does not follow a data chunk header");
  if (info.frames < 0) Fail("a negative frame count");
  const LONGLONG held = std::min<LONGLONG>(Le32At(head + 4), total - info.data_offset);
  if (info.frames * l.block_align > total - info.data_offset) Fail("frames beyond the end of the file");
  if (info.frames != held / l.block_align) Fail("frames other than the whole frames the file holds");
  return 0;
}
