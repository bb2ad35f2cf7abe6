/*
 * Checks the BSTR functions by allocating strings, measuring them through the API and directly in
 * memory, and freeing them again. A BSTR pointer addresses the first character, with a 32-bit byte
 * count just before it and a zero character after the data, so the tests look on both sides of the
 * pointer. Lengths in characters and in bytes are checked separately, because they differ by the
 * width of WCHAR.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "orvik/platform/com/automation.h"

namespace {

// The 32-bit byte length stored right before the characters.
ULONG PrefixOf(BSTR b) {
  ULONG length;
  // Copying the bytes out avoids reading a ULONG through a pointer of another type.
  std::memcpy(&length, reinterpret_cast<const unsigned char*>(b) - sizeof(ULONG), sizeof(length));
  return length;
}

TEST(Bstr, AllocatedStringsCarryBytePrefixAndTerminator) {
  const std::wstring cases[] = {L"", L"a", L"hello world", L"caf\u00e9 \U0001F600", std::wstring(1000, L'x')};
  for (const std::wstring& text : cases) {
    SCOPED_TRACE(text.size());
    BSTR b = SysAllocString(text.c_str());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % alignof(WCHAR), 0u);
    EXPECT_EQ(SysStringLen(b), text.size());
    EXPECT_EQ(SysStringByteLen(b), text.size() * sizeof(WCHAR));
    EXPECT_EQ(PrefixOf(b), text.size() * sizeof(WCHAR));
    EXPECT_EQ(std::wstring(b, SysStringLen(b)), text);
    EXPECT_EQ(b[text.size()], L'\0');
    SysFreeString(b);
  }
}

TEST(Bstr, NullIsTheEmptyString) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);
}

TEST(Bstr, LengthGivenKeepsEmbeddedZerosAndNullSourceGivesRoom) {
  const wchar_t with_zeros[] = {L'a', 0, L'b', 0};
  BSTR b = SysAllocStringLen(with_zeros, 4);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 4u);
  // The size covers all four characters, so a copy that stopped at the first zero would fail here.
  EXPECT_EQ(std::memcmp(b, with_zeros, sizeof(with_zeros)), 0);
  EXPECT_EQ(b[4], L'\0');
  SysFreeString(b);

  BSTR room = SysAllocStringLen(nullptr, 5);
  ASSERT_NE(room, nullptr);
  EXPECT_EQ(SysStringLen(room), 5u);
  EXPECT_EQ(room[5], L'\0');
  for (int i = 0; i < 5; ++i) room[i] = L'z';  // the five characters are the caller's to fill
  EXPECT_EQ(std::wstring(room), L"zzzzz");
  SysFreeString(room);
}

TEST(Bstr, ByteLengthAllocationKeepsOddByteCounts) {
  BSTR b = SysAllocStringByteLen("abcde", 5);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringByteLen(b), 5u);
  EXPECT_EQ(PrefixOf(b), 5u);
  // Integer division drops the partial character: 5 bytes give 2 characters where WCHAR has 2
  // bytes and 1 where it has 4.
  EXPECT_EQ(SysStringLen(b), 5u / sizeof(WCHAR));
  const char* bytes = reinterpret_cast<const char*>(b);
  EXPECT_EQ(std::memcmp(bytes, "abcde", 5), 0);
  // Zero from the end of the data through one whole character past it.
  EXPECT_EQ(bytes[5], 0);
  // Rounds 5 bytes up to whole characters: index 3 (bytes 6 and 7) for a 2-byte WCHAR, index 2
  // (bytes 8 to 11) for a 4-byte one.
  EXPECT_EQ(b[(5 + sizeof(WCHAR) - 1) / sizeof(WCHAR)], L'\0');
  SysFreeString(b);

  BSTR blank = SysAllocStringByteLen(nullptr, 8);
  ASSERT_NE(blank, nullptr);
  EXPECT_EQ(SysStringByteLen(blank), 8u);
  SysFreeString(blank);
}

TEST(Bstr, LengthsBeyondTheThirtyTwoBitPrefixAreRefused) {
  EXPECT_EQ(SysAllocStringLen(nullptr, 0x7FFFFFFFu), nullptr);
  // Doubling this count in 32 bits would wrap to 0xFFFFFFFE, so the size has to be checked before
  // it is multiplied.
  EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
  EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFFFu), nullptr);
}

TEST(Bstr, ReallocReplacesEvenFromItsOwnCharacters) {
  BSTR b = SysAllocString(L"hello world");
  // The source starts at the w of "world", so the old block must stay allocated until those
  // characters have been copied.
  ASSERT_EQ(SysReAllocString(&b, b + 6), TRUE);  // source inside the string being replaced
  EXPECT_EQ(std::wstring(b), L"world");
  EXPECT_EQ(SysStringLen(b), 5u);
  // The given length of 2 decides how much is copied, not the terminator after the third
  // character.
  ASSERT_EQ(SysReAllocStringLen(&b, L"xyz", 2), TRUE);
  EXPECT_EQ(std::wstring(b, SysStringLen(b)), L"xy");
  // A null source counts as success and leaves a null BSTR, so nothing remains to be freed.
  ASSERT_EQ(SysReAllocString(&b, nullptr), TRUE);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(SysReAllocString(nullptr, L"x"), FALSE);
}

}  // namespace
