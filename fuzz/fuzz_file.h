// The fuzz input as a file's content: an in-memory file reached through /proc/self/fd, so the
// parsers read it through the platform's file API exactly as they read a file on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "orvik/platform/win32/types.h"

namespace orvik::fuzz {

class FuzzFile {
 public:
  // Replaces the file's content with the input.
  static FuzzFile& WithContent(const uint8_t* data, size_t size);

  const std::wstring& path() const { return path_; }
  // Opens the file for reading as the component does; INVALID_HANDLE_VALUE aborts the run, since
  // the harness itself is then broken.
  HANDLE Open() const;

  // Aborts when a run left a file descriptor open (a handle the parser forgot to close).
  void CheckNoDescriptorLeak();

 private:
  FuzzFile();
  int fd_ = -1;
  int lowestFreeFd_ = -1;
  std::wstring path_;
};

}  // namespace orvik::fuzz
