/*
 * Exercises the Win32 file calls against real files in a scratch directory. The fixture prepares
 * and inspects files through native paths, while the calls under test get the same files in drive
 * form, so the two views check each other. Failures are judged by the return value together with
 * GetLastError, which is state of the thread and has to be read before another call can change it.
 * Several tests plant a value there first, to prove that the call itself set the code. Two tests
 * need no files: they check the errno table and the per-thread last error.
 */
#include "orvik/platform/win32/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "orvik/platform/win32/errors.h"
#include "orvik/platform/win32/paths.h"
#include "orvik/test/temp_dir.h"

namespace orvik::platform {
namespace {

// A scratch directory per test, addressed in drive form (Z:\tmp\...) through the default table.
class Win32Files : public ::testing::Test {
 protected:
  // The variable has to be cleared before the reload, because the reload is what puts the default
  // table into effect. Without this order, a mapping from the developer's environment could change
  // what Drive returns. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    unsetenv("ORVIK_DRIVES");
    ReloadDriveTable();
    ASSERT_TRUE(tmp_.ok());
  }

  std::string Native(const std::string& rel) const { return dir_ + "/" + rel; }
  std::wstring Drive(const std::string& rel) const { return ToDrivePath(Native(rel)); }
  // The unnamed stream closes at the end of the statement, so the bytes are in the file before the
  // next call looks at it. Existing content is replaced. Folders are not created; a test makes
  // them with mkdir first.
  void WriteNative(const std::string& rel, const std::string& bytes) const {
    std::ofstream(Native(rel), std::ios::binary) << bytes;
  }
  // Gives an empty string for a missing file as well as for an empty one.
  std::string ReadNative(const std::string& rel) const {
    std::ifstream in(Native(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Returns the raw handle or INVALID_HANDLE_VALUE, and a caller that gets a handle has to close
  // it. Sharing is fixed to reading; tests that need other sharing or flags call CreateFileW
  // themselves.
  HANDLE Open(const std::string& rel, DWORD access, DWORD disposition) const {
    return CreateFileW(Drive(rel).c_str(), access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
  }

  // Has to stay above dir_: members are initialized in the order of declaration, and dir_ copies
  // the path of this directory.
  test::TempDir tmp_{"win32-files"};
  const std::string dir_ = tmp_.path();
};

// The platform's one errno table: a reader's and a writer's reading of each errno, as the file
// API, the registry store, the type-library writer and the audio outputs use it.
TEST(Win32ErrnoMapping, MapsErrnoToTheCodesWindowsReports) {
  // One errno with its two expected codes. They differ where the direction matters: EIO is a read
  // fault for a reader and a write fault for a writer.
  struct Case {
    int err;
    DWORD reading;
    DWORD writing;
  };
  const Case cases[] = {
      {0, ERROR_SUCCESS, ERROR_SUCCESS},
      {ENOENT, ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND},  // a writer misses a folder on the way
      {ENOTDIR, ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND},
      {EACCES, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {EPERM, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {EISDIR, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {EROFS, ERROR_WRITE_PROTECT, ERROR_WRITE_PROTECT},
      {EEXIST, ERROR_FILE_EXISTS, ERROR_FILE_EXISTS},
      {ENOSPC, ERROR_DISK_FULL, ERROR_DISK_FULL},
      {EDQUOT, ERROR_DISK_FULL, ERROR_DISK_FULL},
      {EFBIG, ERROR_FILE_TOO_LARGE, ERROR_FILE_TOO_LARGE},
      {EMFILE, ERROR_TOO_MANY_OPEN_FILES, ERROR_TOO_MANY_OPEN_FILES},
      {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE, ERROR_FILENAME_EXCED_RANGE},
      {EBADF, ERROR_INVALID_HANDLE, ERROR_INVALID_HANDLE},
      {EINVAL, ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
      {ENOMEM, ERROR_NOT_ENOUGH_MEMORY, ERROR_NOT_ENOUGH_MEMORY},
      {EIO, ERROR_READ_FAULT, ERROR_WRITE_FAULT},
      {EBUSY, ERROR_BUSY, ERROR_BUSY},
      {EPIPE, ERROR_BROKEN_PIPE, ERROR_BROKEN_PIPE},
      {ENODEV, ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND},
      {ENOEXEC, ERROR_BAD_EXE_FORMAT, ERROR_BAD_EXE_FORMAT},
      {EHOSTDOWN, ERROR_INVALID_FUNCTION, ERROR_WRITE_FAULT},  // no Win32 counterpart
  };
  for (const Case& c : cases) {
    // Without a second argument the mapping takes the reader's view.
    EXPECT_EQ(Win32ErrorFromErrno(c.err), c.reading) << strerror(c.err);
    EXPECT_EQ(Win32ErrorFromErrno(c.err, ErrnoWhile::kWriting), c.writing) << strerror(c.err);
  }
  // The third argument replaces only the catch-all code. EHOSTDOWN has no entry and yields
  // ERROR_CANTWRITE, while EACCES on the next line keeps its own code despite the same argument.
  EXPECT_EQ(Win32ErrorFromErrno(EHOSTDOWN, ErrnoWhile::kWriting, ERROR_CANTWRITE), ERROR_CANTWRITE);
  EXPECT_EQ(Win32ErrorFromErrno(EACCES, ErrnoWhile::kWriting, ERROR_CANTWRITE), ERROR_ACCESS_DENIED);
}

TEST(Win32LastError, IsKeptPerThread) {
  SetLastError(ERROR_FILE_EXISTS);
  // Starts at 1 so that the 0 expected below must have come from the new thread, which begins with
  // no error even though this thread has just set one.
  DWORD seen_on_other = 1;
  std::thread([&] {
    seen_on_other = GetLastError();
    SetLastError(ERROR_BUSY);
  }).join();
  EXPECT_EQ(seen_on_other, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
}

// One path that cannot be opened as a file. An attributes_error of 0 means the attribute query
// succeeds and reports a directory.
struct MissingCase {
  const char* rel;  // relative to the scratch directory; "@" names an unmapped drive
  DWORD open_error;
  DWORD attributes_error;
};

// A missing file and a missing folder both arrive as ENOENT from the native calls, yet Windows
// tells them apart: "missing.mp3" is a missing file, "nodir/missing.mp3" a missing path. The cases
// pin that difference for opening and for attributes alike.
TEST_F(Win32Files, OpenAndAttributeFailuresSetWindowsCodes) {
  WriteNative("file.txt", "x");
  ASSERT_EQ(mkdir(Native("sub").c_str(), 0755), 0);
  const MissingCase cases[] = {
      {"missing.mp3", ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND},
      {"nodir/missing.mp3", ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND},
      {"file.txt/inner", ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND},
      {"sub", ERROR_ACCESS_DENIED, 0},  // a directory: opens fail, attributes answer
      {"@", ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND},
  };
  for (const MissingCase& c : cases) {
    // Drive Q: is not in the default table, so this path has no native counterpart at all.
    std::wstring path = std::string(c.rel) == "@" ? std::wstring(L"Q:\\music\\a.mp3") : Drive(c.rel);
    // Cleared before each call, so a code left by the previous case cannot pass for this one's.
    SetLastError(0);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE) << c.rel;
    EXPECT_EQ(GetLastError(), c.open_error) << c.rel;
    SetLastError(0);
    DWORD attrs = GetFileAttributesW(path.c_str());
    if (c.attributes_error == 0) {
      EXPECT_EQ(attrs, FILE_ATTRIBUTE_DIRECTORY) << c.rel;
    } else {
      EXPECT_EQ(attrs, INVALID_FILE_ATTRIBUTES) << c.rel;
      EXPECT_EQ(GetLastError(), c.attributes_error) << c.rel;
    }
  }
  // A plain writable file reports exactly FILE_ATTRIBUTE_NORMAL, not 0.
  EXPECT_EQ(GetFileAttributesW(Drive("file.txt").c_str()), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(CreateFileW(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Permissions mean nothing to root, so as root the checks run in a child that drops to "nobody".
TEST_F(Win32Files, PermissionFailuresAreAccessDenied) {
  WriteNative("locked.bin", "secret");
  WriteNative("readonly.bin", "r");
  ASSERT_EQ(mkdir(Native("closed").c_str(), 0755), 0);
  WriteNative("closed/inside.bin", "x");
  ASSERT_EQ(chmod(Native("locked.bin").c_str(), 0), 0);
  ASSERT_EQ(chmod(Native("readonly.bin").c_str(), 0444), 0);
  // The folder is closed only after inside.bin has been written into it; with mode 0 an ordinary
  // user could no longer create the file.
  ASSERT_EQ(chmod(Native("closed").c_str(), 0), 0);
  // The child gives up its identity and then reaches the directory as a stranger, so others need
  // the right to pass through it. Without that, every check would fail at the directory itself.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);

  // Reports by number instead of through gtest macros, because in the forked child a recorded
  // failure would never reach the parent. The exit status carries the number across.
  auto checks = [&]() -> int {
    // Returns 0 when all hold, otherwise the number of the first check that failed.
    if (Open("locked.bin", GENERIC_READ, OPEN_EXISTING) != INVALID_HANDLE_VALUE) return 1;
    if (GetLastError() != ERROR_ACCESS_DENIED) return 2;
    if (GetFileAttributesW(Drive("closed/inside.bin").c_str()) != INVALID_FILE_ATTRIBUTES) return 3;
    if (GetLastError() != ERROR_ACCESS_DENIED) return 4;
    if (GetFileAttributesW(Drive("readonly.bin").c_str()) != FILE_ATTRIBUTE_READONLY) return 5;
    if (Open("readonly.bin", GENERIC_WRITE, OPEN_EXISTING) != INVALID_HANDLE_VALUE) return 6;
    if (GetLastError() != ERROR_ACCESS_DENIED) return 7;
    return 0;
  };
  if (geteuid() != 0) {
    EXPECT_EQ(checks(), 0);
    return;
  }
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group has to change first: once the user id is dropped, the process may no longer change
    // its group. Exit code 100 lies outside the checks' range of 0 to 7, so the parent can tell
    // "could not switch" from a failed check.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    // _exit skips destructors and exit handlers, so the child does not remove the scratch
    // directory that the parent still uses.
    _exit(checks());
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A child killed by a signal has no exit status, so this has to hold before WEXITSTATUS means
  // anything.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "running as root and cannot switch to an unprivileged user";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "first failed check";
}

// On success OPEN_ALWAYS and CREATE_ALWAYS still speak through the last error:
// ERROR_ALREADY_EXISTS if the file was there. A valid handle together with a nonzero code is
// therefore not a failure.
TEST_F(Win32Files, CreationDispositionsCreateTruncateAndReportExistingFiles) {
  // CREATE_NEW: creates, then refuses an existing file.
  HANDLE h = Open("new.bin", GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "hello", 5, &n, nullptr));
  EXPECT_EQ(n, 5u);
  ASSERT_TRUE(CloseHandle(h));
  EXPECT_EQ(Open("new.bin", GENERIC_WRITE, CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);

  // OPEN_ALWAYS keeps the content and says it existed; on a new file it reports no error.
  SetLastError(123);
  h = Open("new.bin", GENERIC_READ, OPEN_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // The five bytes of "hello" are still there, so opening did not truncate the file.
  EXPECT_EQ(GetFileSize(h, nullptr), 5u);
  CloseHandle(h);
  // A leftover value that the successful open has to overwrite with NO_ERROR; otherwise a caller
  // would take the old code for news about this file.
  SetLastError(123);
  h = Open("fresh.bin", GENERIC_READ, OPEN_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), NO_ERROR);
  CloseHandle(h);

  // CREATE_ALWAYS truncates an existing file, and says it existed.
  h = Open("new.bin", GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(h);
  EXPECT_EQ(ReadNative("new.bin"), "");

  // TRUNCATE_EXISTING needs an existing file and write access.
  WriteNative("t.bin", "abc");
  // The file exists, so the refusal can only come from the missing write access.
  EXPECT_EQ(Open("t.bin", GENERIC_READ, TRUNCATE_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Open("none.bin", GENERIC_WRITE, TRUNCATE_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  h = Open("t.bin", GENERIC_WRITE, TRUNCATE_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_EQ(ReadNative("t.bin"), "");

  // 0 is none of the defined dispositions.
  EXPECT_EQ(Open("t.bin", GENERIC_READ, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(Win32Files, DescriptorsAreNotInheritedByPrograms) {
  WriteNative("f.bin", "x");
  std::vector<int> closed_before;
  // Notes which descriptor numbers are free before the open. Any of them found in use afterwards
  // belongs to the new handle, so the test needs no access to the descriptor inside it.
  for (int fd = 0; fd < 1024; ++fd) {
    if (fcntl(fd, F_GETFD) == -1) closed_before.push_back(fd);
  }
  HANDLE h = Open("f.bin", GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  int opened = 0;
  for (int fd : closed_before) {
    int flags = fcntl(fd, F_GETFD);
    if (flags == -1) continue;
    ++opened;
    // With this flag the kernel closes the descriptor on exec, so a program started later does not
    // inherit it.
    EXPECT_EQ(flags & FD_CLOEXEC, FD_CLOEXEC) << "descriptor " << fd;
  }
  // Guards the loop above: had no new descriptor been found, the flag would never have been
  // checked and the test would pass without testing anything.
  EXPECT_EQ(opened, 1);
  CloseHandle(h);
}

TEST_F(Win32Files, ReadsStopAtTheEndAndPositionsMayLiePastIt) {
  WriteNative("ten.bin", "0123456789");
  HANDLE h = Open("ten.bin", GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buf[32] = {};
  // A value no read here can produce, so the count must have been written by the call.
  DWORD n = 99;
  ASSERT_TRUE(ReadFile(h, buf, 4, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "0123");

  // Two bytes back from the end of a ten-byte file is position 8, which leaves "89" to read
  // although 32 bytes are asked for.
  EXPECT_EQ(SetFilePointer(h, -2, nullptr, FILE_END), 8u);
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "89");
  // Reading at the end is a success with zero bytes, not an error; a read loop has to stop on the
  // count.
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(n, 0u);

  // Position 100 lies far past the ten bytes. Moving there is allowed, and the read that follows
  // again succeeds with nothing.
  EXPECT_EQ(SetFilePointer(h, 100, nullptr, FILE_BEGIN), 100u);
  n = 99;
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(n, 0u);

  // A move before the start fails and leaves the position where it was.
  EXPECT_EQ(SetFilePointer(h, -200, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  // A move by 0 from the current position is the way to ask where the pointer stands. The failed
  // move would have led to 100 - 200 = -100, and 100 is still in place.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 100u);
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, 7), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  LARGE_INTEGER pos;
  LARGE_INTEGER dist;
  dist.QuadPart = 3;
  ASSERT_TRUE(SetFilePointerEx(h, dist, &pos, FILE_BEGIN));
  EXPECT_EQ(pos.QuadPart, 3);
  ASSERT_TRUE(ReadFile(h, buf, 2, &n, nullptr));
  // The Ex call set position 3, and the digits equal their offsets, so two bytes from there are
  // "34".
  EXPECT_EQ(std::string(buf, n), "34");
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 10);

  // Access rights are enforced per handle.
  EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(ReadFile(h, buf, 1, &n, buf));  // overlapped I/O is not offered
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(h);

  h = Open("ten.bin", GENERIC_WRITE, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(ReadFile(h, buf, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(FlushFileBuffers(h));
  CloseHandle(h);
}

TEST_F(Win32Files, HighPartOfTheFilePointerFormsA64BitPosition) {
  // A sparse file just over 5 GiB: its size and positions need the high half.
  const LONGLONG kSize = 5LL * 1024 * 1024 * 1024 + 1;
  HANDLE h = Open("big.bin", GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  LARGE_INTEGER dist;
  // Writing one byte at offset 5 GiB makes the size 5 GiB + 1, or 0x140000001. Split in halves
  // that is 1 and 0x40000001, the values GetFileSize has to return below.
  dist.QuadPart = kSize - 1;
  ASSERT_TRUE(SetFilePointerEx(h, dist, nullptr, FILE_BEGIN));
  DWORD n = 0;
  if (!WriteFile(h, "!", 1, &n, nullptr)) {
    // The skip leaves the function at once, so the handle has to be closed before it.
    CloseHandle(h);
    GTEST_SKIP() << "the scratch file system cannot hold a sparse 5 GiB file";
  }

  DWORD high = 0;
  EXPECT_EQ(GetFileSize(h, &high), static_cast<DWORD>(kSize & 0xFFFFFFFF));
  EXPECT_EQ(high, 1u);

  // The high half goes in and comes out through the same variable: 1 and 0x10 form 0x100000010,
  // and the call writes the high half of the new position back.
  LONG move_high = 1;
  EXPECT_EQ(SetFilePointer(h, 0x10, &move_high, FILE_BEGIN), 0x10u);
  EXPECT_EQ(move_high, 1);

  // 0x1FFFFFFFF: the low half equals INVALID_SET_FILE_POINTER, and NO_ERROR says it is valid.
  SetLastError(ERROR_BUSY);
  move_high = 1;
  // The return value alone cannot tell success from failure here. The planted ERROR_BUSY has to be
  // replaced by NO_ERROR, and a caller has to check that code whenever it sees this value.
  EXPECT_EQ(SetFilePointer(h, static_cast<LONG>(0xFFFFFFFFu), &move_high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), NO_ERROR);
  EXPECT_EQ(move_high, 1);

  // High -1 and low -1 are a 64-bit -1: one byte back from the end.
  move_high = -1;
  // The size 0x140000001 minus 1 is 0x140000000: low half 0x40000000, high half 1. The single byte
  // written at the start of the test lies there, which the read below confirms.
  EXPECT_EQ(SetFilePointer(h, -1, &move_high, FILE_END), static_cast<DWORD>((kSize - 1) & 0xFFFFFFFF));
  EXPECT_EQ(move_high, 1);
  char c = 0;
  ASSERT_TRUE(ReadFile(h, &c, 1, &n, nullptr));
  EXPECT_EQ(c, '!');

  move_high = -1;
  EXPECT_EQ(SetFilePointer(h, -5, &move_high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);

  // Without a high half the result must fit in 32 bits; the position stays put when it does not.
  EXPECT_EQ(SetFilePointer(h, 0x20, nullptr, FILE_BEGIN), 0x20u);
  // The end, 0x140000001, does not fit in 32 bits and there is no place to return its high half,
  // so the move is refused.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  EXPECT_NE(GetLastError(), NO_ERROR);
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 0x20u);
  CloseHandle(h);
}

TEST_F(Win32Files, BadHandlesAreRejected) {
  WriteNative("f.bin", "x");
  HANDLE h = Open("f.bin", GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(CloseHandle(h));
  char buf[4];
  DWORD n = 7;
  // A handle already closed, the failure value, null and a number never handed out. Nothing is
  // opened inside the loop, so the closed handle's value cannot have been given out again
  // meanwhile.
  for (HANDLE bad : {h, INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr), reinterpret_cast<HANDLE>(0x1234)}) {
    SetLastError(0);
    EXPECT_FALSE(ReadFile(bad, buf, 1, &n, nullptr));
    // A failed read also sets the count to 0; the 7 set above shows this on the first pass.
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetFileSize(bad, nullptr), INVALID_FILE_SIZE);
    EXPECT_FALSE(CloseHandle(bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  // A file handle is not a search handle.
  h = Open("f.bin", GENERIC_READ, OPEN_EXISTING);
  // The wrong close call has to fail without closing anything; the CloseHandle below still
  // succeeds on the same handle.
  EXPECT_FALSE(FindClose(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(CloseHandle(h));
}

// A plain native open of a FIFO for reading waits until a writer appears, and there is none here.
// Returning at all is the result that counts, so the handle may be valid or not.
TEST_F(Win32Files, OpeningAFifoDoesNotHang) {
  ASSERT_EQ(mkfifo(Native("pipe").c_str(), 0600), 0);
  HANDLE h = Open("pipe", GENERIC_READ, OPEN_EXISTING);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

// Collects the names in the order the search yields them. The code stored in error is that of
// FindFirstFileW if nothing matched, otherwise the one that ended the loop, so ERROR_NO_MORE_FILES
// means a complete listing.
std::vector<std::wstring> FindAll(const std::wstring& pattern, DWORD* error) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(pattern.c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return names;
  }
  // FindFirstFileW has already filled in the first match, so the name is taken before the next one
  // is requested.
  do {
    names.push_back(data.cFileName);
  } while (FindNextFileW(h, &data));
  *error = GetLastError();
  // Comes after the last error has been saved, since closing could change it.
  EXPECT_TRUE(FindClose(h));
  return names;
}

TEST_F(Win32Files, FindFirstFileMatchesPatternsInTheLastComponent) {
  WriteNative("a.mp3", "abc");
  WriteNative("B.MP3", "");
  WriteNative("c.wav", "");
  WriteNative("noext", "");
  ASSERT_EQ(mkdir(Native("sub").c_str(), 0755), 0);
  using Names = std::vector<std::wstring>;
  // The lists are compared in order as well as content: "a.mp3" comes before "B.MP3", which plain
  // byte order would reverse. "*.*" also finds names without a dot, such as "noext", and "*o*x*"
  // needs a matcher whose stars can cover several characters or none.
  const struct {
    const char* pattern;
    Names names;
  } cases[] = {
      {"*", {L".", L"..", L"a.mp3", L"B.MP3", L"c.wav", L"noext", L"sub"}},
      {"*.*", {L".", L"..", L"a.mp3", L"B.MP3", L"c.wav", L"noext", L"sub"}},
      {"*.mp3", {L"a.mp3", L"B.MP3"}},  // matching ignores case, as on Windows
      {"?.wav", {L"c.wav"}},
      {"n*t", {L"noext"}},
      {"*o*x*", {L"noext"}},
      {"c.wav", {L"c.wav"}},
      {"sub", {L"sub"}},
      {"zzz*", {}},
      {"missing.mp3", {}},
  };
  for (const auto& c : cases) {
    DWORD error = 0;
    EXPECT_EQ(FindAll(Drive(c.pattern), &error), c.names) << c.pattern;
    // An empty result fails at the first call with "file not found"; a search with matches ends
    // with "no more files". A missing folder gives a third code, checked below.
    EXPECT_EQ(error, c.names.empty() ? ERROR_FILE_NOT_FOUND : ERROR_NO_MORE_FILES) << c.pattern;
  }
  DWORD error = 0;
  EXPECT_TRUE(FindAll(Drive("nodir/*"), &error).empty());
  EXPECT_EQ(error, ERROR_PATH_NOT_FOUND);
  EXPECT_TRUE(FindAll(Drive("nodir/x.mp3"), &error).empty());
  EXPECT_EQ(error, ERROR_PATH_NOT_FOUND);
}

TEST_F(Win32Files, FindDataCarriesAttributesSizesAndTimes) {
  WriteNative("a.mp3", "abc");
  ASSERT_EQ(mkdir(Native("sub").c_str(), 0755), 0);
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(Drive("a.mp3").c_str(), &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(data.nFileSizeLow, 3u);
  EXPECT_EQ(data.nFileSizeHigh, 0u);
  // Written moments ago: after 2020-01-01 in 100-ns units since 1601.
  ULONGLONG written =
      (static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  // 1601 to 1970 is 11644473600 seconds and 1970 to 2020 is 1577836800; their sum times ten
  // million gives this number. A time left in Unix units would fall far below it.
  EXPECT_GT(written, 132223104000000000ull);
  // A name without wildcards is a search with one match, so the second step already reports the
  // end.
  EXPECT_FALSE(FindNextFileW(h, &data));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  FindClose(h);

  h = FindFirstFileW(Drive("sub").c_str(), &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
  FindClose(h);
}

TEST_F(Win32Files, NonAsciiNamesAreCreatedFoundAndDeleted) {
  // The three special characters take two, three and four bytes in UTF-8, and the last lies beyond
  // the 16-bit range, so each length of the conversion is covered.
  const std::wstring name = L"caf\u00e9 \u266b \U0001F3B5.mp3";
  // The name is appended in wide form rather than passed through Drive, so the conversion to bytes
  // is done by CreateFileW.
  HANDLE h = CreateFileW((Drive("") + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  struct stat st;
  // Looks for the file under UTF-8 bytes written out by hand, independent of the conversion under
  // test. Without this, an error made the same way in both directions would go unnoticed.
  EXPECT_EQ(stat(Native("caf\xc3\xa9 \xe2\x99\xab \xf0\x9f\x8e\xb5.mp3").c_str(), &st), 0);
  DWORD error = 0;
  EXPECT_EQ(FindAll(Drive("*.mp3"), &error), std::vector<std::wstring>{name});
  EXPECT_TRUE(DeleteFileW((Drive("") + L"\\" + name).c_str()));
  EXPECT_TRUE(FindAll(Drive("*.mp3"), &error).empty());
}

TEST_F(Win32Files, DeleteFileReportsMissingFilesAndDirectories) {
  ASSERT_EQ(mkdir(Native("sub").c_str(), 0755), 0);
  EXPECT_FALSE(DeleteFileW(Drive("missing").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(DeleteFileW(Drive("nodir/missing").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // A directory is not removed by DeleteFileW; the answer is "access denied", unlike either of the
  // two codes for a missing name.
  EXPECT_FALSE(DeleteFileW(Drive("sub").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

}  // namespace
}  // namespace orvik::platform
