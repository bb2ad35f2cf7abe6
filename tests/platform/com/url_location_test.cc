/*
 * Runs tables of names through ParseUrlLocation, one test for each kind of result: a local path, a
 * name that parses but is not local, and a syntax error. The first two both return S_OK, so a
 * caller has to look at kind before it uses path.
 */
#include "url_location.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using orvik::platform::ParseUrlLocation;
using orvik::platform::UrlLocation;
using Kind = UrlLocation::Kind;

TEST(UrlLocation, NamesMapToLocalPaths) {
  struct Case {
    const wchar_t* name;
    const wchar_t* path;
  };
  // Escapes are decoded after the query and fragment are cut off: %23hash%3F keeps its # and ?,
  // while ?query=1#fragment disappears. Drive forms in file URLs come out with backslashes, and a
  // bare D: gains its root.
  const Case cases[] = {
      {L"/music/a.m3u", L"/music/a.m3u"},
      {L"C:\\music\\a.m3u", L"C:\\music\\a.m3u"},
      {L"c:/music/a.m3u", L"c:/music/a.m3u"},  // plain paths go to the file API unchanged
      {L"list.m3u", L"list.m3u"},
      {L"file:///tmp/a%20b.m3u", L"/tmp/a b.m3u"},
      {L"file://localhost/tmp/x", L"/tmp/x"},
      {L"FILE://LocalHost/tmp/x", L"/tmp/x"},
      {L"file:/tmp/x", L"/tmp/x"},
      {L"file:///C:/music/a.m3u", L"C:\\music\\a.m3u"},
      {L"file:///C|/music/a.m3u", L"C:\\music\\a.m3u"},
      {L"file://C:/music/a.m3u", L"C:\\music\\a.m3u"},
      {L"file:///D:", L"D:\\"},
      {L"file:///tmp/caf%C3%A9.m3u", L"/tmp/caf\u00e9.m3u"},
      {L"file:///tmp/caf\u00e9.m3u", L"/tmp/caf\u00e9.m3u"},
      {L"file:///tmp/%23hash%3F.m3u", L"/tmp/#hash?.m3u"},
      {L"file:///tmp/a.m3u?query=1#fragment", L"/tmp/a.m3u"},
      {L"file:///tmp/100%25", L"/tmp/100%"},
      {L"file://", L"/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name);
    UrlLocation location;
    ASSERT_EQ(ParseUrlLocation(c.name, &location), S_OK);
    EXPECT_EQ(location.kind, Kind::kLocalPath);
    EXPECT_EQ(location.path, c.path);
  }
}

TEST(UrlLocation, OtherSchemesAndHostsAreNeverLocal) {
  struct Case {
    const wchar_t* name;
    Kind kind;
  };
  const Case cases[] = {
      {L"http://example.com/a.m3u", Kind::kUnsupportedScheme},
      {L"HTTPS://example.com/a.m3u", Kind::kUnsupportedScheme},
      {L"ftp://example.com/a.m3u", Kind::kUnsupportedScheme},
      {L"mms:stream", Kind::kUnsupportedScheme},
      {L"file+x:/tmp/a", Kind::kUnsupportedScheme},
      {L"file://server/share/a.m3u", Kind::kRemoteHost},
      {L"file://127.0.0.2/tmp/a.m3u", Kind::kRemoteHost},
  };
  for (const Case& c : cases) {
    UrlLocation location;
    ASSERT_EQ(ParseUrlLocation(c.name, &location), S_OK);
    EXPECT_EQ(location.kind, c.kind);
    EXPECT_TRUE(location.path.empty());
  }
}

TEST(UrlLocation, TextNamingNothingIsASyntaxError) {
  // Besides bad escapes, a file: name without a leading slash is refused, although the plain
  // relative name list.m3u is accepted above.
  const wchar_t* cases[] = {
      L"",
      L"file:///tmp/%zz",
      L"file:///tmp/%2",
      L"file:///tmp/%",
      L"file:///tmp/a%00b",      // a NUL would cut the path short
      L"file:///tmp/%FF",        // not UTF-8
      L"file:///tmp/%C3",        // truncated UTF-8
      L"file:///tmp/%C0%AF",     // overlong '/'
      L"file:///tmp/%ED%A0%80",  // a surrogate
      L"file:relative.m3u",
  };
  for (const wchar_t* name : cases) {
    SCOPED_TRACE(testing::Message() << name);
    UrlLocation location;
    EXPECT_EQ(ParseUrlLocation(name, &location), MK_E_SYNTAX);
  }
}

}  // namespace
