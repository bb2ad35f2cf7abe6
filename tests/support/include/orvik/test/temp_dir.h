// A fresh directory of one's own under the system's temporary folder ($TMPDIR, else /tmp), made
// with mkdtemp and removed with everything in it when the object goes, even where a test took
// the permissions away from something inside. Use it as a test's or a fixture's member, or as a
// static for a whole program: only the process that made it removes it, so a forked child that
// exits (a death test) leaves its parent's directory alone. One thread at a time.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace orvik::test {

class TempDir {
 public:
  // The directory is named `prefix` and six random characters.
  explicit TempDir(const std::string& prefix = "orvik-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    ok_ = mkdtemp(pattern.data()) != nullptr;
    owner_ = getpid();
    if (!ok_) ADD_FAILURE() << "mkdtemp failed for " << pattern;
    path_ = pattern;
  }
  ~TempDir() {
    if (!ok_ || getpid() != owner_) return;
    namespace fs = std::filesystem;
    std::error_code ignored;
    // Give back what a test may have locked, so that the removal can reach every entry.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
      }
    }
    std::error_code error;
    fs::remove_all(path_, error);
    if (error) ADD_FAILURE() << "cannot remove " << path_ << ": " << error.message();
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // False when the directory could not be made (a failure has been reported).
  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }
  std::wstring wpath() const { return std::filesystem::path(path_).wstring(); }
  // The full POSIX path of `name` inside the directory.
  std::string Join(const std::string& name) const { return path_ + "/" + name; }

  // Writes `bytes` to the named file inside the directory; returns its full POSIX path.
  std::string Write(const std::string& name, const std::string& bytes) const {
    std::string full = Join(name);
    std::ofstream out(full, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(out.good()) << full;
    return full;
  }

 private:
  std::string path_;
  bool ok_ = false;
  pid_t owner_ = 0;
};

}  // namespace orvik::test
