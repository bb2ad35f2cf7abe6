/*
 * Builds test input byte by byte in memory and puts it on disk for code that reads through file
 * handles. The append helpers grow a caller's buffer in place, and the frame, chunk and format
 * builders use them to return whole pieces by value, which callers nest or join. A TempFile writes
 * such bytes out once, can be stretched afterwards, and owns the handles it opens until it closes
 * them. File errors are reported as test failures rather than thrown, so the calling test runs on.
 */
#include "analysis_fixtures.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>

#include "orvik/platform/win32/files.h"

namespace analysis_test {

void AppendLe16(Bytes& b, uint16_t v) {
  b.push_back(v & 0xFF);
  b.push_back(v >> 8);
}

void AppendLe32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}

void AppendBe32(Bytes& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back((v >> (8 * i)) & 0xFF);
}

void AppendText(Bytes& b, const char* text) {
  b.insert(b.end(), text, text + std::strlen(text));
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Zeros(size_t n) {
  return Bytes(n, 0);
}

Bytes Filler(size_t n, uint8_t value) {
  return Bytes(n, value);
}

Bytes Frame(uint8_t b1, uint8_t b2, uint8_t b3, size_t frameBytes) {
  Bytes b = {0xFF, b1, b2, b3};
  // Zero-fills up to the wanted length, but also cuts: a frameBytes below 4 shortens the header
  // itself.
  b.resize(frameBytes, 0);
  return b;
}

Bytes XingFrame(uint8_t b1, uint8_t b2, uint8_t b3, uint32_t frames, uint32_t bytes, size_t frameBytes) {
  Bytes b = Frame(b1, b2, b3, 36);
  AppendText(b, "Xing");
  AppendBe32(b, 0x0000000F);  // flags: frames, bytes, TOC, quality
  AppendBe32(b, frames);
  AppendBe32(b, bytes);
  // Padding only ever lengthens: the fields end at 36 + 4 + 4 + 4 + 4 = 52, so a smaller
  // frameBytes still gives 52 bytes.
  if (b.size() < frameBytes) b.resize(frameBytes, 0);
  return b;
}

Bytes VbriFrame(uint8_t b1, uint8_t b2, uint8_t b3, uint32_t frames, uint32_t bytes, size_t frameBytes) {
  Bytes b = Frame(b1, b2, b3, 36);
  AppendText(b, "VBRI");
  // These six bytes put the byte count at 36 + 4 + 6 = 46; unlike in XingFrame, it precedes the
  // frame count.
  b.insert(b.end(), {0x00, 0x01, 0x0F, 0xA0, 0x00, 0x4B});  // version, delay, quality
  AppendBe32(b, bytes);
  AppendBe32(b, frames);
  if (b.size() < frameBytes) b.resize(frameBytes, 0);
  return b;
}

Bytes Chunk(const char* id, const Bytes& payload) {
  return ChunkWithSize(id, static_cast<uint32_t>(payload.size()), payload);
}

// The declared size is not checked against the payload, so a test can make a chunk that lies about
// its length. An odd payload gets no pad byte.
Bytes ChunkWithSize(const char* id, uint32_t declaredSize, const Bytes& payload) {
  Bytes b;
  AppendText(b, id);
  AppendLe32(b, declaredSize);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

Bytes Riff(const char* form, std::initializer_list<Bytes> chunks) {
  Bytes body;
  AppendText(body, form);
  for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
  Bytes b;
  AppendText(b, "RIFF");
  // The size counts the form type too: one chunk with a 4-byte payload gives 4 + 8 + 4 = 16.
  AppendLe32(b, static_cast<uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

Bytes FormatFields(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, const Bytes& extra) {
  Bytes b;
  // Bits round up to whole bytes per sample: 2 channels of 16 bits give 4, and 0 bits give 0,
  // which also zeroes the byte rate.
  const uint16_t blockAlign = static_cast<uint16_t>(channels * ((bits + 7) / 8));
  AppendLe16(b, tag);
  AppendLe16(b, channels);
  AppendLe32(b, rate);
  AppendLe32(b, rate * blockAlign);
  AppendLe16(b, blockAlign);
  AppendLe16(b, bits);
  b.insert(b.end(), extra.begin(), extra.end());
  return b;
}

TempFile::TempFile(const Bytes& content) {
  static std::atomic<int> counter{0};
  // The process id keeps parallel test processes apart, the counter the files within one process.
  path_ = testing::TempDir() + "orvik_analysis_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  std::ofstream out(path_, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path_;
}

TempFile::~TempFile() {
  Close();
  unlink(path_.c_str());
}

void TempFile::GrowSparse(uint64_t size, uint64_t offset, const Bytes& piece) {
  const int fd = open(path_.c_str(), O_WRONLY);
  // The length is set before the piece is written, as a later ftruncate could cut the piece off.
  // An empty piece passes, since writing 0 bytes returns 0.
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0 ||
      pwrite(fd, piece.data(), piece.size(), static_cast<off_t>(offset)) != static_cast<ssize_t>(piece.size())) {
    ADD_FAILURE() << "cannot grow " << path_;
  }
  if (fd >= 0) close(fd);
}

std::wstring TempFile::widePath() const {
  return std::wstring(path_.begin(), path_.end());
}

HANDLE TempFile::Open(DWORD access) {
  HANDLE h =
      CreateFileW(widePath().c_str(), access, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "CreateFileW failed for " << path_;
  } else {
    // Only valid handles are kept for Close; a failed open still returns INVALID_HANDLE_VALUE to
    // the caller.
    handles_.push_back(h);
  }
  return h;
}

void TempFile::Close() {
  for (HANDLE h : handles_) CloseHandle(h);
  // Forgetting the handles lets the destructor call Close again without closing any of them twice.
  handles_.clear();
}

}  // namespace analysis_test
