// The registry file under stress: two processes writing at once, a writer killed before its
// rename, damaged files, a directory or a file that cannot be written, and a registry named
// through symbolic links.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "orvik/test/temp_registry.h"
#include "registry_store.h"

namespace orvik::testing {
namespace {

class RegFile : public test::TempRegistryTest {
 protected:
  // Over a registry holding CLSID\\{A} = "a" that may not be changed: the number of the first
  // check that failed, or 0.
  static int ChangesAreRefused();
};

int WaitExit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// Two processes registering at once lose nothing, also when one names the file through a
// symbolic link: both must take the same lock and replace the same file.
TEST_F(RegFile, TwoProcessesRegisteringAtOnceLoseNothing) {
  const std::string link = dir_ + "/link";
  std::filesystem::create_symlink("registry", link);
  struct Case {
    const char* what;
    std::string names[2];
    int keys;  // each process writes
  } cases[] = {
      {"both name the file", {file_, file_}, 200},
      {"one names a link to the file", {link, file_}, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(file_);
    ASSERT_EQ(Put(L"CLSID", L"shared"), ERROR_SUCCESS);
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t children[2];
    for (int p = 0; p < 2; ++p) {
      children[p] = fork();
      ASSERT_GE(children[p], 0);
      if (children[p] == 0) {
        char ch;
        close(go[1]);
        setenv("ORVIK_REGISTRY", c.names[p].c_str(), 1);
        if (read(go[0], &ch, 1) != 0) _exit(90);  // both start when the pipe closes
        for (int i = 0; i < c.keys; ++i) {
          std::wstring key = L"CLSID\\P" + std::to_wstring(p) + L"-" + std::to_wstring(i);
          if (RegSetValueW(HKEY_CLASSES_ROOT, key.c_str(), REG_SZ, key.c_str(), 0) != ERROR_SUCCESS) _exit(1);
        }
        _exit(0);
      }
    }
    close(go[0]);
    close(go[1]);
    EXPECT_EQ(WaitExit(children[0]), 0);
    EXPECT_EQ(WaitExit(children[1]), 0);

    EXPECT_TRUE(std::filesystem::is_symlink(link));
    HKEY clsid = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID", 0, KEY_READ, &clsid), ERROR_SUCCESS);
    DWORD subkeys = 0;
    ASSERT_EQ(RegQueryInfoKeyW(clsid, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subkeys, 2u * c.keys);
    RegCloseKey(clsid);
    for (int p = 0; p < 2; ++p) {
      for (int i = 0; i < c.keys; i += 37) {
        std::wstring key = L"CLSID\\P" + std::to_wstring(p) + L"-" + std::to_wstring(i);
        EXPECT_EQ(Get(key.c_str()), key);
      }
    }
    EXPECT_EQ(Get(L"CLSID"), L"shared");
  }
}

// A registry named through symbolic links is changed in the file the links lead to; the links
// stay links. Relative links are relative to their own directory.
TEST_F(RegFile, ChangesThroughSymbolicLinksReachTheTargetAndKeepTheLinks) {
  std::filesystem::create_directory(dir_ + "/sub");
  struct Link {
    std::string name;  // below dir_
    std::string holds;
  };
  struct Case {
    const char* what;
    std::vector<Link> links;  // ORVIK_REGISTRY names the first
    std::string target;       // below dir_
    bool target_exists;
  } cases[] = {
      {"plain", {{"plain", dir_ + "/plain-target"}}, "plain-target", true},
      {"chain",
       {{"chain", "chain-2"}, {"chain-2", dir_ + "/sub/chain-3"}, {"sub/chain-3", "../chain-target"}},
       "chain-target",
       true},
      {"relative", {{"relative", "sub/relative-target"}}, "sub/relative-target", true},
      {"dangling", {{"dangling", "dangling-target"}}, "dangling-target", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string target = dir_ + "/" + c.target;
    for (const Link& l : c.links) std::filesystem::create_symlink(l.holds, dir_ + "/" + l.name);
    if (c.target_exists) {
      setenv("ORVIK_REGISTRY", target.c_str(), 1);
      ASSERT_EQ(Put(L"Before", L"in the target"), ERROR_SUCCESS);
    }
    setenv("ORVIK_REGISTRY", (dir_ + "/" + c.links[0].name).c_str(), 1);
    EXPECT_EQ(Get(L"Before"), c.target_exists ? L"in the target" : L"<missing>");
    ASSERT_EQ(Put(L"Through", L"the link"), ERROR_SUCCESS);
    ASSERT_EQ(Put(L"Through\\Again", L"the link"), ERROR_SUCCESS);  // the target now exists

    for (const Link& l : c.links) {
      EXPECT_TRUE(std::filesystem::is_symlink(dir_ + "/" + l.name)) << l.name;
      EXPECT_FALSE(std::filesystem::exists(dir_ + "/" + l.name + ".lock")) << l.name;
    }
    EXPECT_TRUE(std::filesystem::exists(target + ".lock"));
    setenv("ORVIK_REGISTRY", target.c_str(), 1);
    EXPECT_EQ(Get(L"Before"), c.target_exists ? L"in the target" : L"<missing>");
    EXPECT_EQ(Get(L"Through"), L"the link");
    EXPECT_EQ(Get(L"Through\\Again"), L"the link");
  }
}

TEST_F(RegFile, ReaderSeesChangesAnotherProcessMade) {
  ASSERT_EQ(Put(L"Shared", L"first"), ERROR_SUCCESS);
  EXPECT_EQ(Get(L"Shared"), L"first");  // now cached here
  for (const wchar_t* next : {L"second", L"third!"}) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(Put(L"Shared", next) == ERROR_SUCCESS ? 0 : 1);
    ASSERT_EQ(WaitExit(pid), 0);
    EXPECT_EQ(Get(L"Shared"), next);
  }
  // An edit in place by hand (same inode) is noticed too.
  std::string text = RegistryText();
  text.replace(text.find("third!"), 6, "edited");
  WriteRegistryText(text);
  EXPECT_EQ(Get(L"Shared"), L"edited");
}

TEST_F(RegFile, WriterKilledBeforeRenameLeavesTheOldFile) {
  ASSERT_EQ(Put(L"Before", L"kept"), ERROR_SUCCESS);
  const std::string before = RegistryText();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    orvik::platform::registry_internal::SetBeforeRenameHookForTesting([](const std::string&) { raise(SIGKILL); });
    RegSetValueW(HKEY_CLASSES_ROOT, L"Lost", REG_SZ, L"never", 0);
    _exit(0);
  }
  EXPECT_EQ(WaitExit(pid), 1000 + SIGKILL);
  EXPECT_EQ(RegistryText(), before);
  int temporaries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    temporaries += entry.path().filename().string().rfind("registry.tmp.", 0) == 0;
  }
  EXPECT_EQ(temporaries, 1) << "the dead writer's complete temporary file is still there";

  EXPECT_EQ(Get(L"Before"), L"kept");
  EXPECT_EQ(Get(L"Lost"), L"<missing>");
  ASSERT_EQ(Put(L"After", L"written"), ERROR_SUCCESS);
  EXPECT_EQ(Get(L"Before"), L"kept");
  EXPECT_EQ(Get(L"After"), L"written");
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    EXPECT_NE(entry.path().filename().string().rfind("registry.tmp.", 0), 0u) << "stale temporary removed";
  }
}

TEST_F(RegFile, DamagedFilesAreReportedAndNeverRewritten) {
  ASSERT_EQ(Put(L"CLSID\\{A}\\InprocServer32", L"Z:\\a.so"), ERROR_SUCCESS);
  ASSERT_EQ(PutNamed(L"CLSID\\{A}\\InprocServer32", L"ThreadingModel", L"Both"), ERROR_SUCCESS);
  const std::string good = RegistryText();
  const size_t value_at = good.find("@=\"Z:");
  ASSERT_NE(value_at, std::string::npos);
  const size_t end_at = good.rfind("END\n");
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"cut inside a string", good.substr(0, value_at + 6)},
      {"cut at a line end before END", good.substr(0, end_at)},
      {"cut inside END", good.substr(0, end_at + 2)},
      {"no newline after END", good.substr(0, good.size() - 1)},
      {"binary junk", std::string("\x7f"
                                  "ELF\x02\x01\x01\x00\x00\xff\n",
                                  10)},
      {"other format", "Windows Registry Editor Version 5.00\n\n[HKEY_CLASSES_ROOT\\x]\nEND\n"},
      {"bad escape", "ORVIK-REGISTRY 1\n[K]\n@=\"a\\qb\"\nEND\n"},
      {"invalid UTF-8", "ORVIK-REGISTRY 1\n[K]\n@=\"a\xc3\x28\"\nEND\n"},
      {"value before key", "ORVIK-REGISTRY 1\n@=\"x\"\nEND\n"},
      {"bad dword", "ORVIK-REGISTRY 1\n[K]\n\"D\"=dword:123456789\nEND\n"},
      {"garbage line", "ORVIK-REGISTRY 1\n[K]\nwhat is this\nEND\n"},
      {"text after END", good + "[More]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteRegistryText(c.text);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID", 0, KEY_READ, &key), ERROR_BADDB);
    EXPECT_NE(orvik::platform::RegistryErrorText().find("damaged"), std::string::npos)
        << orvik::platform::RegistryErrorText();
    EXPECT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_BADDB);
    EXPECT_EQ(Put(L"CLSID\\{B}", L"b"), ERROR_BADDB);
    EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, L"CLSID"), ERROR_BADDB);
    EXPECT_EQ(RegistryText(), c.text) << "the damaged file is left for a person to repair";
  }
  // Repaired, everything is back.
  WriteRegistryText(good);
  EXPECT_EQ(Get(L"CLSID\\{A}\\InprocServer32", L"ThreadingModel"), L"Both");
  EXPECT_EQ(orvik::platform::RegistryErrorText(), "");
}

TEST_F(RegFile, HandWrittenFileWithCommentsAndEveryValueFormIsRead) {
  WriteRegistryText(
      "ORVIK-REGISTRY 1\n"
      "; written by hand\n"
      "\n"
      "[]\n"
      "\"RootValue\"=\"at the root\"\n"
      "[Deep\\Er\\Key]\n"  // parents implied
      "@=\"tab\\there \\u{1} \\u{1F3B5}\"\n"
      "\"E\"=expand:\"%PATH%\"\n"
      "\"D\"=dword:ff\n"
      "\"Q\"=hex(b):01,02,03,04,05,06,07,08\n"
      "\"B\"=hex:\n"
      "[deep]\n"  // the same key as Deep, in other case
      "\"Later\"=\"merged\"\n"
      "END\n"
      "\n");
  EXPECT_EQ(Get(L"Deep\\Er\\Key"), L"tab\there \x01 \U0001F3B5");
  EXPECT_EQ(Get(L"Deep\\Er\\Key", L"E"), L"%PATH%");
  EXPECT_EQ(Get(L"Deep", L"Later"), L"merged");
  EXPECT_EQ(Get(L"", L"RootValue"), L"at the root");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Deep\\Er\\Key", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD type = 0, d = 0, size = sizeof d;
  ASSERT_EQ(RegQueryValueExW(key, L"D", nullptr, &type, reinterpret_cast<BYTE*>(&d), &size), ERROR_SUCCESS);
  EXPECT_EQ(d, 0xFFu);
  ULONGLONG q = 0;
  size = sizeof q;
  ASSERT_EQ(RegQueryValueExW(key, L"Q", nullptr, &type, reinterpret_cast<BYTE*>(&q), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_QWORD);
  EXPECT_EQ(q, 0x0807060504030201ull);
  size = 0;
  ASSERT_EQ(RegQueryValueExW(key, L"B", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(size, 0u);
  RegCloseKey(key);
}

// Every cut of a written file, and random damage to it, is refused (never half-read, never a
// crash); the cuts because a file ends only with its END line.
TEST_F(RegFile, EveryTruncationAndRandomDamageIsCaught) {
  using orvik::platform::registry_internal::Key;
  using orvik::platform::registry_internal::ParseRegistry;
  ASSERT_EQ(Put(L"CLSID\\{5EA71427-D7CD-4486-BB57-5E7EA0BC3F20}\\InprocServer32", L"Z:\\a \"b\".so"), ERROR_SUCCESS);
  ASSERT_EQ(PutNamed(L"CLSID\\{5EA71427-D7CD-4486-BB57-5E7EA0BC3F20}\\InprocServer32", L"ThreadingModel", L"Both"),
            ERROR_SUCCESS);
  ASSERT_EQ(Put(L"OrvikDsPlay.OrvikDsPlayer\\CurVer", L"OrvikDsPlay.OrvikDsPlayer.1"), ERROR_SUCCESS);
  const std::string good = RegistryText();
  Key root;
  std::string why;
  ASSERT_TRUE(ParseRegistry(good, &root, &why)) << why;
  for (size_t n = 0; n < good.size(); ++n) {
    std::string cut = good.substr(0, n);
    EXPECT_FALSE(ParseRegistry(cut, &root, &why)) << "cut at " << n;
  }
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    std::string damaged = good;
    const int flips = 1 + static_cast<int>(rng() % 3);
    for (int f = 0; f < flips; ++f) damaged[rng() % damaged.size()] = static_cast<char>(rng() % 256);
    ParseRegistry(damaged, &root, &why);  // either answer is fine; it must not crash or over-read
  }
}

// Permissions mean nothing to root, so as root the checks run in a child that drops to "nobody".
int RunUnprivileged(const std::function<int()>& checks) {
  if (geteuid() != 0) return checks();
  pid_t pid = fork();
  if (pid < 0) return 99;
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    _exit(checks());
  }
  return WaitExit(pid);
}

int RegFile::ChangesAreRefused() {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{New}", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_ACCESS_DENIED)
    return 1;
  if (orvik::platform::RegistryErrorText().empty()) return 2;
  if (Put(L"CLSID\\{A}", L"changed") != ERROR_ACCESS_DENIED) return 3;
  if (RegDeleteTreeW(HKEY_CLASSES_ROOT, L"CLSID") != ERROR_ACCESS_DENIED) return 4;
  // Reading, and opening an existing key through the create call, still work.
  if (Get(L"CLSID\\{A}") != L"a") return 5;
  DWORD disposition = 0;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{A}", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition) !=
          ERROR_SUCCESS ||
      disposition != REG_OPENED_EXISTING_KEY)
    return 6;
  RegCloseKey(key);
  return 0;
}

TEST_F(RegFile, ReadOnlyDirectoryRefusesChangesAndKeepsTheFile) {
  ASSERT_EQ(Put(L"CLSID\\{A}", L"a"), ERROR_SUCCESS);
  const std::string before = RegistryText();
  const std::string lock = file_ + ".lock";
  // With and without a lock file left by an earlier writer.
  for (bool keep_lock : {true, false}) {
    SCOPED_TRACE(keep_lock ? "lock file present" : "no lock file");
    if (!keep_lock) std::filesystem::remove(lock);
    ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
    ASSERT_EQ(chmod(file_.c_str(), 0644), 0);
    int result = RunUnprivileged(ChangesAreRefused);
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    if (result == 100) GTEST_SKIP() << "running as root and cannot switch to an unprivileged user";
    EXPECT_EQ(result, 0) << "first failed check";
    EXPECT_EQ(RegistryText(), before);
  }
}

// A file without a write bit is a read-only hive, for root too (which the kernel lets write
// anything) and for its owner in a directory the owner may write.
TEST_F(RegFile, ReadOnlyFileRefusesChangesAndKeepsTheFile) {
  ASSERT_EQ(Put(L"CLSID\\{A}", L"a"), ERROR_SUCCESS);
  const std::string before = RegistryText();
  for (mode_t mode : {0444, 0400}) {
    SCOPED_TRACE(::testing::Message() << "mode " << std::oct << mode);
    ASSERT_EQ(chmod(file_.c_str(), mode), 0);
    EXPECT_EQ(ChangesAreRefused(), 0) << "first failed check, as uid " << geteuid();
    if (geteuid() == 0) {
      ASSERT_EQ(chown(dir_.c_str(), 65534, 65534), 0);
      ASSERT_EQ(chown(file_.c_str(), 65534, 65534), 0);
      const int result = RunUnprivileged(ChangesAreRefused);
      ASSERT_EQ(chown(dir_.c_str(), 0, 0), 0);
      ASSERT_EQ(chown(file_.c_str(), 0, 0), 0);
      if (result != 100) {  // 100: cannot switch to an unprivileged user
        EXPECT_EQ(result, 0) << "first failed check, as the owner";
      }
    }
    EXPECT_EQ(RegistryText(), before);
    struct stat st;
    ASSERT_EQ(stat(file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
  ASSERT_EQ(chmod(file_.c_str(), 0644), 0);
  ASSERT_EQ(Put(L"CLSID\\{A}", L"changed"), ERROR_SUCCESS);
  EXPECT_EQ(Get(L"CLSID\\{A}"), L"changed");
}

}  // namespace
}  // namespace orvik::testing
