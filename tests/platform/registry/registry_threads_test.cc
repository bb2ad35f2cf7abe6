// Threads of one process changing and reading the registry at once: every change lands, and
// readers never see a half-applied one.
#include <atomic>
#include <thread>
#include <vector>

#include "orvik/test/temp_registry.h"

namespace orvik::testing {
namespace {

using RegThreads = test::TempRegistryTest;

TEST_F(RegThreads, ConcurrentWritersAndReadersLoseNothing) {
  constexpr int kThreads = 4;
  constexpr int kKeys = 50;
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::thread reader([&] {
    // RegSetValueW creates the key and its value in one change, so a key seen is a key with its value.
    while (!done.load()) {
      HKEY key = nullptr;
      if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"T0-0", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        LONG cb = 0;
        if (RegQueryValueW(key, nullptr, nullptr, &cb) != ERROR_SUCCESS || cb != 5 * sizeof(wchar_t)) ++failures;
        RegCloseKey(key);
      }
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kKeys; ++i) {
        std::wstring name = L"T" + std::to_wstring(t) + L"-" + std::to_wstring(i);
        if (RegSetValueW(HKEY_CLASSES_ROOT, name.c_str(), REG_SZ, L"yes!", 0) != ERROR_SUCCESS) ++failures;
      }
    });
  }
  for (auto& w : writers) w.join();
  done = true;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  DWORD subkeys = 0;
  ASSERT_EQ(RegQueryInfoKeyW(HKEY_CLASSES_ROOT, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subkeys, static_cast<DWORD>(kThreads * kKeys));
}

}  // namespace
}  // namespace orvik::testing
