#include <gtest/gtest.h>

#include <cstring>

#include "orvik/platform/com/runtime.h"

namespace {

TEST(TaskMemory, ZeroByteAllocationIsAValidDistinctPointer) {
  void* a = CoTaskMemAlloc(0);
  void* b = CoTaskMemAlloc(0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  CoTaskMemFree(a);
  CoTaskMemFree(b);
  CoTaskMemFree(nullptr);
}

TEST(TaskMemory, ReallocKeepsContentsAndHandlesNullAndZero) {
  auto* p = static_cast<char*>(CoTaskMemRealloc(nullptr, 4));  // NULL block: a fresh one
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "abc", 4);
  p = static_cast<char*>(CoTaskMemRealloc(p, 1 << 20));
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "abc");
  EXPECT_EQ(CoTaskMemRealloc(p, 0), nullptr);  // zero size frees (ASan would flag a leak)
}

}  // namespace
