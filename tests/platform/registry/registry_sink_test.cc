// The kit's registrar writing through HkcrRegistrySink into the file registry: a module's own
// registry script resource, registered and unregistered.
#include "orvik/platform/kit/hkcr_registry_sink.h"
#include "orvik/platform/kit/registrar.h"
#include "orvik/platform/registry/resources.h"
#include "orvik/platform/win32/modules.h"
#include "orvik/platform/win32/paths.h"
#include "orvik/test/temp_registry.h"

namespace orvik::testing {
namespace {

using RegistrySink = test::TempRegistryTest;

// Must match the class id in the module's script. The Orvik.RegistryTest.1 check below spells the
// same GUID again, so change them together.
const wchar_t* kClassKey = L"CLSID\\{6C1F7D20-3B7A-4E55-9A55-0D2C1B9E4A11}";

TEST_F(RegistrySink, ModuleScriptRegistersAndUnregistersThroughTheFile) {
  HMODULE module =
      LoadLibraryExW(orvik::platform::Utf8ToWide(REGISTRY_TEST_MODULE).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  ASSERT_NE(module, nullptr);
  HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(101), L"REGISTRY");
  ASSERT_NE(res, nullptr);
  // A resource has a size but no terminating zero, so the length has to come from SizeofResource.
  // The string is a copy and does not depend on the module staying loaded.
  const std::string script(static_cast<const char*>(LockResource(LoadResource(module, res))),
                           SizeofResource(module, res));
  // A neighbour below the shared CLSID key, there to show that unregistering takes away only the
  // script's own keys.
  ASSERT_EQ(Put(L"CLSID\\{OTHER}", L"someone else's"), ERROR_SUCCESS);

  orvik::kit::HkcrRegistrySink sink;
  orvik::kit::Registrar registrar(sink);
  // A fixed path instead of the loaded module's real one, so the InprocServer32 check can compare
  // with a constant.
  registrar.AddReplacement(L"MODULE", L"Z:\\opt\\test.so");
  // The second round runs over keys and values that already exist and must succeed as well.
  for (int round = 0; round < 2; ++round) ASSERT_EQ(registrar.RegisterScriptUtf8(script), S_OK) << round;

  EXPECT_EQ(Get(kClassKey), L"Registry Test Answer");
  EXPECT_EQ(Get((std::wstring(kClassKey) + L"\\InprocServer32").c_str()), L"Z:\\opt\\test.so");
  EXPECT_EQ(Get((std::wstring(kClassKey) + L"\\InprocServer32").c_str(), L"ThreadingModel"), L"Both");
  EXPECT_EQ(Get(L"Orvik.RegistryTest.1\\CLSID"), L"{6C1F7D20-3B7A-4E55-9A55-0D2C1B9E4A11}");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, kClassKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  // size goes in as the buffer's capacity, 4 bytes, and comes back as the bytes stored.
  DWORD weight = 0, size = sizeof weight, type = 0;
  EXPECT_EQ(RegQueryValueExW(key, L"Weight", nullptr, &type, reinterpret_cast<BYTE*>(&weight), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(weight, 7u);
  RegCloseKey(key);

  ASSERT_EQ(registrar.UnregisterScriptUtf8(script), S_OK);
  EXPECT_FALSE(Exists(kClassKey));
  EXPECT_FALSE(Exists(L"Orvik.RegistryTest.1"));
  EXPECT_TRUE(Exists(L"CLSID")) << "NoRemove";
  EXPECT_EQ(Get(L"CLSID\\{OTHER}"), L"someone else's");
  FreeLibrary(module);
}

TEST_F(RegistrySink, SinkAnswersForOtherRootsAndMissingKeys) {
  orvik::kit::HkcrRegistrySink sink;
  using orvik::kit::RegistryRoot;
  EXPECT_EQ(sink.CreateKey(RegistryRoot::LocalMachine, L"Software"), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(sink.KeyExists(RegistryRoot::ClassesRoot, L"Nope"));
  // S_FALSE passes SUCCEEDED, so removing what is already gone is no failure; only a comparison
  // with S_OK tells that something was removed.
  EXPECT_EQ(sink.DeleteKeyTree(RegistryRoot::ClassesRoot, L"Nope"), S_FALSE);
  EXPECT_EQ(sink.DeleteValue(RegistryRoot::ClassesRoot, L"Nope", L"v"), S_FALSE);
  // Unlike RegSetValueW behind Put, the sink does not create the key on the way, so CreateKey has
  // to come first.
  EXPECT_EQ(sink.SetStringValue(RegistryRoot::ClassesRoot, L"Nope", L"", L"x"),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
      << "the key must exist";
  // One call makes both levels: A then holds only the subkey B, and B holds nothing, which the
  // next two checks tell apart.
  ASSERT_EQ(sink.CreateKey(RegistryRoot::ClassesRoot, L"A\\B"), S_OK);
  EXPECT_TRUE(sink.KeyHasSubkeysOrValues(RegistryRoot::ClassesRoot, L"A"));
  EXPECT_FALSE(sink.KeyHasSubkeysOrValues(RegistryRoot::ClassesRoot, L"A\\B"));
  EXPECT_EQ(sink.SetStringValue(RegistryRoot::ClassesRoot, L"A\\B", L"n", L"v"), S_OK);
  EXPECT_EQ(sink.DeleteValue(RegistryRoot::ClassesRoot, L"A\\B", L"n"), S_OK);
  EXPECT_EQ(sink.DeleteValue(RegistryRoot::ClassesRoot, L"A\\B", L"n"), S_FALSE);
  EXPECT_EQ(sink.DeleteKeyTree(RegistryRoot::ClassesRoot, L"A"), S_OK);
  EXPECT_FALSE(sink.KeyExists(RegistryRoot::ClassesRoot, L"A"));
  // A damaged file reaches the registrar as a failure, not as "missing".
  WriteRegistryText("garbage\n");
  // The same sink object has to notice the changed file. ERROR_BADDB is 1009 (0x3F1), so the
  // result is 0x800703F1, which fails SUCCEEDED.
  EXPECT_EQ(sink.CreateKey(RegistryRoot::ClassesRoot, L"X"), HRESULT_FROM_WIN32(ERROR_BADDB));
}

}  // namespace
}  // namespace orvik::testing
