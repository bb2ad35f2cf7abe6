// The registry step of CoCreateInstance, ProgIDs, and unloading the modules it loaded.
#include "orvik/platform/registry/class_registry.h"

#include "orvik/platform/com/com_ptr.h"
#include "orvik/platform/com/runtime.h"
#include "orvik/platform/win32/modules.h"
#include "orvik/platform/win32/paths.h"
#include "orvik/test/temp_registry.h"
#include "test_answer.h"

namespace orvik::testing {
namespace {

using ClassRegistry = test::TempRegistryTest;

// The class key of CLSID_TestAnswer in registry text form. The braced digits have to stay equal to
// that CLSID, since creation looks the class up under this key.
const std::wstring kAnswerKey = L"CLSID\\{6C1F7D20-3B7A-4E55-9A55-0D2C1B9E4A11}";

// InprocServer32 values are written as drive paths, while REGISTRY_TEST_MODULE and the other test
// paths are native ones, so each path passes through here before it is stored.
std::wstring DrivePath(const char* native) {
  return orvik::platform::ToDrivePath(native);
}

TEST_F(ClassRegistry, CreatesRegisteredClassFromItsModuleAndUnloadsItWhenUnused) {
  ASSERT_EQ(Put((kAnswerKey + L"\\InprocServer32").c_str(), DrivePath(REGISTRY_TEST_MODULE).c_str()), ERROR_SUCCESS);
  ComPtr<IAnswer> answer;
  ASSERT_EQ(CoCreateInstance(CLSID_TestAnswer, nullptr, CLSCTX_INPROC_SERVER, IID_IAnswer, answer.put_void()), S_OK);
  EXPECT_EQ(answer->Answer(), 42);
  // Module handles are looked up by the native path in wide form, not by the drive path that was
  // registered.
  const std::wstring module = orvik::platform::Utf8ToWide(REGISTRY_TEST_MODULE);
  EXPECT_NE(GetModuleHandleW(module.c_str()), nullptr);

  // A second creation reuses the module that is already held.
  ComPtr<IAnswer> second;
  ASSERT_EQ(CoCreateInstance(CLSID_TestAnswer, nullptr, CLSCTX_INPROC_SERVER, IID_IAnswer, second.put_void()), S_OK);
  second.reset();

  // Only `second` has been released so far. `answer` still lives in the module, and its code would
  // vanish from under it if the module were freed now.
  CoFreeUnusedLibraries();
  EXPECT_NE(GetModuleHandleW(module.c_str()), nullptr) << "an object is alive, so DllCanUnloadNow says no";
  // The last object has to go before the next sweep. Releasing it does not unload the module by
  // itself; CoFreeUnusedLibraries does, once DllCanUnloadNow agrees.
  answer.reset();
  CoFreeUnusedLibraries();
  EXPECT_EQ(GetModuleHandleW(module.c_str()), nullptr) << "unused module freed";

  // And it loads again on demand.
  ASSERT_EQ(CoCreateInstance(CLSID_TestAnswer, nullptr, CLSCTX_INPROC_SERVER, IID_IAnswer, answer.put_void()), S_OK);
  EXPECT_EQ(answer->Answer(), 42);
}

TEST_F(ClassRegistry, RegistryStepFailuresNameTheirCause) {
  const std::wstring server = kAnswerKey + L"\\InprocServer32";
  // Each row sets up one broken registry or module and gives the HRESULT that tells this cause
  // from the others. The rows run in the loop below, not here.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    HRESULT expected;
  } cases[] = {
      {"no key", [] {}, REGDB_E_CLASSNOTREG},
      {"key without a path",
       [&] {
         // Creates the InprocServer32 key but gives it no default value, so the lookup finds a key
         // and no path in it.
         HKEY k;
         RegCreateKeyW(HKEY_CLASSES_ROOT, server.c_str(), &k);
         RegCloseKey(k);
       },
       REGDB_E_CLASSNOTREG},
      {"module missing", [&] { Put(server.c_str(), DrivePath((dir_ + "/absent.so").c_str()).c_str()); },
       CO_E_DLLNOTFOUND},
      {"file that is no module",
       [&] {
         // The file exists but cannot be loaded, which must give a different error from the absent
         // file in the row before.
         std::ofstream(dir_ + "/fake.so") << "not a shared object";
         Put(server.c_str(), DrivePath((dir_ + "/fake.so").c_str()).c_str());
       },
       HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)},
      {"module without DllGetClassObject", [&] { Put(server.c_str(), DrivePath(REGISTRY_BARE_MODULE).c_str()); },
       CO_E_ERRORINDLL},
      {"damaged registry", [&] { WriteRegistryText("ORVIK-REGISTRY 1\n[CLSID\n"); }, REGDB_E_READREGDB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every row starts from an empty registry. Otherwise the path stored by one row would still be
    // there for the next, and the wrong cause would be reported.
    std::filesystem::remove(file_);
    c.arrange();
    ComPtr<IUnknown> obj;
    EXPECT_EQ(CoCreateInstance(CLSID_TestAnswer, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, obj.put_void()),
              c.expected);
    EXPECT_EQ(obj.get(), nullptr);
  }
  // The module's own refusal passes through unchanged.
  std::filesystem::remove(file_);
  Put(server.c_str(), DrivePath(REGISTRY_TEST_MODULE).c_str());
  ComPtr<IUnknown> obj;
  // Here IAnswer is asked of the class object itself, not of an instance made by it. The module
  // loads and knows the class, so E_NOINTERFACE is its own answer and not one of the registry
  // step's codes.
  EXPECT_EQ(orvik::platform::GetClassObjectFromRegistry(CLSID_TestAnswer, IID_IAnswer, obj.put_void()), E_NOINTERFACE);
}

TEST_F(ClassRegistry, ProgIdsMapToClassesBothWays) {
  const wchar_t* clsid_text = L"{6C1F7D20-3B7A-4E55-9A55-0D2C1B9E4A11}";
  ASSERT_EQ(Put(L"Orvik.Answer.1\\CLSID", clsid_text), ERROR_SUCCESS);
  // Resolving this name takes two steps: Orvik.Answer leads through CurVer to Orvik.Answer.1,
  // whose CLSID key holds the class.
  ASSERT_EQ(Put(L"Orvik.Answer\\CurVer", L"Orvik.Answer.1"), ERROR_SUCCESS);  // no CLSID of its own
  ASSERT_EQ(Put(L"Orvik.Broken\\CLSID", L"not a guid"), ERROR_SUCCESS);
  // The way back reads a different key: ProgIDFromCLSID starts from the class key's ProgID, not
  // from the entries above.
  ASSERT_EQ(Put((kAnswerKey + L"\\ProgID").c_str(), L"Orvik.Answer.1"), ERROR_SUCCESS);

  struct Case {
    const wchar_t* progid;
    HRESULT expected;
  } cases[] = {
      {L"Orvik.Answer.1", S_OK},
      {L"orvik.answer.1", S_OK},
      {L"Orvik.Answer", S_OK},
      {L"Orvik.Missing", CO_E_CLASSSTRING},
      {L"Orvik.Broken", CO_E_CLASSSTRING},
      {L"", CO_E_CLASSSTRING},
  };
  for (const Case& c : cases) {
    // Starts out as a real class, so that a failed lookup passes only if it overwrites the result
    // with GUID_NULL.
    CLSID clsid = CLSID_TestAnswer;
    EXPECT_EQ(CLSIDFromProgID(c.progid, &clsid), c.expected) << orvik::platform::WideToUtf8(c.progid);
    EXPECT_EQ(clsid, c.expected == S_OK ? CLSID_TestAnswer : GUID_NULL);
  }

  LPOLESTR progid = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(CLSID_TestAnswer, &progid), S_OK);
  EXPECT_STREQ(progid, L"Orvik.Answer.1");
  // The caller owns the returned string. The pointer dangles after this, so the null check at the
  // end proves that the failing call cleared it.
  CoTaskMemFree(progid);
  EXPECT_EQ(ProgIDFromCLSID(IID_IAnswer, &progid), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(progid, nullptr);
}

}  // namespace
}  // namespace orvik::testing
