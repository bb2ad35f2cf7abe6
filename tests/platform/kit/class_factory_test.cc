// The class factory, LockServer and the module's class table.

#include "orvik/platform/kit/class_factory.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "orvik/test/counting_unknown.h"
#include "sample_objects.h"

namespace orvik::test {
namespace {

using namespace orvik::kit;

constexpr CLSID kClsidSample = {0x5ea70000, 0x1111, 0x4222, {0x83, 0x33, 0, 0, 0, 0, 0, 0x01}};
// Never entered in a class table, so it stands for an unknown class. It differs from kClsidSample
// only in the last byte.
constexpr CLSID kClsidOther = {0x5ea70000, 0x1111, 0x4222, {0x83, 0x33, 0, 0, 0, 0, 0, 0x02}};

// Atomic because the concurrent test can reach the creator from several threads.
std::atomic<int> g_classObjectsMade{0};
// Counts each run of the creator, then lets the real factory do the work, so a cached class object
// shows as a count that stays at 1.
HRESULT CountingCreateClassObject(REFIID riid, void** ppv) {
  ++g_classObjectsMade;
  return ClassFactory<Sample>::CreateClassObject(riid, ppv);
}

// Requires an unlocked module before and after each test. The tests compare absolute lock counts,
// such as 2 and 0, so a lock left over from elsewhere would upset them.
class ClassFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_sample = SampleControl{};
    g_classObjectsMade = 0;
    ASSERT_EQ(GetModule().CanUnloadNow(), S_OK);
  }
  void TearDown() override { EXPECT_EQ(GetModule().CanUnloadNow(), S_OK); }
};

TEST_F(ClassFactoryTest, CreatesObjectsAndLockServerHoldsTheModule) {
  IClassFactory* factory = nullptr;
  ASSERT_EQ(ClassFactory<Sample>::CreateClassObject(IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(GetModule().CanUnloadNow(), S_OK) << "a class object alone does not lock the module";

  IBeta* beta = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, kIidBeta, reinterpret_cast<void**>(&beta)), S_OK);
  // Unlike the factory, a created object locks the module for as long as it lives.
  EXPECT_EQ(GetModule().CanUnloadNow(), S_FALSE);
  beta->Release();
  EXPECT_EQ(GetModule().CanUnloadNow(), S_OK);

  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  // Server locks add up: after two TRUE calls, one FALSE leaves a count of 1 and the module still
  // may not unload.
  EXPECT_EQ(GetModule().GetLockCount(), 2);
  factory->LockServer(FALSE);
  EXPECT_EQ(GetModule().CanUnloadNow(), S_FALSE);
  factory->LockServer(FALSE);

  CountingUnknown outer;
  // The nonzero start value proves that the failing call itself wrote the null.
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(factory->CreateInstance(&outer, kIidAlpha, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  g_sample.finalConstructResult = E_FAIL;
  EXPECT_EQ(factory->CreateInstance(nullptr, kIidAlpha, &out), E_FAIL);
  // One is the object released through beta, the other the one whose FinalConstruct failed. The
  // refused aggregation adds none.
  EXPECT_EQ(g_sample.destroyed, 2);
  EXPECT_EQ(factory->Release(), 0u);
}

TEST_F(ClassFactoryTest, ClassTableLooksUpCachesAndRejects) {
  const ClassEntry entries[] = {{&kClsidSample, CountingCreateClassObject}};
  ClassTable table(entries);
  EXPECT_EQ(table.GetClassObject(kClsidSample, IID_IClassFactory, nullptr), E_POINTER);
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(table.GetClassObject(kClsidOther, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  // The null out pointer and the unknown class are both turned away without running the creator.
  EXPECT_EQ(g_classObjectsMade, 0);

  IClassFactory* a = nullptr;
  IClassFactory* b = nullptr;
  ASSERT_EQ(table.GetClassObject(kClsidSample, IID_IClassFactory, reinterpret_cast<void**>(&a)), S_OK);
  ASSERT_EQ(table.GetClassObject(kClsidSample, IID_IClassFactory, reinterpret_cast<void**>(&b)), S_OK);
  // The second request gets the cached class object. Each request still hands out its own
  // reference, so both pointers are released below although they are equal.
  EXPECT_EQ(a, b);
  EXPECT_EQ(g_classObjectsMade, 1);
  out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(table.GetClassObject(kClsidSample, kIidAlpha, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  a->Release();
  b->Release();
}

TEST_F(ClassFactoryTest, ConcurrentFirstRequestsMakeOneClassObject) {
  const ClassEntry entries[] = {{&kClsidSample, CountingCreateClassObject}};
  ClassTable table(entries);
  // Each thread writes only its own slot, so the results need no lock, and join makes them visible
  // to this thread.
  std::vector<IUnknown*> got(8, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop goes on changing i while the threads run.
    threads.emplace_back(
        [&, i] { table.GetClassObject(kClsidSample, IID_IUnknown, reinterpret_cast<void**>(&got[i])); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(g_classObjectsMade, 1);
  for (IUnknown* u : got) {
    EXPECT_EQ(u, got[0]);
    if (u) u->Release();
  }
}

TEST_F(ClassFactoryTest, ModuleLockCountIsInterlocked) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([] {
      // Eight threads make 80000 balanced pairs. With a plain increment and decrement some updates
      // would probably be lost, leaving a count other than 0.
      for (int k = 0; k < 10000; ++k) {
        GetModule().Lock();
        GetModule().Unlock();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(GetModule().GetLockCount(), 0);
  EXPECT_FALSE(GetModule().InitFailed());
}

}  // namespace
}  // namespace orvik::test
