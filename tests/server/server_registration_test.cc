// DllRegisterServer and DllUnregisterServer of the component module against a private registry:
// every entry of the registration table, their removal, repeated registration, the type library
// and the order in which unregistration stops.
#include <dlfcn.h>

#include <vector>

#include "orvik/identifiers.h"
#include "orvik/platform/com/com_ptr.h"
#include "orvik/platform/registry/typelib.h"
#include "server_test_util.h"

namespace orvik::test {
namespace {

// Runs the module's registration entry points and compares the registry they leave with two tables
// of literals, one for the script entries and one for what type-library and proxy/stub
// registration add. The base fixture points ORVIK_REGISTRY at a new file for each test, so a test
// sees just the keys that it or the module wrote. Each test loads the module, registers, and then
// reads single keys back or compares the whole file text. The identifiers are spelled out as
// strings, so a GUID changed in the module shows up as a mismatch.
constexpr wchar_t kPlayerKey[] = L"CLSID\\{5EA71427-D7CD-4486-BB57-5E7EA0BC3F20}";
constexpr wchar_t kAppId[] = L"{C366C4EC-B0D6-4CE0-A714-0277EEF2BE60}";
constexpr wchar_t kClsid[] = L"{5EA71427-D7CD-4486-BB57-5E7EA0BC3F20}";
constexpr wchar_t kLibId[] = L"{76AB2367-3118-45E7-84FB-1BE17C423CDD}";
// One GUID plays two parts: it is the interface key of IOrvikDsPlayer and the class id of the
// proxy/stub, so the tables below expect it under both Interface and CLSID.
constexpr wchar_t kProxyStub[] = L"{9799EF10-1448-442C-9FBA-7DE0AA6050A6}";
constexpr wchar_t kCallbackIid[] = L"{B211D3E8-7529-4A67-A4D6-2CDCD8586B93}";
constexpr wchar_t kBagIid[] = L"{8FFCDCA9-65D4-43B0-997A-B8FD4076BF62}";

// A key with several values takes one Entry per value, as InprocServer32 does for its default path
// and its ThreadingModel.
struct Entry {
  std::wstring key;
  std::wstring name;  // empty: the default value
  std::wstring value;
};

// The entries of the two registry scripts.
std::vector<Entry> ScriptEntries(const std::wstring& module) {
  // A string object, because the subkey names below are appended with +, which does not work
  // between two wide literals.
  const std::wstring clsid = kPlayerKey;
  return {
      {std::wstring(L"AppID\\") + kAppId, L"", L"OrvikDsPlay"},
      {L"AppID\\OrvikDsPlay.DLL", L"AppID", kAppId},
      {L"OrvikDsPlay.OrvikDsPlayer.1", L"", L"OrvikDsPlayer Class"},
      {L"OrvikDsPlay.OrvikDsPlayer.1\\CLSID", L"", kClsid},
      {L"OrvikDsPlay.OrvikDsPlayer", L"", L"OrvikDsPlayer Class"},
      {L"OrvikDsPlay.OrvikDsPlayer\\CLSID", L"", kClsid},
      {L"OrvikDsPlay.OrvikDsPlayer\\CurVer", L"", L"OrvikDsPlay.OrvikDsPlayer.1"},
      {clsid, L"", L"OrvikDsPlayer Class"},
      {clsid, L"AppID", kAppId},
      {clsid + L"\\ProgID", L"", L"OrvikDsPlay.OrvikDsPlayer.1"},
      {clsid + L"\\VersionIndependentProgID", L"", L"OrvikDsPlay.OrvikDsPlayer"},
      {clsid + L"\\InprocServer32", L"", module},
      {clsid + L"\\InprocServer32", L"ThreadingModel", L"Both"},
      {clsid + L"\\TypeLib", L"", kLibId},
  };
}

// The entries the platform's type-library and proxy/stub registration write for this module.
std::vector<Entry> PlatformEntries(const std::wstring& module) {
  // The version is part of the key path, and the 409 subkey is the language id in hex, the same
  // 0x409 that the type library test passes to LoadRegTypeLib. HELPDIR is the module path cut
  // before its last backslash, so Z:\bin\x.so gives Z:\bin.
  const std::wstring lib = std::wstring(L"TypeLib\\") + kLibId + L"\\1.0";
  // NumMethods counts the three IUnknown methods too: the player has 3 + 3 = 6, and the callback,
  // with OnPlayerEvent alone, has 3 + 1 = 4.
  const std::wstring player = std::wstring(L"Interface\\") + kProxyStub;
  const std::wstring callback = std::wstring(L"Interface\\") + kCallbackIid;
  const std::wstring bag = std::wstring(L"Interface\\") + kBagIid;
  const std::wstring ps = std::wstring(L"CLSID\\") + kProxyStub;
  return {
      {lib, L"", L"Tolvane OrvikDsPlay 1.0 Type Library"},
      {lib + L"\\FLAGS", L"", L"0"},
      {lib + L"\\HELPDIR", L"", module.substr(0, module.rfind(L'\\'))},
      {lib + L"\\409\\win32", L"", module},
      {bag, L"", L"IQuenCsMedia"},
      {bag + L"\\TypeLib", L"", kLibId},
      // The proxy/stub registration comes last and claims the two marshalled interfaces.
      {player, L"", L"IOrvikDsPlayer"},
      {player + L"\\ProxyStubClsid32", L"", kProxyStub},
      {player + L"\\NumMethods", L"", L"6"},
      {callback, L"", L"IOrvikDsPlayerCallback"},
      {callback + L"\\ProxyStubClsid32", L"", kProxyStub},
      {callback + L"\\NumMethods", L"", L"4"},
      {ps, L"", L"PSFactoryBuffer"},
      {ps + L"\\InprocServer32", L"", module},
      {ps + L"\\InprocServer32", L"ThreadingModel", L"Both"},
  };
}

// Keys that exist only while the module is registered.
const wchar_t* const kOwnKeys[] = {
    L"AppID\\{C366C4EC-B0D6-4CE0-A714-0277EEF2BE60}",
    L"AppID\\OrvikDsPlay.DLL",
    L"OrvikDsPlay.OrvikDsPlayer.1",
    L"OrvikDsPlay.OrvikDsPlayer",
    L"CLSID\\{5EA71427-D7CD-4486-BB57-5E7EA0BC3F20}",
    L"CLSID\\{9799EF10-1448-442C-9FBA-7DE0AA6050A6}",
    L"TypeLib\\{76AB2367-3118-45E7-84FB-1BE17C423CDD}",
    L"Interface\\{9799EF10-1448-442C-9FBA-7DE0AA6050A6}",
    L"Interface\\{B211D3E8-7529-4A67-A4D6-2CDCD8586B93}",
    L"Interface\\{8FFCDCA9-65D4-43B0-997A-B8FD4076BF62}",
};

class ServerRegistrationTest : public TempRegistryTest {
 protected:
  // Uses EXPECT, so one run reports every mismatch. Get returns "<missing>" or "<error N>" in
  // place of a value, which tells an absent entry from a wrong one in the output.
  void ExpectEntries(const std::vector<Entry>& entries) {
    for (const Entry& e : entries) {
      EXPECT_EQ(Get(e.key, e.name), e.value) << Narrow(e.key) << " [" << Narrow(e.name) << "]";
    }
  }
  // Looks at the keys themselves and not their values, so a key that was emptied but left behind
  // also fails.
  void ExpectNoOwnKeys() {
    for (const wchar_t* key : kOwnKeys) EXPECT_FALSE(Exists(key)) << Narrow(key);
  }
  const std::wstring module_ = ServerModulePath();
};

TEST_F(ServerRegistrationTest, RegistrationWritesEveryEntryAndUnregistrationRemovesThem) {
  // Loaded after SetUp has set ORVIK_REGISTRY and freed when the test body ends, before TearDown
  // deletes the file. The ok() check covers all four entry points, so the calls below never go
  // through a null pointer.
  ServerModule m;
  ASSERT_TRUE(m.ok());
  // Unrelated keys below the shared roots, and one beside the class, must survive both directions.
  ASSERT_EQ(Put(L"AppID\\{11111111-0000-0000-0000-000000000001}", L"other app"), ERROR_SUCCESS);
  ASSERT_EQ(Put(L"CLSID\\{11111111-0000-0000-0000-000000000002}\\InprocServer32", L"Z:\\other.so"), ERROR_SUCCESS);
  // Shares the "OrvikDsPlay." prefix with the module's own ProgIDs, so removal by prefix instead
  // of by exact key would be caught.
  ASSERT_EQ(Put(L"OrvikDsPlay.Other", L"unrelated"), ERROR_SUCCESS);

  ASSERT_EQ(m.register_server(), S_OK);
  ExpectEntries(ScriptEntries(module_));
  ExpectEntries(PlatformEntries(module_));

  ASSERT_EQ(m.unregister_server(), S_OK);
  ExpectNoOwnKeys();
  // Both roots still hold an unrelated subkey here, so unregistration may remove its own keys
  // below them but not the roots.
  EXPECT_TRUE(Exists(L"AppID"));
  EXPECT_TRUE(Exists(L"CLSID"));
  EXPECT_EQ(Get(L"AppID\\{11111111-0000-0000-0000-000000000001}"), L"other app");
  EXPECT_EQ(Get(L"CLSID\\{11111111-0000-0000-0000-000000000002}\\InprocServer32"), L"Z:\\other.so");
  EXPECT_EQ(Get(L"OrvikDsPlay.Other"), L"unrelated");
}

TEST_F(ServerRegistrationTest, RegisteringTwiceLeavesExactlyOneSet) {
  ServerModule m;
  ASSERT_TRUE(m.ok());
  ASSERT_EQ(m.register_server(), S_OK);
  // The full text is kept because it also shows extra keys or duplicates, which a lookup of the
  // listed entries would not notice.
  const std::string once = RegistryText();
  // A leftover below the class key (from an older version, say) goes with the rewrite.
  ASSERT_EQ(Put(std::wstring(kPlayerKey) + L"\\Stale", L"old"), ERROR_SUCCESS);
  // Stale adds a key that registration does not write, while this overwrites a value that it does.
  // The second registration has to undo both for the texts to match.
  ASSERT_EQ(Put(std::wstring(kPlayerKey) + L"\\InprocServer32", L"Z:\\elsewhere\\old.so"), ERROR_SUCCESS);

  ASSERT_EQ(m.register_server(), S_OK);
  EXPECT_FALSE(Exists(std::wstring(kPlayerKey) + L"\\Stale"));
  EXPECT_EQ(RegistryText(), once);
}

TEST_F(ServerRegistrationTest, TypeLibraryIsRegisteredFromTheModuleAndShippedBesideIt) {
  ServerModule m;
  ASSERT_TRUE(m.ok());
  ASSERT_EQ(m.register_server(), S_OK);

  // Listed in the library's index order; names[i] and kinds[i] describe the same type, so the two
  // arrays must change together.
  const wchar_t* const names[] = {L"IOrvikDsPlayer", L"IQuenCsMedia", L"IOrvikDsPlayerCallback", L"OrvikDsPlayer"};
  const TYPEKIND kinds[] = {TKIND_INTERFACE, TKIND_INTERFACE, TKIND_INTERFACE, TKIND_COCLASS};
  // ASSERT returns from the lambda only. A failed check on the registered library therefore still
  // lets the one on the file run.
  auto check_library = [&](ITypeLib* lib) {
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, LIBID_TolvaneOrvikDsPlay);
    EXPECT_EQ(attr->lcid, 0x409u);
    EXPECT_EQ(attr->wMajorVerNum, 1);
    EXPECT_EQ(attr->wMinorVerNum, 0);
    // The attribute block belongs to the library and goes back through it, after the last read of
    // attr.
    lib->ReleaseTLibAttr(attr);
    // An ASSERT, because the loop below indexes both four-element arrays and the library with the
    // same i.
    ASSERT_EQ(lib->GetTypeInfoCount(), 4u);
    for (UINT i = 0; i < 4; ++i) {
      TYPEKIND kind;
      ASSERT_EQ(lib->GetTypeInfoType(i, &kind), S_OK);
      EXPECT_EQ(kind, kinds[i]);
      BSTR name = nullptr;
      // The outputs not wanted are passed as null. The returned name belongs to the caller, hence
      // the SysFreeString after the comparison.
      ASSERT_EQ(lib->GetDocumentation(static_cast<INT>(i), &name, nullptr, nullptr, nullptr), S_OK);
      EXPECT_EQ(std::wstring(name), names[i]);
      SysFreeString(name);
    }
    ComPtr<ITypeInfo> coclass;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(CLSID_OrvikDsPlayer, coclass.put()), S_OK);
    BSTR help = nullptr;
    // MEMBERID_NIL asks for the documentation of the type itself instead of one of its members.
    ASSERT_EQ(coclass->GetDocumentation(MEMBERID_NIL, nullptr, &help, nullptr, nullptr), S_OK);
    EXPECT_EQ(std::wstring(help), L"OrvikDsPlayer Class");
    SysFreeString(help);
    ComPtr<ITypeInfo> player;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(IID_IOrvikDsPlayer, player.put()), S_OK);
    const wchar_t* const methods[] = {L"SetDsPlayerCsManager", L"OpenDsPlayer", L"SetPlayerCallback"};
    for (UINT i = 0; i < 3; ++i) {
      BSTR method = nullptr;
      UINT count = 0;
      // Member ids count up from 0x60000000 in the order of methods[], so OpenDsPlayer is looked
      // up as 0x60000001. With room for one name, the call yields the method name without its
      // parameter names.
      ASSERT_EQ(player->GetNames(0x60000000 + static_cast<MEMBERID>(i), &method, 1, &count), S_OK);
      EXPECT_EQ(std::wstring(method), methods[i]);
      SysFreeString(method);
    }
  };

  ComPtr<ITypeLib> registered;
  // This load finds the library by id through the registry, while the one below goes by path; both
  // must give the same contents.
  ASSERT_EQ(LoadRegTypeLib(LIBID_TolvaneOrvikDsPlay, 1, 0, 0x409, registered.put()), S_OK);
  check_library(registered.get());
  // Swaps the extension after the last dot, so a module ending in .so is paired with the same name
  // ending in .tlb.
  const std::wstring beside = module_.substr(0, module_.rfind(L'.')) + L".tlb";
  ComPtr<ITypeLib> file;
  ASSERT_EQ(LoadTypeLib(beside.c_str(), file.put()), S_OK) << Narrow(beside);
  check_library(file.get());

  ASSERT_EQ(m.unregister_server(), S_OK);
  ComPtr<ITypeLib> gone;
  EXPECT_TRUE(FAILED(LoadRegTypeLib(LIBID_TolvaneOrvikDsPlay, 1, 0, 0x409, gone.put())));
}

// Unregistration runs class, type library, application id, proxy/stub, and stops at the first
// failure: with the type library's registration already gone, the class entries are removed and
// everything after that step stays.
TEST_F(ServerRegistrationTest, UnregistrationStopsAtTheFirstFailingStep) {
  ServerModule m;
  ASSERT_TRUE(m.ok());
  ASSERT_EQ(m.register_server(), S_OK);
  ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, L"TypeLib\\{76AB2367-3118-45E7-84FB-1BE17C423CDD}"), ERROR_SUCCESS);

  // The error of the failing step must reach the caller unchanged, not be replaced by a general
  // failure code.
  EXPECT_EQ(m.unregister_server(), TYPE_E_REGISTRYACCESS);
  EXPECT_FALSE(Exists(kPlayerKey));
  EXPECT_FALSE(Exists(L"OrvikDsPlay.OrvikDsPlayer"));
  // These two keys belong to the application id and proxy/stub steps, which come after the failing
  // one.
  EXPECT_EQ(Get(std::wstring(L"AppID\\") + kAppId), L"OrvikDsPlay");
  EXPECT_EQ(Get(std::wstring(L"CLSID\\") + kProxyStub), L"PSFactoryBuffer");
}

TEST_F(ServerRegistrationTest, DamagedRegistryFailsRegistrationAndIsLeftAsItWas) {
  ServerModule m;
  ASSERT_TRUE(m.ok());
  ASSERT_EQ(m.register_server(), S_OK);
  // Taken from a real registration, so the truncated case is a valid file cut at half its length.
  const std::string good = RegistryText();
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"truncated", good.substr(0, good.size() / 2)},
      {"garbled", "ORVIK-REGISTRY 1\n[AppID\n@=\"unterminated\nEND\n"},
  };
  for (const auto& c : cases) {
    // The module stays loaded while the file is replaced, so its entry points must read the file
    // anew and not rely on what they wrote earlier.
    WriteRegistryText(c.text);
    EXPECT_EQ(m.register_server(), HRESULT_FROM_WIN32(ERROR_BADDB)) << c.what;
    EXPECT_EQ(m.unregister_server(), HRESULT_FROM_WIN32(ERROR_BADDB)) << c.what;
    // RegistryText reads the file directly, without the registry functions, so it leaves the error
    // text checked next as the failed unregistration set it.
    EXPECT_EQ(RegistryText(), c.text) << c.what;
    EXPECT_NE(orvik::platform::RegistryErrorText().find("damaged"), std::string::npos) << c.what;
  }
}

// A module opened directly (no DllMain call) still finds its own file and resources.
TEST_F(ServerRegistrationTest, ModuleOpenedWithoutItsEntryPointRegistersItsOwnPath) {
  // Opened by its native path, yet the entries below are expected in the drive form held in
  // module_. RTLD_NOW makes an unresolved symbol fail here instead of in the middle of
  // registration.
  void* dl = dlopen(ORVIK_SERVER_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(dl, nullptr) << dlerror();
  DllRegisterServerProc reg = nullptr;
  void* sym = dlsym(dl, "DllRegisterServer");
  ASSERT_NE(sym, nullptr);
  // Copies the address bytes, which avoids a cast from an object pointer to a function pointer.
  std::memcpy(&reg, &sym, sizeof reg);
  EXPECT_EQ(reg(), S_OK);
  ExpectEntries(ScriptEntries(module_));
  ExpectEntries(PlatformEntries(module_));
  // Must follow the last call through reg, whose code may be unmapped from here on.
  dlclose(dl);
}

}  // namespace
}  // namespace orvik::test
