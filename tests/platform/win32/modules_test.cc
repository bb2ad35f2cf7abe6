#include "orvik/platform/win32/modules.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orvik/platform/win32/errors.h"
#include "orvik/platform/win32/paths.h"
#include "orvik/test/temp_dir.h"

namespace {

// What the hook saw in one call. The path is copied into a string, so the record does not depend
// on the caller's buffer; a null path becomes an empty string.
struct DllMainCall {
  HINSTANCE instance;
  DWORD reason;
  std::wstring own_path;
};

// Guards g_calls, which loads on several threads may append to.
std::mutex g_calls_mu;
std::vector<DllMainCall> g_calls;
// What the hook returns for an attach; FALSE makes the module refuse to load.
std::atomic<BOOL> g_attach_answer{TRUE};
// 1 from an attach until the matching detach, otherwise 0.
std::atomic<int> g_attached{0};
// Counts attaches and detaches that came out of turn. It is never reset, so a fault in one test
// also shows in later ones that check it.
std::atomic<int> g_order_faults{0};

}  // namespace

// Called by the test module's DllMain, found by name in this program.
extern "C" __attribute__((visibility("default"))) BOOL Win32TestDllMainHook(HINSTANCE instance, DWORD reason,
                                                                            const WCHAR* own_path) {
  std::lock_guard<std::mutex> lock(g_calls_mu);
  g_calls.push_back({instance, reason, own_path ? own_path : L""});
  // Attach and detach must alternate: the loader never runs two at once or two of a kind.
  if (reason == DLL_PROCESS_ATTACH && g_attached.exchange(1) != 0) ++g_order_faults;
  // exchange returns the previous state: an attach must find 0 and a detach must find 1. Two
  // attaches in a row would make the second find 1 and count a fault.
  if (reason == DLL_PROCESS_DETACH && g_attached.exchange(0) != 1) ++g_order_faults;
  return reason == DLL_PROCESS_ATTACH ? g_attach_answer.load() : TRUE;
}

namespace orvik::platform {
namespace {

typedef int (*IntProc)(void);

// GetProcAddress answers a generic function pointer; go through void(*)() as callers must.
IntProc AsIntProc(FARPROC proc) {
  return reinterpret_cast<IntProc>(reinterpret_cast<void (*)()>(proc));
}

class Win32Modules : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("ORVIK_DRIVES");
    ReloadDriveTable();
    std::lock_guard<std::mutex> lock(g_calls_mu);
    g_calls.clear();
    g_attach_answer = TRUE;
  }
  // Returns a copy taken under the lock, so a test can index it freely but must fetch it again
  // after each further load or free.
  std::vector<DllMainCall> Calls() {
    std::lock_guard<std::mutex> lock(g_calls_mu);
    return g_calls;
  }
  static std::string ModulePath() { return WIN32_TEST_MODULE_PATH; }
  static std::wstring ModuleDrivePath() { return ToDrivePath(ModulePath()); }
};

// Builds the name from the returned length, so a failed call, which returns 0, gives an empty
// string. A null handle asks for the program's own file.
std::wstring FileNameOf(HMODULE h) {
  WCHAR buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(h, buf, MAX_PATH);
  return std::wstring(buf, n);
}

TEST_F(Win32Modules, LoadCountsAttachOnceAndDetachAtTheLastFree) {
  HMODULE first = LoadLibraryExW(ModuleDrivePath().c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  ASSERT_NE(first, nullptr) << GetLastError();
  // The second load spells the path the POSIX way; it is the same module.
  HMODULE second = LoadLibraryExW(Utf8ToWide(ModulePath()).c_str(), nullptr, 0);
  EXPECT_EQ(second, first);

  auto calls = Calls();
  // Two loads, but one attach: the second load just adds a reference.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].reason, DLL_PROCESS_ATTACH);
  EXPECT_EQ(calls[0].instance, first);
  // DllMain could read its own name, in drive form.
  EXPECT_EQ(calls[0].own_path, ModuleDrivePath());
  EXPECT_EQ(FileNameOf(first), ModuleDrivePath());

  auto answer = AsIntProc(GetProcAddress(first, "Win32TestModuleAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(AsIntProc(GetProcAddress(first, "Win32TestModuleAttachCalls"))(), 1);
  // An address inside the module's code leads back to its handle. The lookups here and in the next
  // two lines must not add references, because two frees have to balance the two loads below.
  EXPECT_EQ(ModuleFromAddress(reinterpret_cast<const void*>(answer)), first);
  EXPECT_EQ(GetModuleHandleW(ModuleDrivePath().c_str()), first);
  EXPECT_EQ(GetModuleHandleW(L"win32_test_module.so"), first);

  // The count falls from 2 to 1, so no detach is recorded and the code can still be called.
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_EQ(Calls().size(), 1u) << "one reference is still held";
  EXPECT_EQ(AsIntProc(GetProcAddress(first, "Win32TestModuleAnswer"))(), 42);

  EXPECT_TRUE(FreeLibrary(first));
  // The snapshot taken earlier does not grow, so the list is fetched again to see the detach.
  calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].reason, DLL_PROCESS_DETACH);
  EXPECT_EQ(calls[1].instance, first);
  EXPECT_EQ(calls[1].own_path, ModuleDrivePath()) << "still known while it detaches";
  EXPECT_EQ(GetModuleHandleW(ModuleDrivePath().c_str()), nullptr);

  // A new load after the last free attaches again.
  HMODULE again = LoadLibraryExW(ModuleDrivePath().c_str(), nullptr, 0);
  ASSERT_NE(again, nullptr);
  // Attach, detach and the new attach make three.
  EXPECT_EQ(Calls().size(), 3u);
  EXPECT_TRUE(FreeLibrary(again));
  EXPECT_EQ(g_order_faults.load(), 0);
}

TEST_F(Win32Modules, DllMainRefusingTheAttachFailsTheLoad) {
  g_attach_answer = FALSE;
  EXPECT_EQ(LoadLibraryExW(ModuleDrivePath().c_str(), nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_DLL_INIT_FAILED);
  auto calls = Calls();
  // A refused attach is still followed by a detach, which also brings the hook's state back to 0
  // for the next load.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].reason, DLL_PROCESS_ATTACH);
  EXPECT_EQ(calls[1].reason, DLL_PROCESS_DETACH);
  EXPECT_EQ(GetModuleHandleW(ModuleDrivePath().c_str()), nullptr);

  g_attach_answer = TRUE;
  HMODULE h = LoadLibraryExW(ModuleDrivePath().c_str(), nullptr, 0);
  ASSERT_NE(h, nullptr);
  // Two calls from the refused load and one from this attach: a refusal does not keep the module
  // from being loaded later.
  EXPECT_EQ(Calls().size(), 3u);
  EXPECT_TRUE(FreeLibrary(h));
}

TEST_F(Win32Modules, LoadFailuresSetWindowsCodes) {
  const test::TempDir tmp("win32-modules");
  ASSERT_TRUE(tmp.ok());
  const std::string& dir = tmp.path();
  std::ofstream(dir + "/text.ax") << "not a module";
  std::ofstream(dir + "/tiny.ax") << "\x7f"
                                     "ELF";  // the magic, and nothing after it
  const struct {
    std::wstring path;
    DWORD error;
  } cases[] = {
      {ToDrivePath(dir + "/missing.ax"), ERROR_MOD_NOT_FOUND},
      {ToDrivePath(dir + "/text.ax"), ERROR_BAD_EXE_FORMAT},
      {ToDrivePath(dir + "/tiny.ax"), ERROR_BAD_EXE_FORMAT},
      {ToDrivePath(dir), ERROR_ACCESS_DENIED},
      {L"Q:\\modules\\x.ax", ERROR_MOD_NOT_FOUND},
      {L"orvik_no_such_module.so", ERROR_MOD_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryExW(c.path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH), nullptr) << WideToUtf8(c.path);
    EXPECT_EQ(GetLastError(), c.error) << WideToUtf8(c.path);
  }
  EXPECT_EQ(LoadLibraryExW(nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Calls().size(), 0u);
}

TEST_F(Win32Modules, GetProcAddressFindsOnlyTheModulesOwnExports) {
  HMODULE h = LoadLibraryExW(ModuleDrivePath().c_str(), nullptr, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetProcAddress(h, "NoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  // The module uses GetModuleFileNameW from the platform library; it does not export it.
  EXPECT_EQ(GetProcAddress(h, "GetModuleFileNameW"), nullptr);
  // dlsym on a module's handle also searches the libraries it depends on, so a bare lookup would
  // find this name; the result has to be limited to the module itself.
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  // Win32 passes an ordinal as a small integer in place of the name pointer. It must be recognised
  // before anything reads it as a string, since address 1 cannot be read.
  EXPECT_EQ(GetProcAddress(h, reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(1))), nullptr);  // an ordinal
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_TRUE(FreeLibrary(h));
  // The load took one reference, so a second free finds nothing to release. The stale handle must
  // be refused by the lookup below as well.
  EXPECT_FALSE(FreeLibrary(h));
  EXPECT_EQ(GetProcAddress(h, "Win32TestModuleAnswer"), nullptr) << "unloaded";
  EXPECT_FALSE(FreeLibrary(nullptr));
}

TEST_F(Win32Modules, ModulesLoadedAtStartUpAreFoundByAddressAndName) {
  // The platform library was linked in, not loaded through LoadLibraryExW.
  HMODULE platform = ModuleFromAddress(reinterpret_cast<const void*>(&GetLastError));
  ASSERT_NE(platform, nullptr);
  std::wstring name = FileNameOf(platform);
  EXPECT_EQ(name.substr(0, 3), L"Z:\\");
  // The loader knows a linked library by its SONAME's file.
  EXPECT_EQ(name.substr(name.rfind(L'\\') + 1), L"liborvik_platform.so.0");
  EXPECT_EQ(GetModuleHandleW(L"liborvik_platform.so.0"), platform);
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(platform, "GetLastError")), reinterpret_cast<void*>(&GetLastError));

  // NULL stands for the program, whose file is this test.
  HMODULE program = GetModuleHandleW(nullptr);
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(ModuleFromAddress(reinterpret_cast<const void*>(&Win32TestDllMainHook)), program);
  char exe[4096];
  // readlink does not terminate the buffer, so the string below is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe);
  ASSERT_GT(n, 0);
  EXPECT_EQ(FileNameOf(nullptr), ToDrivePath(std::string(exe, n)));
  EXPECT_EQ(FileNameOf(program), FileNameOf(nullptr));
  // A null module searches the program, which works because the hook is exported with default
  // visibility.
  EXPECT_NE(GetProcAddress(nullptr, "Win32TestDllMainHook"), nullptr);

  EXPECT_EQ(ModuleFromAddress(nullptr), nullptr);
  EXPECT_EQ(GetModuleHandleW(L"orvik_not_loaded.so"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST_F(Win32Modules, GetModuleFileNameTruncatesAndAlwaysTerminates) {
  HMODULE h = LoadLibraryExW(ModuleDrivePath().c_str(), nullptr, 0);
  ASSERT_NE(h, nullptr);
  const std::wstring full = ModuleDrivePath();
  const DWORD len = static_cast<DWORD>(full.size());
  // len + 1 is the smallest size that holds the name and its terminator; len is one short and must
  // already truncate.
  for (DWORD size : {1u, 5u, len, len + 1, len + 10}) {
    // One element more than the size passed in, filled with a marker that must survive the call.
    std::vector<WCHAR> buf(size + 1, L'#');
    SetLastError(0);
    DWORD n = GetModuleFileNameW(h, buf.data(), size);
    if (size > len) {
      EXPECT_EQ(n, len);
      EXPECT_EQ(GetLastError(), NO_ERROR);
      EXPECT_EQ(std::wstring(buf.data()), full);
    } else {
      // A cut name returns the buffer size, not the number of characters stored. With size 5 that
      // is 5, for four characters and the terminator; with size 1 the text is empty.
      EXPECT_EQ(n, size) << size;
      EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER) << size;
      EXPECT_EQ(std::wstring(buf.data()), full.substr(0, size - 1)) << size;
    }
    EXPECT_EQ(buf[size], L'#') << "wrote past the buffer";
  }
  WCHAR unused[1];
  // With size 0 there is no room even for a terminator, so the result is 0.
  EXPECT_EQ(GetModuleFileNameW(h, unused, 0), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(0x10), unused, 1), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_TRUE(FreeLibrary(h));
}

TEST_F(Win32Modules, ConcurrentLoadsAndFreesKeepAttachAndDetachInOrder) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  // Six threads make 240 load and free pairs. How many of them really attach depends on how they
  // overlap, so the test checks the order of the calls and not their number.
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 40; ++i) {
        HMODULE h = LoadLibraryExW(ModuleDrivePath().c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        auto answer = h ? AsIntProc(GetProcAddress(h, "Win32TestModuleAnswer")) : nullptr;
        // The function is called while this thread still holds its reference, so the module cannot
        // be unloaded beneath it by another thread's free.
        if (answer == nullptr || answer() != 42 || !FreeLibrary(h)) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(g_order_faults.load(), 0);
  // With the frees balanced the count is back at zero, whichever thread came last, and so the last
  // recorded call must be a detach.
  EXPECT_EQ(GetModuleHandleW(ModuleDrivePath().c_str()), nullptr);
  auto calls = Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().reason, DLL_PROCESS_DETACH);
}

}  // namespace
}  // namespace orvik::platform
