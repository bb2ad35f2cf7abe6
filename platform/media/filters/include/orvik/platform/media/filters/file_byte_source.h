// A ByteSource over a file opened through the platform's file API (CreateFileW), for the sources
// that open a file by name and hand its bytes to libavformat. The open never blocks (the file API
// opens without waiting, so a FIFO without a writer cannot hang it), and only a file that can be
// read at random is taken: a FIFO, socket or terminal is refused at once.
//
// Size() is the length at the open; a read that comes up short of it means the file shrank since.
// Thread-safe: reads are serialised on the file.
#pragma once

#include <memory>
#include <mutex>

#include "orvik/platform/media/filters/byte_source.h"
#include "orvik/platform/win32/types.h"

namespace orvik::media::filters {

class FileByteSource final : public ByteSource {
 public:
  // Opens `path` (drive or POSIX form) for reading. Fails with the file API's error, or with
  // HRESULT_FROM_WIN32(ERROR_INVALID_FUNCTION) for a file that cannot be positioned.
  static HRESULT Open(LPCWSTR path, std::unique_ptr<FileByteSource>* out);
  ~FileByteSource() override;
  FileByteSource(const FileByteSource&) = delete;
  FileByteSource& operator=(const FileByteSource&) = delete;

  int64_t Size() override { return size_; }
  int64_t ReadAt(int64_t offset, std::span<uint8_t> out) override;

 private:
  FileByteSource(HANDLE file, int64_t size) : file_(file), size_(size) {}

  std::mutex lock_;
  const HANDLE file_;   // closed by the destructor
  const int64_t size_;  // at the open
  int64_t pos_ = -1;    // the file pointer after the last read, -1 unknown; guarded by lock_
};

}  // namespace orvik::media::filters
