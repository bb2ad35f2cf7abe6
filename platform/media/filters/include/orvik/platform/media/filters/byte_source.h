// Random-access bytes for the format cores: a file, a memory block, or a filter graph's
// IAsyncReader. Implementations say whether they are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace orvik::media::filters {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The stream's length in bytes, or -1 when it cannot be told.
  virtual int64_t Size() = 0;
  // Reads up to out.size() bytes at `offset`; returns the count read (less at the end), or -1 on a
  // read error.
  virtual int64_t ReadAt(int64_t offset, std::span<uint8_t> out) = 0;
};

// A source over bytes the caller keeps alive. Thread-safe (read-only).
class MemoryByteSource final : public ByteSource {
 public:
  explicit MemoryByteSource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  int64_t Size() override { return static_cast<int64_t>(bytes_.size()); }
  int64_t ReadAt(int64_t offset, std::span<uint8_t> out) override;

 private:
  std::span<const uint8_t> bytes_;
};

}  // namespace orvik::media::filters
