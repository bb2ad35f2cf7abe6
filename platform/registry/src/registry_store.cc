// Loading and rewriting the registry file. The rules that keep the file safe:
//  - A change re-reads the file under the lock (never trusting a cached copy, since an inode
//    number and a timestamp may repeat), applies itself, writes a temporary file in the same
//    directory, syncs it and renames it over the old one. Readers see the old or the new file.
//  - A file that does not parse is never written: every call answers ERROR_BADDB until a person
//    repairs or removes it.
//  - Temporary files exist only while their writer holds the lock, so any found under the lock
//    were left by a writer that died and are removed.
//  - A registry path that is a symbolic link is followed to the file it names: that file is read,
//    locked and replaced, so the link stays a link and every process locks the same lock file
//    whichever name it was given.
//  - A file the caller may not write, or with no write bit at all, is a read-only hive: changes
//    are refused, root's included.
#include "registry_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "orvik/platform/registry/registry.h"
#include "orvik/platform/win32/errors.h"
#include "orvik/platform/win32/paths.h"

namespace orvik::platform {
namespace registry_internal {
namespace {

// A registry larger than this is not something this layer wrote.
constexpr off_t kMaxFileSize = 64 << 20;

struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};
  bool operator==(const Identity& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

Identity IdentityOf(const struct stat& st) {
  return Identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// The parsed file, and an open descriptor of the file it came from: while that is held, its inode
// number cannot be given to a new file, so an equal (device, inode, size, times) really is the
// same file. Files are replaced by rename, never rewritten in place by this layer.
struct Cache {
  int fd = -1;
  std::string path;
  bool valid = false;
  bool missing = false;
  Identity id;
  mode_t mode = 0644;
  Key root;
};

std::mutex g_mu;
Cache g_cache;  // guarded by g_mu
BeforeRenameHook g_before_rename = nullptr;
thread_local std::string t_error_text;

LONG Fail(DWORD code, const std::string& text) {
  t_error_text = text;
  return static_cast<LONG>(code);
}

std::string Parent(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file that `path` names once symbolic links in its last component are followed (a chain,
// relative targets, and a dangling link whose target does not exist yet). A link that cannot be
// read is left as the answer, for the open of it to report.
std::string FollowLinks(std::string path) {
  constexpr int kMaxLinks = 40;  // as the kernel allows
  for (int i = 0; i < kMaxLinks; ++i) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) return path;
    target.resize(static_cast<size_t>(n));
    path = target[0] == '/' ? target : Parent(path) + "/" + target;
  }
  return path;  // a loop: opening it fails with ELOOP
}

// The registry file to use, links followed.
LONG TargetPath(std::string* path) {
  *path = RegistryFilePath();
  if (path->empty()) return Fail(ERROR_PATH_NOT_FOUND, "no registry location: set ORVIK_REGISTRY or HOME");
  *path = FollowLinks(std::move(*path));
  return ERROR_SUCCESS;
}

int MakeDirectories(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  std::string parent = Parent(dir);
  if (parent != dir) {
    if (int err = MakeDirectories(parent)) return err;
  }
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return errno;
  return 0;
}

void KeepDescriptor(int fd) {
  if (g_cache.fd >= 0) ::close(g_cache.fd);
  g_cache.fd = fd;
}

// Loads the file into g_cache unless the cached copy is known to match it (only readers trust
// the cache). Caller holds g_mu.
LONG LoadLocked(const std::string& path, bool trust_cache) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) {
      if (!(g_cache.valid && g_cache.missing && g_cache.path == path)) {
        g_cache.root = Key();
        g_cache.path = path;
        g_cache.missing = true;
        g_cache.valid = true;
        g_cache.mode = 0644;
        KeepDescriptor(-1);
      }
      return ERROR_SUCCESS;
    }
    g_cache.valid = false;
    return Fail(Win32ErrorFromErrno(err, ErrnoWhile::kReading, ERROR_CANTOPEN), path + ": " + std::strerror(err));
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    g_cache.valid = false;
    return Fail(ERROR_CANTOPEN, path + ": not a regular file");
  }
  const Identity id = IdentityOf(st);
  if (trust_cache && g_cache.valid && !g_cache.missing && g_cache.path == path && g_cache.id == id) {
    ::close(fd);
    return ERROR_SUCCESS;
  }
  g_cache.valid = false;
  if (st.st_size > kMaxFileSize) {
    ::close(fd);
    return Fail(ERROR_BADDB, path + ": too large for a registry file");
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got != text.size()) {
    ::close(fd);
    return Fail(ERROR_CANTREAD, path + ": short read");
  }
  std::string why;
  if (!ParseRegistry(text, &g_cache.root, &why)) {
    ::close(fd);
    return Fail(ERROR_BADDB, path + ": damaged registry file, " + why + "; it is left as it is");
  }
  KeepDescriptor(fd);
  g_cache.path = path;
  g_cache.missing = false;
  g_cache.id = id;
  g_cache.mode = st.st_mode & 07777;
  g_cache.valid = true;
  return ERROR_SUCCESS;
}

// The lock file beside the registry, held for the whole of a change.
class ChangeLock {
 public:
  ~ChangeLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the flock
  }
  LONG Acquire(const std::string& path) {
    const std::string lock_path = path + ".lock";
    fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
      const int err = errno;
      fd_ = ::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd_ < 0)
        return Fail(Win32ErrorFromErrno(err, ErrnoWhile::kWriting, ERROR_CANTWRITE),
                    lock_path + ": " + std::strerror(err));
    }
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) return Fail(ERROR_LOCK_VIOLATION, lock_path + ": " + std::strerror(errno));
    }
    return ERROR_SUCCESS;
  }

 private:
  int fd_ = -1;
};

// Removes temporary files that a writer which died before its rename left behind.
void RemoveStaleTemporaries(const std::string& path) {
  const std::string dir = Parent(path);
  const std::string prefix = BaseName(path) + ".tmp.";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (struct dirent* e = ::readdir(d)) {
    if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) ::unlink((dir + "/" + e->d_name).c_str());
  }
  ::closedir(d);
}

// On success *kept is an open descriptor of the new file.
LONG WriteWhole(const std::string& path, const std::string& bytes, mode_t mode, Identity* id, int* kept) {
  std::string temp = path + ".tmp.XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    return Fail(Win32ErrorFromErrno(err, ErrnoWhile::kWriting, ERROR_CANTWRITE),
                Parent(path) + ": cannot write: " + std::strerror(err));
  }
  auto give_up = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return Fail(Win32ErrorFromErrno(err, ErrnoWhile::kWriting, ERROR_CANTWRITE), temp + ": " + std::strerror(err));
  };
  if (::fchmod(fd, mode) != 0) return give_up(errno);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return give_up(n < 0 ? errno : ENOSPC);
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return give_up(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) return give_up(errno);
  *id = IdentityOf(st);
  if (g_before_rename) g_before_rename(temp);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return Fail(Win32ErrorFromErrno(err, ErrnoWhile::kWriting, ERROR_CANTWRITE), path + ": " + std::strerror(err));
  }
  // The rename is durable once the directory is synced; a failure here loses nothing written.
  int dfd = ::open(Parent(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  // rename changes the ctime; take the identity readers will see.
  if (::fstat(fd, &st) == 0) *id = IdentityOf(st);
  *kept = fd;
  return ERROR_SUCCESS;
}

// The rename that replaces the file ignores the file's own mode, so a file the caller may not
// write is refused here, as a read-only hive is. Root passes the kernel's checks whatever the
// mode, so a file with no write bit at all is refused by its mode. Caller holds g_mu.
LONG RefuseReadOnlyLocked(const std::string& path) {
  if (g_cache.missing) return ERROR_SUCCESS;
  if ((g_cache.mode & 0222) != 0 && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) return ERROR_SUCCESS;
  return Fail(ERROR_ACCESS_DENIED, path + ": read-only registry file; it is left as it is");
}

}  // namespace

void SetRegistryErrorText(std::string text) {
  t_error_text = std::move(text);
}

void SetBeforeRenameHookForTesting(BeforeRenameHook hook) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_before_rename = hook;
}

LONG ReadRegistry(const std::function<LONG(const Key& root)>& read) {
  t_error_text.clear();
  std::string path;
  LONG err = TargetPath(&path);
  if (err != ERROR_SUCCESS) return err;
  std::lock_guard<std::mutex> lock(g_mu);
  err = LoadLocked(path, /*trust_cache=*/true);
  if (err != ERROR_SUCCESS) return err;
  return read(g_cache.root);
}

LONG ChangeRegistry(const std::function<LONG(Key& root, bool* changed)>& change) {
  t_error_text.clear();
  std::string path;
  LONG err = TargetPath(&path);
  if (err != ERROR_SUCCESS) return err;
  std::lock_guard<std::mutex> lock(g_mu);
  if (int dir_err = MakeDirectories(Parent(path))) {
    return Fail(Win32ErrorFromErrno(dir_err, ErrnoWhile::kWriting, ERROR_CANTWRITE),
                Parent(path) + ": " + std::strerror(dir_err));
  }
  ChangeLock file_lock;
  err = file_lock.Acquire(path);
  if (err != ERROR_SUCCESS) return err;
  err = LoadLocked(path, /*trust_cache=*/false);
  if (err != ERROR_SUCCESS) return err;
  bool changed = false;
  err = change(g_cache.root, &changed);
  if (err != ERROR_SUCCESS || !changed) return err;
  Identity id;
  int kept = -1;
  err = RefuseReadOnlyLocked(path);
  if (err == ERROR_SUCCESS) {
    RemoveStaleTemporaries(path);
    err = WriteWhole(path, SerializeRegistry(g_cache.root), g_cache.mode, &id, &kept);
  }
  if (err != ERROR_SUCCESS) {
    g_cache.valid = false;  // the tree holds a change the file does not
    return err;
  }
  KeepDescriptor(kept);
  g_cache.missing = false;
  g_cache.id = id;
  return ERROR_SUCCESS;
}

}  // namespace registry_internal

std::string RegistryFilePath() {
  if (const char* set = std::getenv("ORVIK_REGISTRY"); set && *set) {
    std::string value = set;
    if (value.size() >= 2 && value[1] == ':') {
      if (auto native = ToNativePath(Utf8ToWide(value))) return *native;
    }
    return value;
  }
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    return std::string(xdg) + "/orvik/registry";
  }
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    if (struct passwd* pw = ::getpwuid(::getuid())) home = pw->pw_dir;
  }
  if (!home || !*home) return std::string();
  return std::string(home) + "/.local/share/orvik/registry";
}

std::string RegistryErrorText() {
  return registry_internal::t_error_text;
}

}  // namespace orvik::platform
