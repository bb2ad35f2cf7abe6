// Byte-level fixtures for the analysis tests: builders for ID3v2 tags, MPEG audio frames with Xing
// and VBRI headers, RIFF chunks, and temporary files opened through the platform's file API.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "orvik/platform/win32/types.h"
#include "orvik/test/id3_tag.h"

namespace analysis_test {

using Bytes = std::vector<uint8_t>;

void AppendLe16(Bytes& b, uint16_t v);
void AppendLe32(Bytes& b, uint32_t v);
void AppendBe32(Bytes& b, uint32_t v);
void AppendText(Bytes& b, const char* text);  // without the terminating zero
Bytes Concat(std::initializer_list<Bytes> parts);
Bytes Zeros(size_t n);
// `n` bytes with no frame sync among them and none formed with a following 0xFF.
Bytes Filler(size_t n, uint8_t value = 0x55);

// ID3v2 headers and tags come from the shared writer; the analysis tests use untitled tags, whose
// payload is all zeros.
using orvik::test::Id3v2Header;
inline Bytes Id3Tag(uint32_t totalSize) {
  return orvik::test::Id3v2Tag(totalSize, "");
}

// An MPEG audio frame of `frameBytes` bytes starting with header bytes FF b1 b2 b3, payload zero.
Bytes Frame(uint8_t b1, uint8_t b2, uint8_t b3, size_t frameBytes);
// A frame carrying a Xing header at offset 36 (frame count at 44, byte count at 48).
Bytes XingFrame(uint8_t b1, uint8_t b2, uint8_t b3, uint32_t frames, uint32_t bytes, size_t frameBytes = 418);
// A frame carrying a VBRI header at offset 36 (byte count at 46, frame count at 50).
Bytes VbriFrame(uint8_t b1, uint8_t b2, uint8_t b3, uint32_t frames, uint32_t bytes, size_t frameBytes = 418);

// A RIFF chunk: id, little-endian size (the payload's unless `declaredSize` is given), payload.
Bytes Chunk(const char* id, const Bytes& payload);
Bytes ChunkWithSize(const char* id, uint32_t declaredSize, const Bytes& payload);
// "RIFF", the size of what follows, the form type and the chunks.
Bytes Riff(const char* form, std::initializer_list<Bytes> chunks);

// PCM format chunk payload of 16 bytes, optionally followed by `extra` bytes (cbSize and beyond).
Bytes FormatFields(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, const Bytes& extra = {});

// A file in the test's temporary directory, removed when the object goes.
class TempFile {
 public:
  explicit TempFile(const Bytes& content);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& path() const { return path_; }
  // Makes the file `size` bytes long without writing the bytes added (a sparse file: they read as
  // zeros and take no room on disk), then writes `piece` at `offset`.
  void GrowSparse(uint64_t size, uint64_t offset = 0, const Bytes& piece = {});
  std::wstring widePath() const;
  // Opens the file for reading, letting others read, as the analysis callers do. Closed by the
  // destructor or by Close().
  HANDLE Open(DWORD access = 0x80000000u /* GENERIC_READ */);
  void Close();

 private:
  std::string path_;
  std::vector<HANDLE> handles_;
};

}  // namespace analysis_test
