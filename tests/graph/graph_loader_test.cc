// The filter module loader: modules found beside the component (here the test program), one
// cache entry and one load reference per module whatever the number of creations, failures that
// unload only what the failing call loaded, and serialised use from several threads.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "graph/filter_module_loader.h"
#include "orvik/modules/fsconv_interfaces.h"
#include "orvik/modules/module_ids.h"
#include "orvik/platform/com/runtime.h"
#include "orvik/platform/media/interfaces.h"
#include "orvik/platform/win32/errors.h"
#include "orvik/platform/win32/modules.h"
#include "orvik/test/wave_fixture.h"

namespace orvik::test {
namespace {

std::wstring ModulePath(const wchar_t* name) {
  WCHAR self[MAX_PATH];
  DWORD n = GetModuleFileNameW(graph::ComponentModule(), self, MAX_PATH);
  std::wstring path(self, n);
  return path.substr(0, path.rfind(L'\\') + 1) + name;
}

HRESULT CreateFrom(const wchar_t* module, REFCLSID clsid, IBaseFilter** filter) {
  return graph::CreateInstanceFromModule(graph::ComponentModule(), module, clsid, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IBaseFilter, reinterpret_cast<void**>(filter));
}

class LoaderTest : public ::testing::Test {
 protected:
  void TearDown() override { graph::ReleaseAllModules(); }
};

TEST_F(LoaderTest, RepeatedCreationsKeepOneEntryAndOneLoadReference) {
  IBaseFilter* a = nullptr;
  IBaseFilter* b = nullptr;
  ASSERT_EQ(CreateFrom(modules::kFsConvModuleName, CLSID_TolvaneFsConvFilter, &a), S_OK);
  ASSERT_EQ(CreateFrom(modules::kFsConvModuleName, CLSID_TolvaneFsConvFilter, &b), S_OK);
  EXPECT_NE(a, b);
  const HMODULE module = GetModuleHandleW(ModulePath(modules::kFsConvModuleName).c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(graph::CachedModules(), std::vector<HMODULE>{module});
  a->Release();
  b->Release();
  // The cache's single reference is the only one: releasing it unloads the module.
  graph::ReleaseAllModules();
  EXPECT_TRUE(graph::CachedModules().empty());
  EXPECT_EQ(GetModuleHandleW(ModulePath(modules::kFsConvModuleName).c_str()), nullptr);
}

TEST_F(LoaderTest, FailuresLeaveTheCacheAsItWas) {
  const std::string not_a_module = FixturePath("broken.ax");
  ASSERT_TRUE(WriteBytes(not_a_module, {'n', 'o', 't', ' ', 'E', 'L', 'F'}));
  IBaseFilter* filter = reinterpret_cast<IBaseFilter*>(0x1);
  EXPECT_EQ(CreateFrom(L"NoSuchModule.ax", CLSID_TolvaneFsConvFilter, &filter), E_FAIL);
  EXPECT_EQ(filter, nullptr);
  const std::wstring wide_broken(not_a_module.begin(), not_a_module.end());
  EXPECT_EQ(graph::CreateInstanceFromFile(wide_broken.c_str(), CLSID_TolvaneFsConvFilter, nullptr, CLSCTX_INPROC_SERVER,
                                          IID_IBaseFilter, reinterpret_cast<void**>(&filter)),
            E_FAIL);
  // A name that does not fit beside the directory in MAX_PATH characters is refused unread.
  const std::wstring long_name(300, L'm');
  EXPECT_EQ(CreateFrom(long_name.c_str(), CLSID_TolvaneFsConvFilter, &filter),
            HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_TRUE(graph::CachedModules().empty());
}

TEST_F(LoaderTest, ClassTheModuleDoesNotServeUnloadsItAgain) {
  IBaseFilter* filter = nullptr;
  EXPECT_EQ(CreateFrom(modules::kFsConvModuleName, CLSID_OrvikEnvelope, &filter), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(filter, nullptr);
  EXPECT_TRUE(graph::CachedModules().empty());
  EXPECT_EQ(GetModuleHandleW(ModulePath(modules::kFsConvModuleName).c_str()), nullptr);
}

TEST_F(LoaderTest, FailureAfterAnEarlierSuccessKeepsTheModuleForItsObjects) {
  IBaseFilter* kept = nullptr;
  ASSERT_EQ(CreateFrom(modules::kFsConvModuleName, CLSID_TolvaneFsConvFilter, &kept), S_OK);
  IBaseFilter* none = nullptr;
  EXPECT_EQ(CreateFrom(modules::kFsConvModuleName, CLSID_OrvikEnvelope, &none), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(graph::CachedModules().size(), 1u);
  // The filter made before the failure still runs code of the module.
  IFsConvOutputFormat* format = nullptr;
  ASSERT_EQ(kept->QueryInterface(IID_IFsConvOutputFormat, reinterpret_cast<void**>(&format)), S_OK);
  EXPECT_EQ(format->SetOutputFormat(16, 44100, 2), S_OK);
  format->Release();
  kept->Release();
}

TEST_F(LoaderTest, ModuleWithoutClassObjectEntryIsRefused) {
  // The test program itself is a loadable image without DllGetClassObject.
  WCHAR self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(graph::ComponentModule(), self, MAX_PATH), 0u);
  IBaseFilter* filter = nullptr;
  EXPECT_EQ(graph::CreateInstanceFromFile(self, CLSID_TolvaneFsConvFilter, nullptr, CLSCTX_INPROC_SERVER,
                                          IID_IBaseFilter, reinterpret_cast<void**>(&filter)),
            E_FAIL);
  EXPECT_TRUE(graph::CachedModules().empty());
}

TEST_F(LoaderTest, ReleaseModuleIgnoresHandlesNotCached) {
  IBaseFilter* filter = nullptr;
  ASSERT_EQ(CreateFrom(modules::kFsConvModuleName, CLSID_TolvaneFsConvFilter, &filter), S_OK);
  filter->Release();
  graph::ReleaseModule(graph::ComponentModule());
  ASSERT_EQ(graph::CachedModules().size(), 1u);
  graph::ReleaseModule(graph::CachedModules()[0]);
  EXPECT_TRUE(graph::CachedModules().empty());
}

TEST_F(LoaderTest, PlayersOnSeveralThreadsShareOneCache) {
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::vector<HRESULT> results(kThreads * 2, E_FAIL);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &results] {
      for (int i = 0; i < 2; ++i) {
        IBaseFilter* filter = nullptr;
        const bool envelope = (t + i) % 2 == 0;
        results[static_cast<size_t>(t * 2 + i)] =
            envelope ? CreateFrom(modules::kEnvelopeModuleName, CLSID_OrvikEnvelope, &filter)
                     : CreateFrom(modules::kFsConvModuleName, CLSID_TolvaneFsConvFilter, &filter);
        // A concurrent failing creation from the same module must not pull it from under us.
        IBaseFilter* wrong = nullptr;
        CreateFrom(modules::kFsConvModuleName, CLSID_OrvikEnvelope, &wrong);
        if (filter) filter->Release();
      }
    });
  }
  for (auto& th : threads) th.join();
  for (HRESULT hr : results) EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(graph::CachedModules().size(), 2u);
}

}  // namespace
}  // namespace orvik::test
