// The registrar against an in-memory registry: both directions, the key flags, replacements,
// quoting, and syntax errors that change nothing.

#include "orvik/platform/kit/registrar.h"

#include <gtest/gtest.h>

#include "memory_registry.h"

namespace orvik::test {
namespace {

using orvik::kit::kRegistrarSyntaxError;
using orvik::kit::Registrar;
using orvik::kit::RegistryRoot;

// Feeds registration scripts to a Registrar that writes into a MemoryRegistry, then compares
// Dump() with the keys and values that should be left. The fixture binds the two and adds the
// %APPID% and %MODULE% replacements, which these two scripts need in order to parse. The same
// script text serves both directions: RegisterScript creates what it names and UnregisterScript
// removes it, with flags such as NoRemove and ForceRemove changing what happens to a key. A script
// is parsed in full first, so a syntax error leaves the registry untouched, which the tests check
// through reg.calls.
constexpr const wchar_t* kAppScript =
    LR"(HKCR
{
    NoRemove AppID
    {
        '%APPID%' = s 'OrvikDsPlay'
        'OrvikDsPlay.DLL'
        {
            val AppID = s '%APPID%'
        }
    }
}
)";

// CLSID is NoRemove because keys of other classes stand below it, while the class's own key is
// ForceRemove, so it is emptied before it is written again. The braces around the unquoted class
// id belong to the key name; a brace standing alone opens or closes a block.
constexpr const wchar_t* kClassScript =
    LR"(HKCR
{
    OrvikDsPlay.OrvikDsPlayer.1 = s 'OrvikDsPlayer Class'
    {
        CLSID = s '{5EA71427-D7CD-4486-BB57-5E7EA0BC3F20}'
    }
    NoRemove CLSID
    {
        ForceRemove {5EA71427-D7CD-4486-BB57-5E7EA0BC3F20} = s 'OrvikDsPlayer Class'
        {
            ProgID = s 'OrvikDsPlay.OrvikDsPlayer.1'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Both'
            }
            'TypeLib' = s '{76AB2367-3118-45E7-84FB-1BE17C423CDD}'
        }
    }
}
)";

class RegistrarTest : public ::testing::Test {
 protected:
  RegistrarTest() : registrar(reg) {
    registrar.AddReplacement(L"APPID", L"{C366C4EC-B0D6-4CE0-A714-0277EEF2BE60}");
    // The apostrophe and the backslashes have to reach the registry as they are: replacement text
    // is plain data, not script text with quoting rules.
    registrar.AddReplacement(L"MODULE", L"Z:\\opt\\it's here\\OrvikDsPlay.so");
  }
  // Members are constructed in the order of declaration, so reg has to stand before the registrar
  // that is built from it.
  MemoryRegistry reg;
  Registrar registrar;
};

// A line without a bar is a key; one with a bar is a value, written as name=type:data, with @ for
// the default value. Key and value names are in lower case, while data keeps its case. The lines
// are in character order, where a backslash comes before a bar, so the subkeys of a key precede
// its own values.
const std::vector<std::wstring> kRegistered = {
    L"appid",
    L"appid\\orvikdsplay.dll",
    L"appid\\orvikdsplay.dll|appid=s:{C366C4EC-B0D6-4CE0-A714-0277EEF2BE60}",
    L"appid\\{c366c4ec-b0d6-4ce0-a714-0277eef2be60}",
    L"appid\\{c366c4ec-b0d6-4ce0-a714-0277eef2be60}|@=s:OrvikDsPlay",
    L"clsid",
    L"clsid\\{5ea71427-d7cd-4486-bb57-5e7ea0bc3f20}",
    L"clsid\\{5ea71427-d7cd-4486-bb57-5e7ea0bc3f20}\\inprocserver32",
    L"clsid\\{5ea71427-d7cd-4486-bb57-5e7ea0bc3f20}\\inprocserver32|@=s:Z:\\opt\\it's here\\OrvikDsPlay.so",
    L"clsid\\{5ea71427-d7cd-4486-bb57-5e7ea0bc3f20}\\inprocserver32|threadingmodel=s:Both",
    L"clsid\\{5ea71427-d7cd-4486-bb57-5e7ea0bc3f20}\\progid",
    L"clsid\\{5ea71427-d7cd-4486-bb57-5e7ea0bc3f20}\\progid|@=s:OrvikDsPlay.OrvikDsPlayer.1",
    L"clsid\\{5ea71427-d7cd-4486-bb57-5e7ea0bc3f20}\\typelib",
    L"clsid\\{5ea71427-d7cd-4486-bb57-5e7ea0bc3f20}\\typelib|@=s:{76AB2367-3118-45E7-84FB-1BE17C423CDD}",
    L"clsid\\{5ea71427-d7cd-4486-bb57-5e7ea0bc3f20}|@=s:OrvikDsPlayer Class",
    L"orvikdsplay.orvikdsplayer.1",
    L"orvikdsplay.orvikdsplayer.1\\clsid",
    L"orvikdsplay.orvikdsplayer.1\\clsid|@=s:{5EA71427-D7CD-4486-BB57-5E7EA0BC3F20}",
    L"orvikdsplay.orvikdsplayer.1|@=s:OrvikDsPlayer Class",
};

TEST_F(RegistrarTest, RegisteringTwiceLeavesOneSetOfKeys) {
  ASSERT_EQ(registrar.RegisterScript(kAppScript), S_OK);
  ASSERT_EQ(registrar.RegisterScript(kClassScript), S_OK);
  EXPECT_EQ(reg.Dump(), kRegistered);
  // Leftovers of an older registration below the ForceRemove key go on re-registration.
  reg.CreateKey(RegistryRoot::ClassesRoot, L"CLSID\\{5EA71427-D7CD-4486-BB57-5E7EA0BC3F20}\\Stale");
  ASSERT_EQ(registrar.RegisterScript(kAppScript), S_OK);
  ASSERT_EQ(registrar.RegisterScript(kClassScript), S_OK);
  EXPECT_EQ(reg.Dump(), kRegistered);
}

TEST_F(RegistrarTest, UnregisteringKeepsNoRemoveKeysAndWhatElseStandsBelowThem) {
  // This key, the default value of CLSID and the AppID key below belong to nobody in the scripts.
  // They stand below or on NoRemove keys and have to survive both directions.
  reg.CreateKey(RegistryRoot::ClassesRoot, L"CLSID\\{00000000-1111-2222-3333-444444444444}\\InprocServer32");
  reg.SetStringValue(RegistryRoot::ClassesRoot, L"CLSID", L"", L"kept default");
  reg.CreateKey(RegistryRoot::ClassesRoot, L"AppID\\SomeoneElse.DLL");
  ASSERT_EQ(registrar.RegisterScript(kAppScript), S_OK);
  ASSERT_EQ(registrar.RegisterScript(kClassScript), S_OK);
  ASSERT_EQ(registrar.UnregisterScript(kClassScript), S_OK);
  ASSERT_EQ(registrar.UnregisterScript(kAppScript), S_OK);
  EXPECT_EQ(reg.Dump(), (std::vector<std::wstring>{
                            L"appid",
                            L"appid\\someoneelse.dll",
                            L"clsid",
                            L"clsid\\{00000000-1111-2222-3333-444444444444}",
                            L"clsid\\{00000000-1111-2222-3333-444444444444}\\inprocserver32",
                            L"clsid|@=s:kept default",
                        }));
  // Unregistering what is not there is not an error.
  EXPECT_EQ(registrar.UnregisterScript(kClassScript), S_OK);
}

TEST_F(RegistrarTest, PlainKeysGoWithTheirWholeSubtreeOnUnregister) {
  ASSERT_EQ(registrar.RegisterScript(L"HKCR { A { B = s 'x' } }"), S_OK);
  // The script does not name this subkey. Since A carries no flag, unregistering deletes A with
  // all its contents, not just the B the script knows.
  reg.CreateKey(RegistryRoot::ClassesRoot, L"A\\NotNamed\\Deeper");
  ASSERT_EQ(registrar.UnregisterScript(L"HKCR { A { B = s 'x' } }"), S_OK);
  EXPECT_TRUE(reg.Dump().empty());
}

TEST_F(RegistrarTest, ValuesQuotingAndReplacements) {
  registrar.AddReplacement(L"NAME", L"Player");
  // Inside quotes a doubled apostrophe gives one apostrophe and %% gives one percent sign, so the
  // key becomes It's Player and its first default value 100% 'sure'. The later val with an empty
  // name writes the same default value again, which is why the dump shows only the second text.
  // Mask is the largest number that fits into 32 bits, 4294967295.
  const wchar_t* script =
      LR"(HKEY_CLASSES_ROOT {
    'It''s %NAME%' = s '100%% ''sure'''
    {
        val Count = d 42
        val Mask = d '0xFFFFFFFF'
        val '' = s 'empty name is the default'
    }
})";
  ASSERT_EQ(registrar.RegisterScript(script), S_OK);
  EXPECT_EQ(reg.Dump(), (std::vector<std::wstring>{
                            L"it's player",
                            L"it's player|@=s:empty name is the default",
                            L"it's player|count=d:42",
                            L"it's player|mask=d:4294967295",
                        }));
}

TEST_F(RegistrarTest, DeleteRemovesOnRegisterAndIsLeftAloneOnUnregister) {
  reg.CreateKey(RegistryRoot::ClassesRoot, L"Old\\Child");
  // Delete takes Old away together with Child, while Keep, which has no flag, is created.
  ASSERT_EQ(registrar.RegisterScript(L"HKCR { Delete Old { Child } Keep }"), S_OK);
  EXPECT_EQ(reg.Dump(), (std::vector<std::wstring>{L"keep"}));
  // Old is put back by hand so that the unregistration has something it could wrongly delete. Only
  // Keep goes this time.
  reg.CreateKey(RegistryRoot::ClassesRoot, L"Old");
  ASSERT_EQ(registrar.UnregisterScript(L"HKCR { Delete Old Keep }"), S_OK);
  EXPECT_EQ(reg.Dump(), (std::vector<std::wstring>{L"old"}));
}

TEST_F(RegistrarTest, SyntaxErrorsChangeNothingAndSayWhere) {
  struct Case {
    const wchar_t* script;
    size_t line;
  };
  const Case cases[] = {
      {L"HKCR\n{\n  A = s 'x'\n", 4},                // missing '}'
      {L"HKXX { A }", 1},                            // unknown root
      {L"HKCR { A = s unquoted }", 1},               // string values are quoted
      {L"HKCR { A = q 'x' }", 1},                    // unknown value type
      {L"HKCR {\n  A = s '%NOPE%'\n}", 2},           // unknown replacement
      {L"HKCR { A = s 'open }", 1},                  // unterminated quote
      {L"HKCR { A { val N = d 0x100000000 } }", 1},  // number out of range
      {L"HKCR { A { val N = d 12ab } }", 1},         // not a number
      {L"HKCR { val N = s 'x' }", 1},                // val outside a key
      {L"HKCR { A = }", 1},                          // value missing
      {L"HKCR { 'a\\b' }", 1},                       // a separator inside a name
      {L"HKCR { A { B } } }", 1},                    // stray '}'
  };
  for (const Case& c : cases) {
    // The count is reset for each script, so a write caused by one case is not blamed on the next.
    reg.calls = 0;
    EXPECT_EQ(registrar.RegisterScript(c.script), kRegistrarSyntaxError)
        << testing::PrintToString(std::wstring(c.script));
    EXPECT_EQ(reg.calls, 0) << "parsed before writing";
    EXPECT_EQ(registrar.LastError().line, c.line) << testing::PrintToString(std::wstring(c.script));
    EXPECT_GT(registrar.LastError().column, 0u);
    EXPECT_FALSE(registrar.LastError().message.empty());
    // Unregistering parses the whole script first as well, so a broken script cannot delete half
    // of its keys.
    EXPECT_EQ(registrar.UnregisterScript(c.script), kRegistrarSyntaxError);
    EXPECT_EQ(reg.calls, 0);
  }
  EXPECT_TRUE(reg.Dump().empty());
}

TEST_F(RegistrarTest, DeepNestingIsRefusedNotRecursedInto) {
  // With 201 opening and 201 closing braces the script is balanced, so the nesting depth is what
  // gets it refused. Without a limit, a parser that recurses for each level could exhaust the
  // stack on such input.
  std::wstring script = L"HKCR {";
  for (int i = 0; i < 200; ++i) script += L" K {";
  for (int i = 0; i < 200; ++i) script += L" }";
  script += L" }";
  EXPECT_EQ(registrar.RegisterScript(script), kRegistrarSyntaxError);
  EXPECT_EQ(reg.calls, 0);
}

TEST_F(RegistrarTest, SinkFailuresAreReturned) {
  reg.failWrites = REGDB_E_WRITEREGDB;
  EXPECT_EQ(registrar.RegisterScript(kClassScript), REGDB_E_WRITEREGDB);
  // Nothing is registered here, and missing keys alone would give S_OK. The registry's own failure
  // still has to come through.
  EXPECT_EQ(registrar.UnregisterScript(kClassScript), REGDB_E_WRITEREGDB);
}

TEST_F(RegistrarTest, Utf8ScriptsRegisterTheSameKeys) {
  // The byte pairs c3 bc, c3 9f and c3 a9 are the UTF-8 forms of U+00FC, U+00DF and U+00E9.
  // Decoding byte by byte would give two characters for each.
  ASSERT_EQ(registrar.RegisterScriptUtf8("HKCR { 'Gr\xc3\xbc\xc3\x9f' = s 'caf\xc3\xa9' }"), S_OK);
  EXPECT_EQ(reg.Dump(), (std::vector<std::wstring>{L"gr\u00fc\u00df", L"gr\u00fc\u00df|@=s:caf\u00e9"}));
}

}  // namespace
}  // namespace orvik::test
