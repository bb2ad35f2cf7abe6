/*
 * Exercises VariantInit, VariantClear and VariantCopy on VARIANT, a tagged union in which vt
 * decides whether the payload is owned, borrowed or a plain value. Two helpers build variants that
 * own a string or an interface reference, and the tests clear or copy them. Ownership is then
 * checked through vt, the raw pointers and the AddRef and Release counts kept by CountingUnknown.
 * Strings have no such counter, so a missed free shows only under a leak checker.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "orvik/platform/com/automation.h"
#include "orvik/test/counting_unknown.h"

namespace {

using orvik::test::CountingUnknown;

// The returned variant owns the new string, so it has to end in VariantClear or be replaced by a
// VariantCopy.
VARIANT MakeBstr(const wchar_t* text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text);
  return v;
}

// Adds no reference itself, so the caller must have called AddRef on a non-null pointer first.
VARIANT MakeUnknown(VARTYPE vt, IUnknown* unknown) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  v.punkVal = unknown;  // the VARIANT takes this reference
  return v;
}

TEST(Variant, InitGivesEmpty) {
  VARIANT v;
  // Nonzero garbage makes the check meaningful: vt starts as 0xABAB, so an init that wrote nothing
  // would fail.
  std::memset(&v, 0xAB, sizeof(v));
  VariantInit(&v);
  EXPECT_EQ(v.vt, VT_EMPTY);
}

TEST(Variant, ClearFreesStringAndReleasesInterfacesOnce) {
  VARIANT text = MakeBstr(L"owned");
  EXPECT_EQ(VariantClear(&text), S_OK);  // a leak here shows under the leak checker
  EXPECT_EQ(text.vt, VT_EMPTY);

  for (VARTYPE vt : {VT_UNKNOWN, VT_DISPATCH}) {
    CountingUnknown object;
    // This is the reference the VARIANT will own. One AddRef matched by the one Release in
    // VariantClear leaves nothing outstanding.
    object.AddRef();
    VARIANT v = MakeUnknown(vt, &object);
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
    EXPECT_EQ(object.Releases(), 1);
    EXPECT_EQ(object.Outstanding(), 0);
    EXPECT_EQ(VariantClear(&v), S_OK);  // clearing again does nothing more
    EXPECT_EQ(object.Releases(), 1);
  }
  // A null interface pointer is a legal payload, and clearing it must not call through the
  // pointer.
  VARIANT null_unknown = MakeUnknown(VT_UNKNOWN, nullptr);
  EXPECT_EQ(VariantClear(&null_unknown), S_OK);
}

TEST(Variant, ByReferenceMembersAreNeitherFreedNorReleased) {
  CountingUnknown object;
  IUnknown* borrowed = &object;
  VARIANT by_ref;
  VariantInit(&by_ref);
  // With VT_BYREF the payload is the address of a pointer the test still owns. No AddRef was made,
  // so a single Release would already be one too many.
  by_ref.vt = VT_BYREF | VT_UNKNOWN;
  by_ref.ppunkVal = &borrowed;
  EXPECT_EQ(VariantClear(&by_ref), S_OK);
  EXPECT_EQ(object.Releases(), 0);

  // Freeing this pointer would crash: it points at a stack slot, not a heap BSTR.
  BSTR text = SysAllocString(L"kept");
  VARIANT string_ref;
  VariantInit(&string_ref);
  string_ref.vt = VT_BYREF | VT_BSTR;
  string_ref.pbstrVal = &text;
  EXPECT_EQ(VariantClear(&string_ref), S_OK);
  // Reading the text after the clear shows the string is still allocated. The test remains its
  // owner and frees it below.
  EXPECT_EQ(std::wstring(text), L"kept");
  SysFreeString(text);
}

TEST(Variant, TypesAVariantCannotHoldAreRejectedUnchanged) {
  const VARTYPE bad[] = {
      VT_VARIANT,
      VT_ARRAY | VT_I4,
      VT_BYREF | VT_EMPTY,
      VT_BYREF | VT_NULL,
      VT_LPSTR,
      VT_LPWSTR,
      VT_VOID,
      VT_PTR,
      36 /* record */,
      0x0FFF,
      VT_I4 | 0x8000,
      VT_BYREF | VT_ARRAY | 0x0FFF,
  };
  for (VARTYPE vt : bad) {
    SCOPED_TRACE(vt);
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    // The payload is no valid address, so a clear that took it for a pointer to free or release
    // would go wrong at once.
    v.llVal = 42;
    EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE);
    EXPECT_EQ(v.vt, vt);

    // The destination holds a real string to pin the order inside VariantCopy: the source type
    // must be checked before the destination is cleared. The same vt and the same pointer
    // afterwards show that nothing was freed.
    VARIANT dest = MakeBstr(L"untouched");
    BSTR before = dest.bstrVal;
    EXPECT_EQ(VariantCopy(&dest, &v), DISP_E_BADVARTYPE);
    EXPECT_EQ(dest.vt, VT_BSTR);
    EXPECT_EQ(dest.bstrVal, before);
    VariantClear(&dest);
  }
  EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

TEST(Variant, CopyDeepCopiesStringsKeepingEveryByte) {
  VARIANT src;
  VariantInit(&src);
  src.vt = VT_BSTR;
  // A copy that stops at a zero loses everything after "a", and one sized in whole characters
  // loses the fifth byte, "c".
  src.bstrVal = SysAllocStringByteLen("a\0b\0c", 5);  // embedded zeros, odd byte count
  VARIANT dest;
  VariantInit(&dest);
  ASSERT_EQ(VariantCopy(&dest, &src), S_OK);
  ASSERT_EQ(dest.vt, VT_BSTR);
  EXPECT_NE(dest.bstrVal, src.bstrVal);
  EXPECT_EQ(SysStringByteLen(dest.bstrVal), 5u);
  EXPECT_EQ(std::memcmp(dest.bstrVal, src.bstrVal, 5), 0);
  VariantClear(&src);  // the copy outlives the original
  EXPECT_EQ(std::memcmp(dest.bstrVal, "a\0b\0c", 5), 0);
  VariantClear(&dest);

  // A null BSTR counts as an empty string. The copy must stay null and must not be mistaken for a
  // failed allocation. MakeUnknown can build it because punkVal and bstrVal share storage.
  VARIANT null_string = MakeUnknown(VT_BSTR, nullptr);
  VariantInit(&dest);
  ASSERT_EQ(VariantCopy(&dest, &null_string), S_OK);
  EXPECT_EQ(dest.vt, VT_BSTR);
  EXPECT_EQ(dest.bstrVal, nullptr);
}

TEST(Variant, CopyAddsOneReferenceAndEachClearReleasesOne) {
  for (VARTYPE vt : {VT_UNKNOWN, VT_DISPATCH}) {
    CountingUnknown object;
    object.AddRef();
    VARIANT src = MakeUnknown(vt, &object);
    VARIANT dest;
    VariantInit(&dest);
    ASSERT_EQ(VariantCopy(&dest, &src), S_OK);
    EXPECT_EQ(dest.vt, vt);
    EXPECT_EQ(dest.punkVal, &object);
    // One AddRef came from the test on behalf of src and one from VariantCopy for dest.
    EXPECT_EQ(object.AddRefs(), 2);
    VariantClear(&src);
    VariantClear(&dest);
    EXPECT_EQ(object.Outstanding(), 0);
  }
}

TEST(Variant, CopyClearsWhatTheDestinationHeld) {
  CountingUnknown held;
  held.AddRef();
  VARIANT dest = MakeUnknown(VT_UNKNOWN, &held);
  VARIANT number;
  VariantInit(&number);
  number.vt = VT_I4;
  number.lVal = -7;
  ASSERT_EQ(VariantCopy(&dest, &number), S_OK);
  EXPECT_EQ(held.Releases(), 1);
  EXPECT_EQ(dest.vt, VT_I4);
  EXPECT_EQ(dest.lVal, -7);

  VARIANT string_dest = MakeBstr(L"replaced");  // freed by the copy, or the leak checker says so
  ASSERT_EQ(VariantCopy(&string_dest, &number), S_OK);
  EXPECT_EQ(string_dest.vt, VT_I4);
}

TEST(Variant, CopyOntoItselfChangesNothing) {
  CountingUnknown object;
  object.AddRef();
  VARIANT v = MakeUnknown(VT_UNKNOWN, &object);
  // Clearing the destination first would drop the only reference here, and below it would free the
  // string before it was read.
  ASSERT_EQ(VariantCopy(&v, &v), S_OK);
  EXPECT_EQ(object.AddRefs(), 1);
  EXPECT_EQ(object.Releases(), 0);
  VariantClear(&v);

  VARIANT text = MakeBstr(L"same");
  BSTR before = text.bstrVal;
  ASSERT_EQ(VariantCopy(&text, &text), S_OK);
  EXPECT_EQ(text.bstrVal, before);
  EXPECT_EQ(std::wstring(text.bstrVal), L"same");
  VariantClear(&text);
}

TEST(Variant, CopyOfValuesAndReferencesIsBitwise) {
  CountingUnknown object;
  IUnknown* borrowed = &object;
  VARIANT cases[4];
  for (VARIANT& v : cases) VariantInit(&v);
  cases[0].vt = VT_I8, cases[0].llVal = 0x1122334455667788LL;
  cases[1].vt = VT_R8, cases[1].dblVal = 2.5;
  cases[2].vt = VT_BOOL, cases[2].boolVal = VARIANT_TRUE;
  cases[3].vt = VT_BYREF | VT_UNKNOWN, cases[3].ppunkVal = &borrowed;
  for (const VARIANT& src : cases) {
    VARIANT dest;
    VariantInit(&dest);
    ASSERT_EQ(VariantCopy(&dest, &src), S_OK);
    EXPECT_EQ(dest.vt, src.vt);
    // Comparing llVal covers eight bytes of the union, so for VT_BOOL the bytes beyond the two of
    // boolVal must be copied as well.
    EXPECT_EQ(dest.llVal, src.llVal);
    VariantClear(&dest);
  }
  EXPECT_EQ(object.AddRefs(), 0);  // a by-reference copy takes no reference
  EXPECT_EQ(object.Releases(), 0);

  VARIANT dest;
  // The null source has to be refused before dest is looked at, because dest is not initialised
  // here.
  EXPECT_EQ(VariantCopy(&dest, nullptr), E_INVALIDARG);
  EXPECT_EQ(VariantCopy(nullptr, &cases[0]), E_INVALIDARG);
}

}  // namespace
