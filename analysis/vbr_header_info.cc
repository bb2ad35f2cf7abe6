#include "analysis/vbr_header_info.h"

#include <array>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "analysis/file_reads.h"
#include "orvik/platform/win32/files.h"

namespace {

constexpr DWORD kBlockBytes = 65536;
constexpr size_t kBufferBytes = 65540;

// Offsets from the first byte of the frame; counts are big-endian.
constexpr size_t kTagOffset = 36;
constexpr size_t kXingFramesOffset = 44;
constexpr size_t kXingBytesOffset = 48;
constexpr size_t kVbriBytesOffset = 46;
constexpr size_t kVbriFramesOffset = 50;

// Sampling frequencies by index; index 3 is reserved and stands as 99999 so it never divides by 0.
constexpr std::array<LONG, 4> kRates = {44100, 48000, 32000, 99999};

// Bytes per frame are rate x bit rate / divisor, the divisor being samples per frame / 8. The rate
// used is the MPEG-1 table entry, halved when the ID bit is 0; that halved rate is the true one for
// MPEG-2 and twice the true one for MPEG 2.5, so MPEG-1 Layers II and III, MPEG-2 Layer II and
// MPEG 2.5 Layer III all come out right with 144. MPEG-2 Layer III (576 samples at the true rate)
// needs 72 and Layer I (384 samples) needs 48, or their bit rates come out a half and a third of
// the real ones and the durations twice and three times too long.
LONG BitRateDivisor(BYTE byte1) {
  const bool mpeg25Nibble = (byte1 & 0xF0) == 0xE0;
  const bool id = (byte1 & 0x08) != 0;
  const BYTE layer = (byte1 >> 1) & 0x03;
  if (mpeg25Nibble) return 144;
  if (layer == 3) return 48;
  if (!id && layer == 1) return 72;
  return 144;
}

// Bit rate = rate x (byte count / frame count) / divisor, in the signed 32-bit arithmetic that the
// player's duration is built on. The counts are signed there: one with its top bit set (0xFFFFFFFF,
// a writer's "unknown") is negative, and a product that leaves 32 bits cannot come from a real
// stream. Both give 0, so that no duration is derived and the graph's own duration stands.
LONG AverageBitRate(LONG rate, DWORD frameCount, DWORD byteCount, LONG divisor) {
  const auto frames = static_cast<LONG>(frameCount);
  const auto bytes = static_cast<LONG>(byteCount);
  if (frames <= 0 || bytes < 0) return 0;
  const LONGLONG scaled = static_cast<LONGLONG>(rate) * (bytes / frames);
  if (scaled > std::numeric_limits<LONG>::max()) return 0;
  return static_cast<LONG>(scaled) / divisor;
}

struct FileCloser {
  HANDLE h;
  ~FileCloser() { CloseHandle(h); }
};

}  // namespace

void VbrHeaderInfo::Read(LPCWSTR pszFileName, BOOL bTagPresent, ULONG ulTagSize) {
  m_lDurationSec = 0;
  m_bHeaderFound = 0;
  m_lHeaderKind = 0;
  m_lBitRate = 0;
  if (pszFileName == nullptr) return;

  HANDLE hFile =
      CreateFileW(pszFileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (hFile == INVALID_HANDLE_VALUE) return;
  FileCloser closer{hFile};

  if (!orvik::analysis::SeekAbsolute(hFile, bTagPresent ? ulTagSize : 0)) return;
  std::vector<BYTE> buffer;
  try {
    buffer.assign(kBufferBytes, 0);
  } catch (const std::bad_alloc&) {
    return;
  }
  DWORD cbRead = 0;
  if (!orvik::analysis::ReadSome(hFile, buffer.data(), kBlockBytes, &cbRead)) return;

  size_t sync = 0;
  for (;; ++sync) {
    if (sync + 1 >= cbRead) return;  // no sync with both bytes among those read
    if (buffer[sync] == 0xFF && (buffer[sync + 1] & 0xE0) == 0xE0) break;
  }
  const BYTE* frame = buffer.data() + sync;
  const size_t available = cbRead - sync;

  // A header counts only when its tag and both counts lie among the bytes read: a sync close to
  // the end of the block has no header, rather than one completed by bytes the file never gave.
  LONG kind = 0;
  DWORD frames = 0;
  DWORD bytes = 0;
  if (available >= kXingBytesOffset + 4 && std::memcmp(frame + kTagOffset, "Xing", 4) == 0) {
    kind = VBRHDR_XING;
    frames = orvik::analysis::LoadBe32(frame + kXingFramesOffset);
    bytes = orvik::analysis::LoadBe32(frame + kXingBytesOffset);
  } else if (available >= kVbriFramesOffset + 4 && std::memcmp(frame + kTagOffset, "VBRI", 4) == 0) {
    kind = VBRHDR_VBRI;
    frames = orvik::analysis::LoadBe32(frame + kVbriFramesOffset);
    bytes = orvik::analysis::LoadBe32(frame + kVbriBytesOffset);
  } else {
    return;
  }
  m_bHeaderFound = 1;
  m_lHeaderKind = kind;

  LONG rate = kRates[(frame[2] >> 2) & 0x03];
  if ((frame[1] & 0x08) == 0) rate >>= 1;  // MPEG 2.5 is halved too, not quartered; see the divisor
  m_lBitRate = AverageBitRate(rate, frames, bytes, BitRateDivisor(frame[1]));
  // Byte count x 8 is taken in 64 bits: a file above 256 MiB is real, and its duration must not
  // wrap. The quotient fits 32 bits, as a bit rate is at least 16,000 / 144.
  if (m_lBitRate != 0) m_lDurationSec = static_cast<LONG>(static_cast<LONGLONG>(bytes) * 8 / m_lBitRate);
}
