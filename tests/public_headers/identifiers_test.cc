// The component's identifiers have their published values and are told apart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvik/orvik.h"
#include "orvik/platform/com/guid.h"

namespace {

// A GUID's text is 38 characters with its braces, and StringFromGUID2 counts the terminator as
// well, hence 39. The 40-element buffer leaves one to spare.
std::wstring Text(REFGUID guid) {
  wchar_t buffer[40] = {};
  EXPECT_EQ(StringFromGUID2(guid, buffer, 40), 39);
  return buffer;
}

struct NamedId {
  const char* name;
  // Points at the library's own constant, so the tests read the symbol a host links against.
  const GUID* id;
  const wchar_t* text;
};

const std::vector<NamedId>& PublishedIds() {
  // Built on first use and then shared by both tests. The proxy/stub class is left out because it
  // would fail the pairwise check against the first entry.
  static const std::vector<NamedId> ids = {
      {"IID_IOrvikDsPlayer", &IID_IOrvikDsPlayer, L"{9799EF10-1448-442C-9FBA-7DE0AA6050A6}"},
      {"IID_IQuenCsMedia", &IID_IQuenCsMedia, L"{8FFCDCA9-65D4-43B0-997A-B8FD4076BF62}"},
      {"IID_IOrvikDsPlayerCallback", &IID_IOrvikDsPlayerCallback, L"{B211D3E8-7529-4A67-A4D6-2CDCD8586B93}"},
      {"IID_ICsManager", &IID_ICsManager, L"{F83FAAE0-3FB9-4444-93B2-EC6A0892C8D8}"},
      {"IID_IDsPlayerGraph", &IID_IDsPlayerGraph, L"{910B3FC1-45EC-4814-8443-089DB9BCB855}"},
      {"IID_IDsPlayerControl", &IID_IDsPlayerControl, L"{8A803A4D-CC5A-47BB-8DEF-6EF042830621}"},
      {"IID_IDsPlayerAudio", &IID_IDsPlayerAudio, L"{6BF69207-C153-465F-8EAD-47B676E62276}"},
      {"CLSID_OrvikDsPlayer", &CLSID_OrvikDsPlayer, L"{5EA71427-D7CD-4486-BB57-5E7EA0BC3F20}"},
      {"LIBID_TolvaneOrvikDsPlay", &LIBID_TolvaneOrvikDsPlay, L"{76AB2367-3118-45E7-84FB-1BE17C423CDD}"},
      {"APPID_OrvikDsPlay", &APPID_OrvikDsPlay, L"{C366C4EC-B0D6-4CE0-A714-0277EEF2BE60}"},
  };
  return ids;
}

TEST(PublicIdentifiers, HaveTheirPublishedText) {
  for (const NamedId& entry : PublishedIds()) {
    EXPECT_EQ(Text(*entry.id), entry.text) << entry.name;
    // And back: the text form parses to the same bytes a host would compile in.
    GUID parsed = GUID_NULL;
    EXPECT_EQ(CLSIDFromString(entry.text, &parsed), S_OK) << entry.name;
    // parsed starts as GUID_NULL, so a parse that writes nothing also fails here.
    EXPECT_TRUE(IsEqualGUID(parsed, *entry.id)) << entry.name;
  }
}

TEST(PublicIdentifiers, AreDistinctExceptTheProxyStubClass) {
  const auto& ids = PublishedIds();
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_FALSE(IsEqualGUID(*ids[i].id, GUID_NULL)) << ids[i].name;
    // Starting at i + 1 compares each pair once and never an entry with itself; ten entries give
    // 45 pairs.
    for (size_t j = i + 1; j < ids.size(); ++j) {
      EXPECT_FALSE(IsEqualGUID(*ids[i].id, *ids[j].id)) << ids[i].name << " vs " << ids[j].name;
    }
  }
  // The proxy/stub class shares the entry interface's value by design.
  EXPECT_TRUE(IsEqualGUID(CLSID_OrvikDsPlayProxyStub, IID_IOrvikDsPlayer));
  EXPECT_EQ(Text(CLSID_OrvikDsPlayProxyStub), L"{9799EF10-1448-442C-9FBA-7DE0AA6050A6}");
}

}  // namespace
