// The module's `_Locked` methods assert, in checked builds, that the caller holds the module's
// creation lock.

#include <gtest/gtest.h>

#include "orvik/platform/kit/module.h"

namespace orvik::test {
namespace {

TEST(KitModuleLockDeathTest, RecordingAWindowClassWithoutTheCreationLockAborts) {
#ifndef ORVIK_CHECKED_LOCKS
  GTEST_SKIP() << "lock checks are compiled only with ORVIK_CHECKED_LOCKS";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  kit::Module& module = kit::GetModule();
  EXPECT_DEATH(module.AddWindowClass_Locked(0xC123, module.Instance()),
               "AddWindowClass_Locked.*does not hold creationLock_");
}

}  // namespace
}  // namespace orvik::test
