// Type libraries: the text description, the binary form and its damage, reading through
// ITypeLib/ITypeInfo from a file and from a module resource, and registration keys.
#include "orvik/platform/registry/typelib.h"

#include "orvik/platform/com/com_ptr.h"
#include "orvik/platform/registry/typelib_writer.h"
#include "orvik/platform/win32/paths.h"
#include "orvik/test/temp_registry.h"
#include "test_answer.h"

namespace orvik::testing {
namespace {

using orvik::platform::TypeLibDescription;

// The component's own library, as its server describes it.
constexpr char kPlayerLibrary[] = R"(library TolvaneOrvikDsPlay
uuid {76AB2367-3118-45E7-84FB-1BE17C423CDD}
version 1.0
lcid 0x409
help "Tolvane OrvikDsPlay 1.0 Type Library"

interface IOrvikDsPlayer   # the player
uuid {9799EF10-1448-442C-9FBA-7DE0AA6050A6}
flags dual oleautomation
inherits 7
methods SetDsPlayerCsManager SetPlayerCallback
method OpenDsPlayer

interface IQuenCsMedia
uuid {11111111-2222-3333-4444-555555555555}
method GetProperty

interface IOrvikDsPlayerCallback
uuid {66666666-7777-8888-9999-AAAAAAAAAAAA}
help "with \"quotes\""
method OnPlayerEvent

coclass OrvikDsPlayer
uuid {5EA71427-D7CD-4486-BB57-5E7EA0BC3F20}
help "OrvikDsPlayer Class"
flags cancreate
implements IOrvikDsPlayer default
)";

// The three identifiers repeat uuid lines of kPlayerLibrary in binary form, so text and constants
// must change together. The first three groups become numbers, while the last two keep their
// written byte order: 84FB-1BE17C423CDD becomes 0x84, 0xFB, 0x1B and so on.
const GUID kLibId = {0x76AB2367, 0x3118, 0x45E7, {0x84, 0xFB, 0x1B, 0xE1, 0x7C, 0x42, 0x3C, 0xDD}};
const IID kPlayerIid = {0x9799EF10, 0x1448, 0x442C, {0x9F, 0xBA, 0x7D, 0xE0, 0xAA, 0x60, 0x50, 0xA6}};
const CLSID kPlayerClsid = {0x5EA71427, 0xD7CD, 0x4486, {0xBB, 0x57, 0x5E, 0x7E, 0xA0, 0xBC, 0x3F, 0x20}};

// Parses the shared text afresh on each call, so a test may change its copy without touching
// another test's. The check is an EXPECT because ASSERT macros need a function returning void;
// after a parse failure the caller still gets whatever the parser left in lib.
TypeLibDescription PlayerLibrary() {
  TypeLibDescription lib;
  std::string error;
  EXPECT_EQ(orvik::platform::ParseTypeLibSource(kPlayerLibrary, &lib, &error), S_OK) << error;
  return lib;
}

// Takes ownership of the BSTR: copies it, frees it, and leaves the caller's pointer unusable. The
// length comes from SysStringLen, so embedded nulls survive. A null pointer becomes "<null>",
// which fails a comparison readably and differs from an empty string.
std::wstring Take(BSTR b) {
  std::wstring s = b ? std::wstring(b, SysStringLen(b)) : L"<null>";
  SysFreeString(b);
  return s;
}

class TypeLibTest : public test::TempRegistryTest {
 protected:
  // Writes the library into the test's scratch directory and returns the drive-form path that
  // LoadTypeLib and the registry entries use. A test needing two libraries at once must pass a
  // second name, or the files would share one path.
  std::wstring WriteLibrary(const TypeLibDescription& lib, const char* name = "player.tlb") {
    std::wstring path = orvik::platform::ToDrivePath(dir_ + "/" + name);
    EXPECT_EQ(orvik::platform::WriteTypeLibFile(lib, path), S_OK);
    return path;
  }
};

// Follows one library from file to objects: first the library itself, then its entries by index,
// then an interface and a coclass by GUID, and last the links between them.
TEST_F(TypeLibTest, LibraryReadsBackWithItsAttributesAndEntries) {
  const std::wstring path = WriteLibrary(PlayerLibrary());
  ComPtr<ITypeLib> lib;
  ASSERT_EQ(LoadTypeLib(path.c_str(), lib.put()), S_OK);

  TLIBATTR* attr = nullptr;
  ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, kLibId);
  EXPECT_EQ(attr->lcid, 0x409u);
  EXPECT_EQ(attr->syskind, SYS_WIN32);
  EXPECT_EQ(attr->wMajorVerNum, 1);
  EXPECT_EQ(attr->wMinorVerNum, 0);
  // The attribute block belongs to the library and is handed back here, so every field has to be
  // read before this call. The same pairing holds for GetTypeAttr and ReleaseTypeAttr below.
  lib->ReleaseTLibAttr(attr);
  BSTR name = nullptr, doc = nullptr;
  // Index -1 asks for the library's own name and help text; indexes from 0 upward name its
  // entries.
  ASSERT_EQ(lib->GetDocumentation(-1, &name, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(Take(name), L"TolvaneOrvikDsPlay");
  EXPECT_EQ(Take(doc), L"Tolvane OrvikDsPlay 1.0 Type Library");

  // Three interfaces and one coclass, in the order of the source text. The loop and the containing
  // index 3 checked later both depend on that order being kept.
  ASSERT_EQ(lib->GetTypeInfoCount(), 4u);
  const wchar_t* names[] = {L"IOrvikDsPlayer", L"IQuenCsMedia", L"IOrvikDsPlayerCallback", L"OrvikDsPlayer"};
  const TYPEKIND kinds[] = {TKIND_INTERFACE, TKIND_INTERFACE, TKIND_INTERFACE, TKIND_COCLASS};
  for (UINT i = 0; i < 4; ++i) {
    TYPEKIND kind;
    ASSERT_EQ(lib->GetTypeInfoType(i, &kind), S_OK);
    EXPECT_EQ(kind, kinds[i]);
    ASSERT_EQ(lib->GetDocumentation(static_cast<INT>(i), &name, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(Take(name), names[i]);
  }
  // Index 4 is one past the last entry, the nearest value that has to be refused.
  EXPECT_EQ(lib->GetDocumentation(4, &name, nullptr, nullptr, nullptr), TYPE_E_ELEMENTNOTFOUND);
  ComPtr<ITypeInfo> none;
  EXPECT_EQ(lib->GetTypeInfo(4, none.put()), TYPE_E_ELEMENTNOTFOUND);
  EXPECT_EQ(lib->GetTypeInfoOfGuid(IID_IAnswer, none.put()), TYPE_E_ELEMENTNOTFOUND);

  // The interface: its attributes and methods by name and member id.
  ComPtr<ITypeInfo> player;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(kPlayerIid, player.put()), S_OK);
  TYPEATTR* ta = nullptr;
  ASSERT_EQ(player->GetTypeAttr(&ta), S_OK);
  EXPECT_EQ(ta->guid, kPlayerIid);
  EXPECT_EQ(ta->typekind, TKIND_INTERFACE);
  // The count joins both spellings in the source: two names on the "methods" line and one on the
  // "method" line.
  EXPECT_EQ(ta->cFuncs, 3);
  // The table size counts inherited slots too: 7 from "inherits 7" plus the 3 own methods gives 10
  // pointers, which is 80 bytes where a pointer takes 8.
  EXPECT_EQ(ta->cbSizeVft, 10 * sizeof(void*));
  EXPECT_EQ(ta->wTypeFlags, TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION);
  player->ReleaseTypeAttr(ta);
  // Deliberately in lower case: the lookup ignores case, while GetNames below must return the
  // spelling of the source.
  LPOLESTR open = const_cast<LPOLESTR>(L"opendsplayer");
  MEMBERID id = 0;
  ASSERT_EQ(player->GetIDsOfNames(&open, 1, &id), S_OK);
  // Member ids count up from 0x60000000 in source order. OpenDsPlayer is the third method, index
  // 2, hence 0x60000002; 0x60000003 is therefore the first id without a method.
  EXPECT_EQ(id, 0x60000002);
  BSTR method = nullptr;
  UINT count = 0;
  ASSERT_EQ(player->GetNames(id, &method, 1, &count), S_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(Take(method), L"OpenDsPlayer");
  LPOLESTR unknown = const_cast<LPOLESTR>(L"Play");
  EXPECT_EQ(player->GetIDsOfNames(&unknown, 1, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(player->GetDocumentation(0x60000003, &name, nullptr, nullptr, nullptr), TYPE_E_ELEMENTNOTFOUND);

  // The coclass: its one implemented interface, marked default, leads back to the interface.
  ComPtr<ITypeInfo> coclass;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(kPlayerClsid, coclass.put()), S_OK);
  ASSERT_EQ(coclass->GetTypeAttr(&ta), S_OK);
  EXPECT_EQ(ta->cImplTypes, 1);
  EXPECT_EQ(ta->wTypeFlags, TYPEFLAG_FCANCREATE);
  coclass->ReleaseTypeAttr(ta);
  // MEMBERID_NIL selects the type itself instead of one of its members.
  ASSERT_EQ(coclass->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(Take(name), L"OrvikDsPlayer");
  EXPECT_EQ(Take(doc), L"OrvikDsPlayer Class");
  INT flags = 0;
  ASSERT_EQ(coclass->GetImplTypeFlags(0, &flags), S_OK);
  EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT);
  EXPECT_EQ(coclass->GetImplTypeFlags(1, &flags), TYPE_E_ELEMENTNOTFOUND);
  // The reference is only a token. It has to be turned into a type through GetRefTypeInfo, here on
  // the same coclass that issued it.
  HREFTYPE ref = 0;
  ASSERT_EQ(coclass->GetRefTypeOfImplType(0, &ref), S_OK);
  ComPtr<ITypeInfo> implemented;
  ASSERT_EQ(coclass->GetRefTypeInfo(ref, implemented.put()), S_OK);
  ASSERT_EQ(implemented->GetTypeAttr(&ta), S_OK);
  EXPECT_EQ(ta->guid, kPlayerIid);
  implemented->ReleaseTypeAttr(ta);
  ComPtr<ITypeLib> container;
  UINT index = 0;
  ASSERT_EQ(coclass->GetContainingTypeLib(container.put(), &index), S_OK);
  // The very same library object must come back, not a second one loaded from the file.
  EXPECT_EQ(container.get(), lib.get());
  EXPECT_EQ(index, 3u);

  // The last reference may be a TypeInfo's: the library stays alive for it.
  lib.reset();
  // container points to the same object as lib, so both have to go before the type infos alone
  // keep the library alive.
  container.reset();
  ASSERT_EQ(player->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(Take(name), L"IOrvikDsPlayer");
}

// A module path may end in a backslash and a resource number. Without a suffix the load gives the
// same library as "\1"; number 2, a module without a library and a missing file all give
// TYPE_E_CANTLOADLIBRARY.
TEST_F(TypeLibTest, LoadsFromAModuleResource) {
  const std::wstring module = orvik::platform::ToDrivePath(REGISTRY_TEST_MODULE);
  struct Case {
    std::wstring path;
    HRESULT expected;
  } cases[] = {
      {module, S_OK},
      {module + L"\\1", S_OK},
      {module + L"\\2", TYPE_E_CANTLOADLIBRARY},
      {orvik::platform::ToDrivePath(REGISTRY_BARE_MODULE), TYPE_E_CANTLOADLIBRARY},
      {orvik::platform::ToDrivePath(dir_ + "/absent.tlb"), TYPE_E_CANTLOADLIBRARY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(orvik::platform::WideToUtf8(c.path));
    ComPtr<ITypeLib> lib;
    ASSERT_EQ(LoadTypeLib(c.path.c_str(), lib.put()), c.expected);
    if (FAILED(c.expected)) {
      // A failed load must leave the caller's pointer null, so nobody releases or uses a stale
      // object.
      EXPECT_EQ(lib.get(), nullptr);
      continue;
    }
    BSTR name = nullptr;
    ASSERT_EQ(lib->GetDocumentation(-1, &name, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(Take(name), L"OrvikRegistryTestLib");
    ComPtr<ITypeInfo> answer;
    EXPECT_EQ(lib->GetTypeInfoOfGuid(IID_IAnswer, answer.put()), S_OK);
  }
}

// Starts from one good serialized library and damages copies of it, so each refusal is due to that
// single change. The good bytes are parsed first to prove that the starting point is valid.
TEST_F(TypeLibTest, DamagedLibrariesAreRefusedWithoutReadingPastTheirEnd) {
  const std::vector<BYTE> good = orvik::platform::SerializeTypeLib(PlayerLibrary());
  TypeLibDescription out;
  ASSERT_EQ(orvik::platform::ParseTypeLib(good.data(), good.size(), &out), S_OK);
  EXPECT_EQ(out.entries.size(), 4u);
  // The source text escapes the inner quotes; the stored help holds them bare.
  EXPECT_EQ(out.entries[2].help, L"with \"quotes\"");
  // Every truncation, each in a buffer of exactly its size so ASan sees any over-read.
  for (size_t n = 0; n < good.size(); ++n) {
    // The lengths run from 0, an empty buffer, to one byte short of the whole. Either error code
    // is accepted at every length.
    std::vector<BYTE> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    HRESULT hr = orvik::platform::ParseTypeLib(cut.data(), cut.size(), &out);
    EXPECT_TRUE(hr == TYPE_E_INVDATAREAD || hr == TYPE_E_CANTLOADLIBRARY) << n;
  }
  // A flipped bit leaves the size unchanged, so a length check alone cannot catch it. The
  // positions cover the front, the middle and the last few bytes.
  for (size_t at : {size_t{20}, good.size() / 2, good.size() - 5}) {
    std::vector<BYTE> flipped = good;
    flipped[at] ^= 0x40;
    EXPECT_EQ(orvik::platform::ParseTypeLib(flipped.data(), flipped.size(), &out), TYPE_E_INVDATAREAD) << at;
  }
  std::vector<BYTE> newer = good;
  // This byte decides whether the format is supported. The change also makes the content differ
  // from what was written, yet the answer must be "unsupported format" and not "damaged data", so
  // this byte has to be judged first.
  newer[4] = 2;
  EXPECT_EQ(orvik::platform::ParseTypeLib(newer.data(), newer.size(), &out), TYPE_E_UNSUPFORMAT);
  std::vector<BYTE> longer = good;
  // One surplus byte is enough for a refusal: the size must match exactly, not merely suffice.
  longer.push_back(0);
  EXPECT_EQ(orvik::platform::ParseTypeLib(longer.data(), longer.size(), &out), TYPE_E_INVDATAREAD);

  // Through LoadTypeLib: a file that is no library at all.
  const std::wstring junk = orvik::platform::ToDrivePath(dir_ + "/junk.tlb");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before LoadTypeLib opens it.
  std::ofstream(dir_ + "/junk.tlb") << "MSFT not ours";
  ComPtr<ITypeLib> lib;
  EXPECT_EQ(LoadTypeLib(junk.c_str(), lib.put()), TYPE_E_CANTLOADLIBRARY);
}

TEST_F(TypeLibTest, DescriptionErrorsNameTheirLine) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"interface I\n", "line 1: the description starts with 'library NAME'"},
      {"library L\nfrobnicate\n", "line 2: unknown directive 'frobnicate'"},
      {"library L\nuuid {nope}\n", "line 2: uuid needs"},
      {"library L\ncoclass C\nimplements IMissing default\n", "line 3: no interface named 'IMissing'"},
      {"library L\ninterface I\nimplements I\n", "line 3: implements belongs to a coclass"},
      {"library L\nhelp \"unterminated\n", "line 2: unterminated string"},
      {"library L\ncoclass C\nflags sparkly\n", "line 3: unknown flag"},
  };
  for (const Case& c : cases) {
    TypeLibDescription lib;
    std::string error;
    EXPECT_EQ(orvik::platform::ParseTypeLibSource(c.text, &lib, &error), E_INVALIDARG) << c.text;
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
}

TEST_F(TypeLibTest, RegistrationWritesAndRemovesThePlatformKeys) {
  const std::wstring path = WriteLibrary(PlayerLibrary());
  ComPtr<ITypeLib> lib;
  ASSERT_EQ(LoadTypeLib(path.c_str(), lib.put()), S_OK);
  // A bystander key: unregistering the library must leave it alone, which is checked further down.
  ASSERT_EQ(Put(L"Interface\\{00000000-1111-2222-3333-444444444444}", L"IUnrelated"), ERROR_SUCCESS);
  ASSERT_EQ(RegisterTypeLib(lib.get(), path.c_str(), L"Z:\\help"), S_OK);

  const std::wstring tl = L"TypeLib\\{76AB2367-3118-45E7-84FB-1BE17C423CDD}\\1.0";
  EXPECT_EQ(Get(tl.c_str()), L"Tolvane OrvikDsPlay 1.0 Type Library");
  EXPECT_EQ(Get((tl + L"\\FLAGS").c_str()), L"0");
  EXPECT_EQ(Get((tl + L"\\HELPDIR").c_str()), L"Z:\\help");
  // The language level of the key is hexadecimal without a prefix, so 0x409 becomes "409" and the
  // neutral language 0 becomes "0".
  EXPECT_EQ(Get((tl + L"\\409\\win32").c_str()), path);
  const wchar_t* interfaces[][2] = {{L"{9799EF10-1448-442C-9FBA-7DE0AA6050A6}", L"IOrvikDsPlayer"},
                                    {L"{11111111-2222-3333-4444-555555555555}", L"IQuenCsMedia"},
                                    {L"{66666666-7777-8888-9999-AAAAAAAAAAAA}", L"IOrvikDsPlayerCallback"}};
  for (const auto& itf : interfaces) {
    const std::wstring key = std::wstring(L"Interface\\") + itf[0];
    EXPECT_EQ(Get(key.c_str()), itf[1]);
    // All three interfaces get this same proxy entry, although only IOrvikDsPlayer carries the
    // oleautomation flag.
    EXPECT_EQ(Get((key + L"\\ProxyStubClsid32").c_str()), L"{00020424-0000-0000-C000-000000000046}");
    EXPECT_EQ(Get((key + L"\\TypeLib").c_str()), L"{76AB2367-3118-45E7-84FB-1BE17C423CDD}");
    EXPECT_EQ(Get((key + L"\\TypeLib").c_str(), L"Version"), L"1.0");
  }
  EXPECT_FALSE(Exists(L"Interface\\{5EA71427-D7CD-4486-BB57-5E7EA0BC3F20}")) << "coclasses are not interfaces";

  ComPtr<ITypeLib> again;
  // Here the library is found through the keys just written, by id, version and language, with no
  // path given.
  ASSERT_EQ(LoadRegTypeLib(kLibId, 1, 0, 0x409, again.put()), S_OK);
  EXPECT_EQ(again->GetTypeInfoCount(), 4u);

  // Another version of the same library stays registered when 1.0 goes.
  TypeLibDescription v2 = PlayerLibrary();
  v2.major = 2;
  v2.lcid = 0;
  // Keeps only the first interface, and the next line gives it another IID. Versions 1.0 and 2.0
  // then share the library id but no interface key, so it is clear which unregistration removes
  // which key.
  v2.entries.resize(1);
  v2.entries[0].guid = IID_IAnswer;
  const std::wstring path2 = WriteLibrary(v2, "player2.tlb");
  ComPtr<ITypeLib> lib2;
  ASSERT_EQ(LoadTypeLib(path2.c_str(), lib2.put()), S_OK);
  ASSERT_EQ(RegisterTypeLib(lib2.get(), path2.c_str(), nullptr), S_OK);
  // With no help directory given, registration stores the folder of the library file: the path up
  // to its last backslash.
  EXPECT_EQ(Get(L"TypeLib\\{76AB2367-3118-45E7-84FB-1BE17C423CDD}\\2.0\\HELPDIR"), path2.substr(0, path2.rfind(L'\\')));

  ASSERT_EQ(UnRegisterTypeLib(kLibId, 1, 0, 0x409, SYS_WIN32), S_OK);
  EXPECT_FALSE(Exists(tl.c_str()));
  for (const auto& itf : interfaces) EXPECT_FALSE(Exists((std::wstring(L"Interface\\") + itf[0]).c_str()));
  EXPECT_TRUE(Exists(L"TypeLib\\{76AB2367-3118-45E7-84FB-1BE17C423CDD}\\2.0\\0\\win32"));
  EXPECT_TRUE(Exists(L"Interface\\{6C1F7D21-3B7A-4E55-9A55-0D2C1B9E4A11}"));
  EXPECT_EQ(Get(L"Interface\\{00000000-1111-2222-3333-444444444444}"), L"IUnrelated");
  // The version is already gone, so a second removal is an error and not a silent success.
  EXPECT_EQ(UnRegisterTypeLib(kLibId, 1, 0, 0x409, SYS_WIN32), TYPE_E_REGISTRYACCESS);

  ASSERT_EQ(UnRegisterTypeLib(kLibId, 2, 0, 0, SYS_WIN32), S_OK);
  EXPECT_FALSE(Exists(L"TypeLib\\{76AB2367-3118-45E7-84FB-1BE17C423CDD}")) << "removed once empty";
  EXPECT_TRUE(Exists(L"TypeLib")) << "the parent stays";
  EXPECT_FALSE(Exists(L"Interface\\{6C1F7D21-3B7A-4E55-9A55-0D2C1B9E4A11}"));
}

// Null arguments are tried while the registry is still intact, since a damaged one would bring in
// a second reason to fail.
TEST_F(TypeLibTest, RegistrationFailuresAreReported) {
  const std::wstring path = WriteLibrary(PlayerLibrary());
  ComPtr<ITypeLib> lib;
  ASSERT_EQ(LoadTypeLib(path.c_str(), lib.put()), S_OK);
  EXPECT_EQ(RegisterTypeLib(nullptr, path.c_str(), nullptr), E_INVALIDARG);
  EXPECT_EQ(RegisterTypeLib(lib.get(), nullptr, nullptr), E_INVALIDARG);
  WriteRegistryText("ORVIK-REGISTRY 1\n[TypeLib]\n");  // truncated
  EXPECT_EQ(RegisterTypeLib(lib.get(), path.c_str(), nullptr), HRESULT_FROM_WIN32(ERROR_BADDB));
  EXPECT_EQ(UnRegisterTypeLib(kLibId, 1, 0, 0x409, SYS_WIN32), HRESULT_FROM_WIN32(ERROR_BADDB));
  // Neither failed call may rewrite the damaged store; its text has to stay exactly as it was.
  EXPECT_EQ(RegistryText(), "ORVIK-REGISTRY 1\n[TypeLib]\n");
}

}  // namespace
}  // namespace orvik::testing
