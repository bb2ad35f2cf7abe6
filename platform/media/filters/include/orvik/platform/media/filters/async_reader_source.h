// A ByteSource over a file source's IAsyncReader (SyncRead is thread-safe, so several readers may
// share one). Holds a reference to the reader.
#pragma once

#include "orvik/platform/com/com_ptr.h"
#include "orvik/platform/media/filters/byte_source.h"
#include "orvik/platform/media/samples.h"

namespace orvik::media::filters {

class AsyncReaderSource final : public ByteSource {
 public:
  explicit AsyncReaderSource(IAsyncReader* reader) : reader_(reader) {}
  int64_t Size() override;
  int64_t ReadAt(int64_t offset, std::span<uint8_t> out) override;

 private:
  ComPtr<IAsyncReader> reader_;
};

// A window [offset, offset + size) of another source, seen from 0.
class SliceByteSource final : public ByteSource {
 public:
  SliceByteSource(ByteSource* inner, int64_t offset, int64_t size) : inner_(inner), offset_(offset), size_(size) {}
  int64_t Size() override { return size_; }
  int64_t ReadAt(int64_t offset, std::span<uint8_t> out) override;

 private:
  ByteSource* inner_;  // not owned
  int64_t offset_, size_;
};

}  // namespace orvik::media::filters
