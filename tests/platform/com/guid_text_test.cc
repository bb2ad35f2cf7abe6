/*
 * Checks the conversion between GUID values and their braced text, which has 38 characters plus a
 * terminator. Comparing with literal text as well as parsing it back matters, because a mistake
 * made the same way in both directions would survive a round trip alone. Parsing accepts hex
 * digits of either case but no other deviation tried here, and after a malformed string
 * CLSIDFromString must leave GUID_NULL in the output.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "orvik/platform/com/guid.h"
#include "orvik/platform/com/unknown.h"

namespace {

constexpr GUID kComponentGuid = {0x9799EF10, 0x1448, 0x442C, {0x9F, 0xBA, 0x7D, 0xE0, 0xAA, 0x60, 0x50, 0xA6}};
constexpr GUID kAllOnes = {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
// Every byte distinct, so a swapped field or byte shows up.
constexpr GUID kDistinct = {0x01234567, 0x89AB, 0xCDEF, {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}};

std::wstring ToText(const GUID& g) {
  wchar_t buffer[39];
  int written = StringFromGUID2(g, buffer, 39);
  // The returned count includes the terminating zero, so a full conversion reports 39 and not 38.
  EXPECT_EQ(written, 39);
  return std::wstring(buffer);
}

struct TextCase {
  GUID guid;
  const wchar_t* text;
};

TEST(GuidText, WritesUppercaseBracedTextAndParsesItBack) {
  // The first three fields are written as numbers, the last eight bytes in array order with a dash
  // after the second. In kDistinct the bytes 0x10 and 0x32 become 1032, and the other six become
  // 547698BADCFE.
  const TextCase cases[] = {
      {GUID_NULL, L"{00000000-0000-0000-0000-000000000000}"},
      {IID_IUnknown, L"{00000000-0000-0000-C000-000000000046}"},
      {kComponentGuid, L"{9799EF10-1448-442C-9FBA-7DE0AA6050A6}"},
      {kAllOnes, L"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"},
      {kDistinct, L"{01234567-89AB-CDEF-1032-547698BADCFE}"},
  };
  for (const TextCase& c : cases) {
    // The text is pure ASCII, so narrowing its 38 characters one by one loses nothing in the
    // trace.
    SCOPED_TRACE(testing::Message() << std::string(c.text, c.text + 38));
    EXPECT_EQ(ToText(c.guid), c.text);
    CLSID parsed;
    ASSERT_EQ(CLSIDFromString(c.text, &parsed), S_OK);
    EXPECT_TRUE(IsEqualGUID(parsed, c.guid));
    IID iid;
    ASSERT_EQ(IIDFromString(c.text, &iid), S_OK);
    EXPECT_TRUE(IsEqualGUID(iid, c.guid));
  }
}

TEST(GuidText, ParsesLowerAndMixedCaseHex) {
  CLSID parsed;
  ASSERT_EQ(CLSIDFromString(L"{01234567-89ab-cdef-1032-547698badcfe}", &parsed), S_OK);
  EXPECT_TRUE(IsEqualGUID(parsed, kDistinct));
  ASSERT_EQ(CLSIDFromString(L"{01234567-89aB-CdEf-1032-547698BAdcFE}", &parsed), S_OK);
  EXPECT_TRUE(IsEqualGUID(parsed, kDistinct));
}

TEST(GuidText, BufferBelowThirtyNineCharactersIsRefusedUntouched) {
  wchar_t buffer[39];
  // 38 is the nearest miss: the text would fit, but its terminator would not.
  for (int cch : {0, 1, 38}) {
    // Refilled in each round so that the marker checked below is fresh for every size.
    std::fill(std::begin(buffer), std::end(buffer), L'#');
    EXPECT_EQ(StringFromGUID2(kDistinct, buffer, cch), 0) << cch;
    EXPECT_EQ(buffer[0], L'#');
  }
  EXPECT_EQ(StringFromGUID2(kDistinct, nullptr, 39), 0);
}

TEST(GuidText, MalformedStringsGiveClassStringErrorAndNullGuid) {
  // Several rows keep the full 38 characters, so a length check alone cannot reject them. The
  // moved dash, for instance, turns groups of 8 and 4 digits into 7 and 5.
  const wchar_t* cases[] = {
      L"",
      L"{}",
      L"01234567-89AB-CDEF-1032-547698BADCFE",         // no braces
      L"{01234567-89AB-CDEF-1032-547698BADCFE",        // no closing brace
      L"{01234567-89AB-CDEF-1032-547698BADCFE}x",      // trailing character
      L" {01234567-89AB-CDEF-1032-547698BADCFE}",      // leading space
      L"{01234567-89AB-CDEF-1032-547698BADCF}",        // one digit short
      L"{01234567-89AB-CDEF-1032-547698BADCFEE}",      // one digit long
      L"{0123456-789AB-CDEF-1032-547698BADCFE}",       // dash moved
      L"{01234567-89AB-CDEF-1032+547698BADCFE}",       // wrong separator
      L"{0123456G-89AB-CDEF-1032-547698BADCFE}",       // not hex
      L"{01234567-89AB-CDEF-1032-547698BADC\u0661E}",  // a non-ASCII digit
      L"(01234567-89AB-CDEF-1032-547698BADCFE)",
      L"{0x234567-89AB-CDEF-1032-547698BADCFE}",
      L"{01234567-89AB-CDEF-10 2-547698BADCFE}",
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const wchar_t* text = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i);
    // Starting from all ones means that a null GUID afterwards can come only from the call.
    CLSID parsed = kAllOnes;
    EXPECT_EQ(CLSIDFromString(text, &parsed), CO_E_CLASSSTRING);
    EXPECT_TRUE(IsEqualGUID(parsed, GUID_NULL));
    IID iid = kAllOnes;
    EXPECT_EQ(IIDFromString(text, &iid), CO_E_CLASSSTRING);
  }
}

TEST(GuidText, NullArgumentsAreErrors) {
  CLSID parsed;
  // A null string is treated like malformed text, while a null output is a bad argument even when
  // the text is valid.
  EXPECT_EQ(CLSIDFromString(nullptr, &parsed), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromString(L"{01234567-89AB-CDEF-1032-547698BADCFE}", nullptr), E_INVALIDARG);
  EXPECT_EQ(IIDFromString(L"{01234567-89AB-CDEF-1032-547698BADCFE}", nullptr), E_INVALIDARG);
}

}  // namespace
