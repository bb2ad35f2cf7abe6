// The file API over POSIX descriptors: CreateFileW and the calls on a file handle, attributes,
// directory searches and deletion. Every failure sets the Win32 code a Windows call would give.
#include "orvik/platform/win32/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cwctype>
#include <mutex>
#include <string>
#include <vector>

#include "handle_table.h"
#include "orvik/platform/win32/errors.h"
#include "orvik/platform/win32/paths.h"
#include "path_internal.h"

namespace orvik::platform::internal {
namespace {

// Implements file handles and directory searches on top of POSIX descriptors. Calls that take a
// path first turn it into a native path; calls that take a handle look up a shared object of the
// expected kind and work on that. A FileObject owns its descriptor and closes it when the last
// reference goes, while a FindObject holds a finished list of results and a cursor. Failures pass
// through the errno helpers into the per-thread last error, so errno has to be read before another
// system call can change it.
class FileObject : public KernelObject {
 public:
  FileObject(int fd, bool readable, bool writable)
      : KernelObject(HandleKind::kFile), fd_(fd), readable_(readable), writable_(writable) {}
  ~FileObject() override { ::close(fd_); }

  int fd() const { return fd_; }
  bool readable() const { return readable_; }
  bool writable() const { return writable_; }

 private:
  const int fd_;
  const bool readable_;
  const bool writable_;
};

// One search result, already converted to the Windows forms, so that handing it out later touches
// no file.
struct FoundEntry {
  std::wstring name;
  DWORD attributes;
  ULONGLONG size;
  FILETIME access_time;
  FILETIME write_time;
};

// A search's results are collected when it starts; FindNextFileW hands them out in order.
class FindObject : public KernelObject {
 public:
  explicit FindObject(std::vector<FoundEntry> entries)
      : KernelObject(HandleKind::kFind), entries_(std::move(entries)) {}

  // The entry stays valid as long as the object does.
  const FoundEntry* Next() {
    // The lock covers the cursor alone, since the list does not change after construction. Two
    // threads sharing a search handle therefore receive different entries.
    std::lock_guard<std::mutex> lock(mu_);
    return next_ < entries_.size() ? &entries_[next_++] : nullptr;
  }

 private:
  std::mutex mu_;
  std::vector<FoundEntry> entries_;
  size_t next_ = 0;
};

void SetErrno(int err) {
  SetLastError(Win32ErrorFromErrno(err));
}

// Ignores trailing slashes: "/a/b/" gives "/a", "/a" gives "/", and a bare "a" gives ".". A path
// made only of slashes is its own parent.
std::string ParentOf(const std::string& path) {
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return "/";
  size_t slash = path.rfind('/', end);
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// ENOENT means a missing file or a missing directory on the way to it; Windows tells them apart.
DWORD MissingPathError(const std::string& path) {
  struct stat st;
  std::string parent = ParentOf(path);
  if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
  return ERROR_FILE_NOT_FOUND;
}

// Takes the error by value because the check for the parent directory makes a system call that can
// overwrite errno.
void SetPathErrno(int err, const std::string& path) {
  SetLastError(err == ENOENT ? MissingPathError(path) : Win32ErrorFromErrno(err));
}

std::shared_ptr<FileObject> FileFromHandle(HANDLE h) {
  return LookupHandleAs<FileObject>(h, HandleKind::kFile);
}

FILETIME ToFileTime(const struct timespec& ts) {
  // 100-ns intervals since 1601-01-01; 11644473600 s lie between that and the Unix epoch.
  constexpr LONGLONG kEpochDelta = 11644473600LL;
  // The Unix epoch itself comes out as 116444736000000000, which splits into high 0x019DB1DE and
  // low 0xD53E8000.
  LONGLONG ticks = (static_cast<LONGLONG>(ts.tv_sec) + kEpochDelta) * 10000000LL + ts.tv_nsec / 100;
  // Times before 1601 have no unsigned form and are clamped to zero.
  if (ticks < 0) ticks = 0;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(static_cast<ULONGLONG>(ticks) & 0xFFFFFFFFu);
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<ULONGLONG>(ticks) >> 32);
  return ft;
}

// Returns exactly one flag, never a combination. Read-only means that this process, under its
// effective ids, cannot write the file, for whatever reason, such as a read-only mount.
DWORD AttributesOf(const std::string& path, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return FILE_ATTRIBUTE_READONLY;
  return FILE_ATTRIBUTE_NORMAL;
}

bool MatchesLower(const wchar_t* pat, const wchar_t* name) {
  // '*' any run, '?' one character; case-insensitive as on Windows. Backtracks only to the last
  // '*', so the cost stays linear in practice.
  const wchar_t* star = nullptr;
  const wchar_t* resume = nullptr;
  while (*name) {
    if (*pat == L'?' || (*pat != L'*' && *pat != L'\0' && std::towlower(*pat) == std::towlower(*name))) {
      ++pat, ++name;
    } else if (*pat == L'*') {
      // Remembers the star and first lets it match nothing; the branch below widens it one
      // character at a time after a mismatch.
      star = pat++;
      resume = name;
    } else if (star) {
      // For "*ab" against "aab" the first try matches "a" and fails at the second "a"; the retry
      // starts one character later and succeeds.
      pat = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pat == L'*') ++pat;
  // The name is used up, so whatever is left of the pattern must be stars: "a*" matches "a", but
  // "a?" does not.
  return *pat == L'\0';
}

bool MatchesPattern(const std::wstring& pattern, const std::wstring& name) {
  // "*.*" matches every name, with or without a dot, as it does on Windows.
  if (pattern == L"*.*") return true;
  return MatchesLower(pattern.c_str(), name.c_str());
}

// Takes the full path for the file system and the bare name for the result. False means the entry
// cannot be reported, for instance because it vanished after being listed.
bool MakeEntry(const std::string& path, const std::string& name, FoundEntry* entry) {
  struct stat st;
  // The lstat fallback keeps a symbolic link with a missing target in the listing, described by
  // the link itself.
  if (::stat(path.c_str(), &st) != 0 && ::lstat(path.c_str(), &st) != 0) return false;
  entry->name = Utf8ToWide(name);
  if (entry->name.size() >= MAX_PATH) return false;  // cannot be returned whole in cFileName
  entry->attributes = AttributesOf(path, st);
  entry->size = S_ISDIR(st.st_mode) ? 0 : static_cast<ULONGLONG>(st.st_size);
  entry->access_time = ToFileTime(st.st_atim);
  entry->write_time = ToFileTime(st.st_mtim);
  return true;
}

// Clearing the whole record first leaves the reserved fields zero and the alternate name empty.
void FillFindData(const FoundEntry& e, LPWIN32_FIND_DATAW data) {
  *data = WIN32_FIND_DATAW{};
  data->dwFileAttributes = e.attributes;
  data->ftCreationTime = e.write_time;  // no portable birth time; the last write is the closest
  data->ftLastAccessTime = e.access_time;
  data->ftLastWriteTime = e.write_time;
  // A 5 GiB file, 0x140000000 bytes, gives high 1 and low 0x40000000.
  data->nFileSizeHigh = static_cast<DWORD>(e.size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(e.size & 0xFFFFFFFFu);
  size_t n = std::min<size_t>(e.name.size(), MAX_PATH - 1);
  std::copy_n(e.name.data(), n, data->cFileName);
  data->cFileName[n] = L'\0';
}

// Works out the absolute target and checks it before the single lseek that moves, so a rejected
// request leaves the position unchanged. A target past the end is accepted and does not by itself
// grow the file.
bool SeekTo(const FileObject& file, LONGLONG distance, DWORD method, LONGLONG* result) {
  LONGLONG base = 0;
  switch (method) {
    case FILE_BEGIN:
      break;
    case FILE_CURRENT: {
      off_t cur = ::lseek(file.fd(), 0, SEEK_CUR);
      if (cur < 0) {
        SetErrno(errno);
        return false;
      }
      base = cur;
      break;
    }
    // The size comes from fstat because seeking to the end would already move the position.
    case FILE_END: {
      struct stat st;
      if (::fstat(file.fd(), &st) != 0) {
        SetErrno(errno);
        return false;
      }
      base = st.st_size;
      break;
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
  }
  LONGLONG target = 0;
  // Signed overflow is undefined in C++, so the sum is checked as it is made, for example base 10
  // plus the largest 64-bit distance.
  if (__builtin_add_overflow(base, distance, &target)) {
    SetLastError(distance < 0 ? ERROR_NEGATIVE_SEEK : ERROR_INVALID_PARAMETER);
    return false;
  }
  // With base 10 and distance -11 the target is -1 and the call ends here.
  if (target < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return false;
  }
  if (::lseek(file.fd(), static_cast<off_t>(target), SEEK_SET) < 0) {
    SetErrno(errno);
    return false;
  }
  *result = target;
  return true;
}

}  // namespace
}  // namespace orvik::platform::internal

using namespace orvik::platform;            // NOLINT: the C entry points below use the helpers
using namespace orvik::platform::internal;  // NOLINT

// Opens the file, rejects directories, then wraps the descriptor in a registered handle. Of the
// flags and attributes only FILE_ATTRIBUTE_READONLY has an effect; the security attributes and the
// template handle are not used.
ORVIK_API HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                             LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                             DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
  // Share modes are accepted as given: POSIX has no mandatory sharing to enforce them with.
  auto path = NativePathOrSetError(lpFileName);
  if (!path) return INVALID_HANDLE_VALUE;

  // With neither read nor write access the file is still opened read-only, but both flags stay
  // false: size queries work while ReadFile and WriteFile are refused.
  const bool all = (dwDesiredAccess & GENERIC_ALL) != 0;
  const bool readable = all || (dwDesiredAccess & GENERIC_READ) != 0;
  const bool writable = all || (dwDesiredAccess & GENERIC_WRITE) != 0;
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;  // O_NONBLOCK only so that a FIFO cannot hang the open
  flags |= (readable && writable) ? O_RDWR : writable ? O_WRONLY : O_RDONLY;

  bool report_existing = false;
  switch (dwCreationDisposition) {
    case CREATE_NEW:
      // O_EXCL makes the existence check and the creation one atomic step; an existing file gives
      // ERROR_FILE_EXISTS.
      flags |= O_CREAT | O_EXCL;
      break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS:
      report_existing = true;
      break;
    case OPEN_EXISTING:
      break;
    case TRUNCATE_EXISTING:
      if (!writable) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
      }
      flags |= O_TRUNC;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  // Matters only when the file is created, and the umask narrows it further. A new read-only file
  // can still be written through the handle that created it.
  const mode_t mode = (dwFlagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;

  bool existed = false;
  int fd = -1;
  if (report_existing) {
    // Try to create first so that we know whether the file was there, as Windows reports.
    fd = ::open(path->c_str(), flags | O_CREAT | O_EXCL, mode);
    if (fd < 0 && errno == EEXIST) {
      existed = true;
      fd = ::open(path->c_str(), flags | (dwCreationDisposition == CREATE_ALWAYS ? O_TRUNC : 0));
      // A symbolic link whose target is missing also arrives here: the exclusive open reports
      // EEXIST, the plain one ENOENT, and this third open creates the target.
      if (fd < 0 && errno == ENOENT) {  // removed in between: create it after all
        existed = false;
        fd = ::open(path->c_str(), flags | O_CREAT | (dwCreationDisposition == CREATE_ALWAYS ? O_TRUNC : 0), mode);
      }
    }
  } else {
    fd = ::open(path->c_str(), flags, mode);
  }
  if (fd < 0) {
    SetPathErrno(errno, *path);
    return INVALID_HANDLE_VALUE;
  }

  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // Saved first because close may overwrite errno.
    int err = errno;
    ::close(fd);
    SetErrno(err);
    return INVALID_HANDLE_VALUE;
  }
  // A read-only open of a directory succeeds on POSIX, so it has to be caught here. Opening one
  // for writing already failed with EISDIR, which maps to the same code.
  if (S_ISDIR(st.st_mode)) {
    // Windows opens a directory only with backup semantics, which this layer does not offer.
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // Left set, the flag would make reads and writes on a pipe or device fail with EAGAIN instead of
  // waiting.
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);

  HANDLE h = RegisterHandle(std::make_shared<FileObject>(fd, readable, writable));
  // Set after registration so that this value is the one the caller sees. A successful open thus
  // reports either 183 or 0, and callers of the two ALWAYS modes can tell whether the file was
  // there.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : NO_ERROR);
  return h;
}

ORVIK_API BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                        LPVOID lpOverlapped) {
  // Zeroed before any check, so a caller that ignores the result does not act on a stale count.
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
  auto file = FileFromHandle(hFile);
  if (!file) return FALSE;
  if (lpOverlapped != nullptr || (lpBuffer == nullptr && nNumberOfBytesToRead != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!file->readable()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  auto* out = static_cast<unsigned char*>(lpBuffer);
  DWORD done = 0;
  while (done < nNumberOfBytesToRead) {
    // Caps each request at 1 GiB, well within what one read can return; a 3 GiB request takes at
    // least three rounds.
    size_t want = std::min<size_t>(nNumberOfBytesToRead - done, 1u << 30);
    ssize_t n = ::read(file->fd(), out + done, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      // Bytes read before the error are already in the buffer and the position has moved past
      // them, so the count is reported even though the call fails.
      if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
      SetErrno(err == EISDIR ? EINVAL : err);
      return FALSE;
    }
    if (n == 0) break;  // end of file: what was read so far, and success
    done += static_cast<DWORD>(n);
  }
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
  return TRUE;
}

ORVIK_API BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
                         LPVOID lpOverlapped) {
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
  auto file = FileFromHandle(hFile);
  if (!file) return FALSE;
  if (lpOverlapped != nullptr || (lpBuffer == nullptr && nNumberOfBytesToWrite != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!file->writable()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  const auto* in = static_cast<const unsigned char*>(lpBuffer);
  DWORD done = 0;
  while (done < nNumberOfBytesToWrite) {
    size_t want = std::min<size_t>(nNumberOfBytesToWrite - done, 1u << 30);
    ssize_t n = ::write(file->fd(), in + done, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
      SetLastError(Win32ErrorFromErrno(err, ErrnoWhile::kWriting));
      return FALSE;
    }
    done += static_cast<DWORD>(n);
  }
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
  return TRUE;
}

ORVIK_API DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, LONG* lpDistanceToMoveHigh, DWORD dwMoveMethod) {
  auto file = FileFromHandle(hFile);
  if (!file) return INVALID_SET_FILE_POINTER;
  // Without a high part the distance is a signed 32-bit value and the result must fit in 32 bits;
  // with one, the two halves form a signed 64-bit distance and the new high half is written back.
  LONGLONG distance = lDistanceToMove;
  // The low half must be read as unsigned here: low -1 with high 0 means 4294967295 forward,
  // whereas without a high part the same -1 means one byte back.
  if (lpDistanceToMoveHigh != nullptr) {
    distance = static_cast<LONGLONG>((static_cast<ULONGLONG>(static_cast<DWORD>(*lpDistanceToMoveHigh)) << 32) |
                                     static_cast<DWORD>(lDistanceToMove));
  }
  LONGLONG result = 0;
  if (lpDistanceToMoveHigh == nullptr) {
    // Check the 32-bit limit before moving: a failed call leaves the position alone.
    LONGLONG probe = 0;
    // SeekTo really moves the file, so the old position is kept to undo a move whose result does
    // not fit: 0xFFFFFFFF is accepted, 0x100000000 is put back and refused.
    off_t saved = ::lseek(file->fd(), 0, SEEK_CUR);
    if (!SeekTo(*file, distance, dwMoveMethod, &probe)) return INVALID_SET_FILE_POINTER;
    if (probe > static_cast<LONGLONG>(0xFFFFFFFFu)) {
      if (saved >= 0) ::lseek(file->fd(), saved, SEEK_SET);
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_SET_FILE_POINTER;
    }
    result = probe;
  } else {
    if (!SeekTo(*file, distance, dwMoveMethod, &result)) return INVALID_SET_FILE_POINTER;
    *lpDistanceToMoveHigh = static_cast<LONG>(static_cast<ULONGLONG>(result) >> 32);
  }
  // A low half of 0xFFFFFFFF is a valid answer; NO_ERROR tells it apart from a failure.
  SetLastError(NO_ERROR);
  return static_cast<DWORD>(static_cast<ULONGLONG>(result) & 0xFFFFFFFFu);
}

ORVIK_API BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, LARGE_INTEGER* lpNewFilePointer,
                                DWORD dwMoveMethod) {
  auto file = FileFromHandle(hFile);
  if (!file) return FALSE;
  LONGLONG result = 0;
  if (!SeekTo(*file, liDistanceToMove.QuadPart, dwMoveMethod, &result)) return FALSE;
  if (lpNewFilePointer) lpNewFilePointer->QuadPart = result;
  return TRUE;
}

ORVIK_API DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  auto file = FileFromHandle(hFile);
  if (!file) return INVALID_FILE_SIZE;
  struct stat st;
  if (::fstat(file->fd(), &st) != 0) {
    SetErrno(errno);
    return INVALID_FILE_SIZE;
  }
  auto size = static_cast<ULONGLONG>(st.st_size);
  if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
  SetLastError(NO_ERROR);  // a low half of 0xFFFFFFFF is then known to be a size
  return static_cast<DWORD>(size & 0xFFFFFFFFu);
}

// The result travels apart from the success flag, so no size is ambiguous and the last error need
// not be reset as in GetFileSize.
ORVIK_API BOOL GetFileSizeEx(HANDLE hFile, LARGE_INTEGER* lpFileSize) {
  auto file = FileFromHandle(hFile);
  if (!file) return FALSE;
  if (lpFileSize == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct stat st;
  if (::fstat(file->fd(), &st) != 0) {
    SetErrno(errno);
    return FALSE;
  }
  lpFileSize->QuadPart = st.st_size;
  return TRUE;
}

ORVIK_API BOOL FlushFileBuffers(HANDLE hFile) {
  auto file = FileFromHandle(hFile);
  if (!file) return FALSE;
  if (!file->writable()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (::fsync(file->fd()) != 0 && errno != EINVAL && errno != EROFS) {
    SetLastError(Win32ErrorFromErrno(errno, ErrnoWhile::kWriting));
    return FALSE;
  }
  return TRUE;
}

ORVIK_API DWORD GetFileAttributesW(LPCWSTR lpFileName) {
  auto path = NativePathOrSetError(lpFileName);
  if (!path) return INVALID_FILE_ATTRIBUTES;
  struct stat st;
  if (::stat(path->c_str(), &st) != 0) {
    SetPathErrno(errno, *path);
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(*path, st);
}

// Gathers all matches up front, returns the first and keeps the rest behind the handle. Files
// created or deleted later do not change the results of a running search.
ORVIK_API HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
  if (lpFindFileData == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto path = NativePathOrSetError(lpFileName);
  if (!path) return INVALID_HANDLE_VALUE;
  if (path->back() == '/') {
    // "dir\" names no entry (Windows answers the same); "dir\*" lists it.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  size_t slash = path->rfind('/');
  std::string dir = slash == 0 ? "/" : path->substr(0, slash);
  std::string last = path->substr(slash + 1);

  std::vector<FoundEntry> entries;
  // Wildcards count only in the last component. Without one the name goes to the file system as
  // given, so the case-insensitive comparison of the pattern branch does not apply.
  if (last.find_first_of("*?") == std::string::npos) {
    FoundEntry e;
    if (!MakeEntry(*path, last, &e)) {
      struct stat st;
      // MakeEntry reports no reason, so stat is repeated to obtain one. If it succeeds, the name
      // was too long to return, and that is answered as not found.
      int err = ::stat(path->c_str(), &st) != 0 ? errno : ENOENT;
      SetPathErrno(err, *path);
      return INVALID_HANDLE_VALUE;
    }
    entries.push_back(std::move(e));
  } else {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
      int err = errno;
      // Here ENOENT concerns the directory being listed, so it is a missing path without a further
      // look at the parent.
      SetLastError(err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(err));
      return INVALID_HANDLE_VALUE;
    }
    const std::wstring pattern = Utf8ToWide(last);
    while (struct dirent* de = ::readdir(d)) {
      std::string name = de->d_name;
      // A root directory has no "." and ".." entries on Windows; others list them first.
      if (dir == "/" && (name == "." || name == "..")) continue;
      if (!MatchesPattern(pattern, Utf8ToWide(name))) continue;
      FoundEntry e;
      if (MakeEntry(dir == "/" ? "/" + name : dir + "/" + name, name, &e)) entries.push_back(std::move(e));
    }
    ::closedir(d);
    // readdir promises no order, so the list is sorted by name without regard to case. Names that
    // differ only in case compare equal, and their relative order is not fixed.
    std::sort(entries.begin(), entries.end(), [](const FoundEntry& a, const FoundEntry& b) {
      return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                          [](wchar_t x, wchar_t y) { return std::towlower(x) < std::towlower(y); });
    });
  }
  // Past this check there is at least one entry, which the unchecked dereference of Next() below
  // relies on.
  if (entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto find = std::make_shared<FindObject>(std::move(entries));
  // Takes the first entry before the handle exists, so FindNextFileW starts with the second.
  FillFindData(*find->Next(), lpFindFileData);
  return RegisterHandle(std::move(find));
}

ORVIK_API BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
  auto find = LookupHandleAs<FindObject>(hFindFile, HandleKind::kFind);
  if (!find) return FALSE;
  if (lpFindFileData == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const FoundEntry* e = find->Next();
  // The end of the list is reported as a failure with its own code, which callers use to tell it
  // from a real error. The handle stays open until FindClose.
  if (e == nullptr) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  FillFindData(*e, lpFindFileData);
  return TRUE;
}

ORVIK_API BOOL FindClose(HANDLE hFindFile) {
  // CloseHandle accepts any kind of handle, so the lookup comes first to keep a file or thread
  // handle passed here by mistake from being closed.
  if (!LookupHandleAs<FindObject>(hFindFile, HandleKind::kFind)) return FALSE;
  return CloseHandle(hFindFile);
}

ORVIK_API BOOL DeleteFileW(LPCWSTR lpFileName) {
  auto path = NativePathOrSetError(lpFileName);
  if (!path) return FALSE;
  // Removes the name at once; a descriptor already open on the file keeps working until it is
  // closed. A directory is refused rather than removed.
  if (::unlink(path->c_str()) != 0) {
    SetPathErrno(errno, *path);
    return FALSE;
  }
  return TRUE;
}
