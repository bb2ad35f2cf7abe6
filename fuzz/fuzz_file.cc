#include "fuzz_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "orvik/platform/win32/files.h"

namespace orvik::fuzz {
namespace {

// dup takes the lowest unused number: with 0 to 3 open it yields 4, and 5 once a run leaks 4.
int LowestFreeFd() {
  const int fd = dup(0);
  if (fd >= 0) close(fd);
  return fd;
}

}  // namespace

FuzzFile::FuzzFile() {
  fd_ = memfd_create("orvik-fuzz-input", MFD_CLOEXEC);
  if (fd_ < 0) {
    std::perror("memfd_create");
    std::abort();
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd_);
  path_.assign(path.begin(), path.end());
}

FuzzFile& FuzzFile::WithContent(const uint8_t* data, size_t size) {
  static FuzzFile file;
  if (ftruncate(file.fd_, 0) != 0 || (size > 0 && pwrite(file.fd_, data, size, 0) != static_cast<ssize_t>(size))) {
    std::perror("writing the fuzz input");
    std::abort();
  }
  // Taken before every input rather than once, so the check sees only what this input's run leaves
  // open, whatever else the process held when the first input ran.
  file.lowestFreeFd_ = LowestFreeFd();
  return file;
}

HANDLE FuzzFile::Open() const {
  HANDLE h =
      CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "CreateFileW refused the fuzz input file\n");
    std::abort();
  }
  return h;
}

void FuzzFile::CheckNoDescriptorLeak() {
  if (LowestFreeFd() != lowestFreeFd_) {
    std::fprintf(stderr, "a file descriptor was left open by the run\n");
    std::abort();
  }
}

}  // namespace orvik::fuzz
