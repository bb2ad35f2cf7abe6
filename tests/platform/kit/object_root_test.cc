// Object root, interface table, the creator steps and aggregation identity rules.

#include <gtest/gtest.h>

#include "orvik/platform/kit/module.h"
#include "orvik/test/counting_unknown.h"
#include "sample_objects.h"

namespace orvik::test {
namespace {

using orvik::kit::CreatorFor;
using orvik::kit::GetModule;

// Compares lock counts with a baseline taken in SetUp, so the tests hold even if something else
// already locks the module. TearDown then catches any object that was not destroyed.
class ObjectRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // g_sample is a global that outlives each test, so its settings and counters must be put back
    // before the next object is made.
    g_sample = SampleControl{};
    baseLocks_ = GetModule().GetLockCount();
  }
  void TearDown() override { EXPECT_EQ(GetModule().GetLockCount(), baseLocks_) << "a lock leaked"; }
  LONG baseLocks_ = 0;
};

TEST_F(ObjectRootTest, InterfaceTableAnswersInOrderWithTheFirstEntryAsIdentity) {
  IAlpha* alpha = nullptr;
  ASSERT_EQ(CreatorFor<Sample>::CreateInstance(nullptr, kIidAlpha, reinterpret_cast<void**>(&alpha)), S_OK);
  EXPECT_EQ(GetModule().GetLockCount(), baseLocks_ + 1) << "a live object locks the module";
  IBeta* beta = nullptr;
  ASSERT_EQ(alpha->QueryInterface(kIidBeta, reinterpret_cast<void**>(&beta)), S_OK);
  // Alpha and Beta sit in the same vtable slot of their interfaces. A query that returned the
  // object without moving to its IBeta part would answer 1 here.
  EXPECT_EQ(beta->Beta(), 2);
  IUnknown* fromAlpha = nullptr;
  IUnknown* fromBeta = nullptr;
  alpha->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&fromAlpha));
  beta->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&fromBeta));
  // COM identity: asking for IUnknown through either interface must give the same pointer, since
  // clients compare these to tell objects apart.
  EXPECT_EQ(fromAlpha, fromBeta);
  EXPECT_EQ(fromAlpha, static_cast<IUnknown*>(alpha)) << "identity is the first table entry";

  void* none = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(alpha->QueryInterface(kIidGamma, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(alpha->QueryInterface(kIidBeta, nullptr), E_POINTER);

  // Four references are out: the creator's, beta's and the two IUnknown ones.
  EXPECT_EQ(fromBeta->Release(), 3u);
  EXPECT_EQ(fromAlpha->Release(), 2u);
  EXPECT_EQ(beta->Release(), 1u);
  EXPECT_EQ(g_sample.destroyed, 0);
  EXPECT_EQ(alpha->Release(), 0u);
  // The last Release runs FinalRelease once and then the destructor. While one reference was left,
  // destroyed was still 0.
  EXPECT_EQ(g_sample.finalReleases, 1);
  EXPECT_EQ(g_sample.destroyed, 1);
}

TEST_F(ObjectRootTest, FinalConstructRunsWithTheCountRaisedAndSuccessCodesBecomeSOk) {
  g_sample.finalConstructResult = S_FALSE;
  IAlpha* alpha = nullptr;
  EXPECT_EQ(CreatorFor<Sample>::CreateInstance(nullptr, kIidAlpha, reinterpret_cast<void**>(&alpha)), S_OK);
  // With the count held at 1, a FinalConstruct that takes and drops a reference to its own object
  // does not bring it to zero and destroy it half built.
  EXPECT_EQ(g_sample.refCountSeenInFinalConstruct, 1);
  EXPECT_EQ(alpha->Release(), 0u);
}

TEST_F(ObjectRootTest, CreationFailuresDestroyTheObjectAndReturnTheCause) {
  // One failing creation: what to inject, the interface to ask for, the expected result and how
  // many destructors must run.
  struct Case {
    const char* what;
    HRESULT finalConstruct;
    bool failAllocation;
    const IID* iid;
    HRESULT expected;
    int destroyed;
  };
  // The first two cases fail after construction, so one object is destroyed. When allocation fails
  // no constructor has run, so the destructor count stays 0.
  const Case cases[] = {
      {"final construct fails", E_FAIL, false, &kIidAlpha, E_FAIL, 1},
      {"interface not offered", S_OK, false, &kIidGamma, E_NOINTERFACE, 1},
      {"allocation fails", S_OK, true, &kIidAlpha, E_OUTOFMEMORY, 0},
  };
  for (const Case& c : cases) {
    g_sample = SampleControl{};
    g_sample.finalConstructResult = c.finalConstruct;
    g_sample.failAllocation = c.failAllocation;
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(CreatorFor<Sample>::CreateInstance(nullptr, *c.iid, &out), c.expected) << c.what;
    EXPECT_EQ(out, nullptr) << c.what;
    EXPECT_EQ(g_sample.destroyed, c.destroyed) << c.what;
    // A failed creation must also give back any module lock, or the module could never unload.
    EXPECT_EQ(GetModule().GetLockCount(), baseLocks_) << c.what;
  }
  EXPECT_EQ(CreatorFor<Sample>::CreateInstance(nullptr, kIidAlpha, nullptr), E_POINTER);
}

TEST_F(ObjectRootTest, SelfReferencesInFinalReleaseDoNotDestroyTwice) {
  // Makes FinalRelease query for IBeta and release it. That Release comes after the count has
  // already reached zero once, and it must not start a second destruction.
  g_sample.selfReferenceInFinalRelease = true;
  IAlpha* alpha = nullptr;
  ASSERT_EQ(CreatorFor<Sample>::CreateInstance(nullptr, kIidAlpha, reinterpret_cast<void**>(&alpha)), S_OK);
  alpha->Release();
  EXPECT_EQ(g_sample.finalReleases, 1);
  EXPECT_EQ(g_sample.destroyed, 1);
}

TEST_F(ObjectRootTest, AggregatedObjectKeepsTheOutersIdentityAndForwardsCounting) {
  CountingUnknown outer;
  IUnknown* inner = nullptr;
  ASSERT_EQ(CreatorFor<Sample>::CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  // Must come before the queries on alpha below. Those go to the outer, which can find IBeta only
  // by asking the inner unknown.
  outer.DelegateTo(inner);
  EXPECT_EQ(outer.Outstanding(), 0) << "creating the inner object takes no reference on the outer";
  EXPECT_EQ(GetModule().GetLockCount(), baseLocks_ + 1);

  // The inner unknown answers IUnknown with itself and counts on its own.
  IUnknown* innerAgain = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&innerAgain)), S_OK);
  EXPECT_EQ(innerAgain, inner);
  // The inner unknown has its own count: 1 from creation, 2 after the query, and back to 1 here,
  // while the outer's count does not move.
  EXPECT_EQ(innerAgain->Release(), 1u);
  EXPECT_EQ(outer.Outstanding(), 0);

  // Other IIDs are delegated to the object, whose references go to the outer.
  IAlpha* alpha = nullptr;
  ASSERT_EQ(inner->QueryInterface(kIidAlpha, reinterpret_cast<void**>(&alpha)), S_OK);
  EXPECT_EQ(alpha->Alpha(), 1);
  // The reference behind alpha is charged to the outer, although the query was made on the inner
  // unknown.
  EXPECT_EQ(outer.Outstanding(), 1);
  IUnknown* identity = nullptr;
  ASSERT_EQ(alpha->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, static_cast<IUnknown*>(&outer)) << "the object's IUnknown is the outer's";
  EXPECT_EQ(outer.Outstanding(), 2);
  IBeta* beta = nullptr;
  ASSERT_EQ(alpha->QueryInterface(kIidBeta, reinterpret_cast<void**>(&beta)), S_OK);
  // The two are the IUnknown and IBeta queries made on alpha. Queries on the inner unknown are
  // answered without the outer and are not counted.
  EXPECT_EQ(outer.Queries(), 2) << "queries on the object go through the outer";
  beta->Release();
  identity->Release();
  alpha->Release();
  EXPECT_EQ(outer.Outstanding(), 0);
  // Dropping the last interface reference does not destroy the object. Its life hangs on the inner
  // unknown, whose final Release below ends it.
  EXPECT_EQ(g_sample.destroyed, 0);

  EXPECT_EQ(inner->Release(), 0u);
  EXPECT_EQ(g_sample.finalReleases, 1);
  EXPECT_EQ(g_sample.destroyed, 1);
}

TEST_F(ObjectRootTest, AggregationIsRefusedWhereTheRulesSaySo) {
  CountingUnknown outer;
  void* out = reinterpret_cast<void*>(0x1);
  // Any other interface would count on the outer and leave the creator with no inner unknown to
  // control the object by.
  EXPECT_EQ(CreatorFor<Sample>::CreateInstance(&outer, kIidAlpha, &out), CLASS_E_NOAGGREGATION)
      << "an outer must ask for the inner IUnknown";
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(CreatorFor<Solo>::CreateInstance(&outer, IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
  // Both requests were refused without a Sample having been built and torn down.
  EXPECT_EQ(g_sample.destroyed, 0);
  IAlpha* solo = nullptr;
  ASSERT_EQ(CreatorFor<Solo>::CreateInstance(nullptr, kIidAlpha, reinterpret_cast<void**>(&solo)), S_OK);
  EXPECT_EQ(solo->Alpha(), 3);
  solo->Release();
  EXPECT_EQ(outer.Outstanding(), 0);
}

// Failure while aggregated must destroy the inner object, clear the out pointer and leave no
// reference on the outer.
TEST_F(ObjectRootTest, AggregatedFinalConstructFailureDestroysTheInner) {
  g_sample.finalConstructResult = E_ACCESSDENIED;
  CountingUnknown outer;
  void* out = nullptr;
  EXPECT_EQ(CreatorFor<Sample>::CreateInstance(&outer, IID_IUnknown, &out), E_ACCESSDENIED);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(g_sample.destroyed, 1);
  EXPECT_EQ(outer.Outstanding(), 0);
}

}  // namespace
}  // namespace orvik::test
